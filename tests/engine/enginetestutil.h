#pragma once
// Small helpers shared by the engine tests.

#include "downloadtask.h"
#include "testowner.h"

#include <QTemporaryDir>

#include <QString>

#include <memory>

namespace enginetest {

// Deletes "downloads.db" and its companions from the application data folder.
void removeDatabaseFiles();
// The event text the tests record for taskFinished(id, ok).
QString finishedEvent(qint64 id, bool ok);
// A new range record (owned by the caller until it joins a task's list).
Segment *makeSegment(qint64 start, qint64 end, qint64 downloaded, bool isAudio = false, int retryCount = 0);

// The per-test-function setting of the engine tests: an owner with a fresh database, its
// engine, and a download folder.
struct EngineFixture {
    std::unique_ptr<TestOwner> owner;
    DownloadEngine *engine = nullptr;
    std::unique_ptr<QTemporaryDir> dir;

    // False when the database or the folder could not be made.
    bool setUpEngine();
    void tearDownEngine();
};

} // namespace enginetest
