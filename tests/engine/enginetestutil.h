#pragma once
// Small helpers shared by the engine tests.

#include "downloadtask.h"
#include "testhttpserver.h"
#include "testowner.h"

#include <QTemporaryDir>

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace enginetest {

// Deletes "downloads.db" and its companions from the application data folder.
void removeDatabaseFiles();
// The event text the tests record for taskFinished(id, ok).
QString finishedEvent(qint64 id, bool ok);
// A new range record (owned by the caller until it joins a task's list).
Segment *makeSegment(qint64 start, qint64 end, qint64 downloaded, bool isAudio = false, int retryCount = 0);

// The files of a folder by name, hidden ones included.
QStringList files(const QString &folder);
// The same names in one text, "a|b|c": compared so, a failure prints every name.
QString fileList(const QString &folder);
// Names in one text, as fileList() writes them.
QString joinedNames(const QStringList &names);
// The sum of `key` over the segments of a sidecar ("downloaded") or of its second file
// ("written"); 0 while there is none.
qint64 recordedBytes(const QString &file, const char *key);

// What a sidecar (or, with the key "written", its second file) says is on disk: per range,
// its first byte, the bytes it records from there and its stream; empty while there is none.
struct RangeClaim {
    qint64 start = 0;
    qint64 claimed = 0;
    bool audio = false;
};
QList<RangeClaim> sidecarClaims(const QString &sidecar, const char *key = "downloaded");
qint64 claimedBytes(const QList<RangeClaim> &claims);
// The first of `requests` (GETs; a request without a Range header asks for every byte) that
// asks for a byte one of the claims of the given stream holds, described for a failure
// message; empty when none does. A resume that continues its stored ranges asks for none.
QString requestForClaimedBytes(const QList<TestHttpServer::RequestRecord> &requests,
                               const QList<RangeClaim> &claims, bool audio);

// Runs ffmpeg to its end; true when it exited with 0. Its messages (standard error) and its
// output when asked for.
bool runFfmpeg(const QStringList &arguments, QString *messages = nullptr, QString *output = nullptr);
// The hash of the packets of a file's first video ("v") or audio ("a") stream, as ffmpeg
// copies them out: equal for a stream copied into another container unchanged.
QString streamHash(const QString &file, const char *stream);
// Two seconds of noise in lossless H.264, and forty seconds of noise in stereo AAC: each over
// 1 MiB, so that a download fetches it in several ranges.
bool makeNoiseVideo(const QString &path);
bool makeNoiseAudio(const QString &path);

// The per-test-function setting of the engine tests: an owner with a fresh database, its
// engine, and a download folder.
struct EngineFixture {
    std::unique_ptr<TestOwner> owner;
    DownloadEngine *engine = nullptr;
    std::unique_ptr<QTemporaryDir> dir;

    // False when the database or the folder could not be made.
    bool setUpEngine();
    void tearDownEngine();
    // Waits for the task's taskFinished; false when it failed or never ended (its events are
    // logged then).
    bool waitFinished(qint64 id, int timeoutMs = 120000);
    // The stored row of the task, or null.
    std::unique_ptr<DownloadTask> stored(qint64 id) const { return std::unique_ptr<DownloadTask>(owner->stored(id)); }
    // Waits until the stored task rests (Completed, Failed or Paused) and returns its stored
    // status (-1 without a row); its events are logged when it never does.
    int waitRest(qint64 id, int timeoutMs = 120000);
};

} // namespace enginetest
