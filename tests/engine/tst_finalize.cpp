// Finalisation of a download whose ranges are all written: the checks of the byte counts, the
// rename onto the target, and the MP3 road with real ffmpeg (a transcode, MP3 data left as it
// is, ffmpeg missing, a failed transcode and too little space), plus the roads that must not
// touch a part file (torrents) or must not claim success (video tasks).

#include "downloadengine.h"
#include "enginetestutil.h"
#include "downloadtask.h"
#include "sessionmeta.h"
#include "testowner.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using enginetest::finishedEvent;
using enginetest::runFfmpeg;

constexpr int kTimeoutMs = testutil::kEventTimeoutMs;
// 300000 ms, used only where transcodeCutByPause waits for its long encode; every other wait takes
// kTimeoutMs.
constexpr int kTranscodeTimeoutMs = 5 * 60 * 1000;

// Two seconds of a tone, encoded with `codec` into `path` (its container from the name).
bool makeAudio(const QString &path, const QStringList &codec)
{
    // The lavfi input generates the tone inside ffmpeg, so no media file has to come with the
    // tests. With -y ffmpeg overwrites its output without stopping to ask.
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:duration=2")};
    // ffmpeg applies options to the next file named, so `codec` has to stand after the input and
    // before `path` to act on the output.
    arguments << codec << path;
    return runFfmpeg(arguments);
}

// What ffmpeg says about a file's streams.
QString describe(const QString &path)
{
    QString output;
    // Given an input but no output, ffmpeg prints the stream list and exits with an error, so the
    // result is ignored and only the text counts.
    runFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-i"), path}, &output);
    return output;
}

// Searches PATH anew on each call. Tests that need a real ffmpeg ask this first and skip when it
// is absent, instead of failing.
bool ffmpegOnPath()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

} // namespace

// Most tests build a task with finishedDownload, which looks like a transfer whose bytes have all
// arrived, then call finalizeTask directly and wait for the outcome. The id is copied out
// beforehand and the results are read from the stored row and the folder, so no test relies on the
// task object once it has finished. The task itself is inspected only while a transcode is running
// or paused.
class TestFinalize : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around every data row, not just every function. The checks
    // that compare the whole folder listing with a fixed text count on this fresh start.
    void init();
    void cleanup();

    // First: ffmpeg's location is remembered once it has been found in this process.
    void ffmpegMissingKeepsAudio_data();
    // Qt Test runs slots in the order they are declared here. Below a test that locates ffmpeg,
    // both rows of this one would turn into skips.
    void ffmpegMissingKeepsAudio();

    void plainRoad_data();
    void plainRoad();
    void torrentCompletes();
    void videoTaskIsNotCompletedWithoutMerge();
    void transcodes_data();
    void transcodes();
    void mp3KeptAsItIs_data();
    void mp3KeptAsItIs();
    void failedTranscodeKeepsRawAudio();
    void transcodeCutByPause();
    void tooLittleSpaceForTranscode();

private:
    // A live task (not started) named `name` in `folder` whose data is `data`, written to its
    // part file as one range, with a sidecar next to it.
    DownloadTask *finishedDownload(const QString &name, const QByteArray &data, const QString &folder = QString());
    // The unique_ptr takes over the object that owner->stored hands out, so each call frees its
    // own row. Callers that check several fields keep the result in a local.
    std::unique_ptr<DownloadTask> stored(qint64 id) { return std::unique_ptr<DownloadTask>(owner->stored(id)); }
    // Hides the base method to give it a default timeout. The EngineFixture:: prefix is needed, as
    // without it the function would call itself without end. True means success; tests that expect
    // false also check the stored status or error text.
    bool waitFinished(qint64 id, int timeoutMs = kTimeoutMs) { return EngineFixture::waitFinished(id, timeoutMs); }

};

void TestFinalize::init()
{
    // When a check in init fails, Qt Test does not run the test function, so no test gets to use
    // an engine that was not set up.
    QVERIFY(setUpEngine());
}

void TestFinalize::cleanup()
{
    tearDownEngine();
}

// Returns null when the task, its part file or its sidecar cannot be made, so callers check the
// pointer before using it. An empty `folder` means the test's own directory.
DownloadTask *TestFinalize::finishedDownload(const QString &name, const QByteArray &data, const QString &folder)
{
    // The final false leaves the task queued, so adding it starts no transfer from this address.
    const qint64 id = engine->addTask(QStringLiteral("http://127.0.0.1:9/") + name, name,
                                      folder.isEmpty() ? dir->path() : folder, false);
    DownloadTask *task = engine->taskById(id);
    if (!task)
        return nullptr;
    task->totalBytes = data.size();
    auto *segment = new Segment;
    // `end` is the last byte of the range, not one past it: 5000 bytes give end 4999 and
    // downloaded 5000. Empty data gives end -1 and downloaded 0.
    segment->end = data.size() - 1;
    segment->downloaded = data.size();
    task->segments.append(segment);
    // The sidecar is saved last because it carries the task's ranges, which have to be filled in
    // by then.
    if (!testutil::writeFile(task->fullPath() + QStringLiteral(".part"), data)
        || !saveSessionMeta(*task, {}))
        return nullptr;
    return task;
}

// ---- ffmpeg missing ----

void TestFinalize::ffmpegMissingKeepsAudio_data()
{
    QTest::addColumn<bool>("nameTaken");
    QTest::newRow("free name") << false;
    QTest::newRow("name taken") << true;
}

void TestFinalize::ffmpegMissingKeepsAudio()
{
    QFETCH(bool, nameTaken);

    // A search path without ffmpeg, and nothing in the places looked at first.
    QTemporaryDir emptyBin;
    QVERIFY(emptyBin.isValid());
    const QByteArray savedPath = qgetenv("PATH");
    // The change holds for the whole process. Left in place, it would make the later tests find no
    // ffmpeg and skip.
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    const QString lookup = resolveFfmpegPath();
    // Both a bare command name and a path that exists count as found. The test only makes sense
    // when the lookup gives neither.
    const bool found = lookup == QLatin1String("ffmpeg") || QFileInfo::exists(lookup);
    if (found) {
        qputenv("PATH", savedPath);
        QSKIP("ffmpeg was already located in this process");
    }

    const QByteArray data = "OggS not an mp3 stream, just audio data kept as it came";
    const QString existing = dir->filePath(QStringLiteral("tune.opus"));
    if (nameTaken)
        QVERIFY(testutil::writeFile(existing, "someone else's file"));
    DownloadTask *task = finishedDownload(QStringLiteral("tune.mp3"), data);
    QVERIFY(task);
    // The kept audio takes its extension from this codec rather than from the task's name, so
    // tune.mp3 ends up as tune.opus.
    task->audioCodec = QStringLiteral("opus");
    const qint64 id = task->id;
    engine->finalizeTask(task);
    qputenv("PATH", savedPath);

    QVERIFY(waitFinished(id));
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    const QString expectedName = nameTaken ? QStringLiteral("tune (1).opus") : QStringLiteral("tune.opus");
    QCOMPARE(row->filename, expectedName);
    QCOMPARE(testutil::readFile(dir->filePath(expectedName)), data);
    // A finished download carries no failure text; the user is told the audio was not converted.
    QVERIFY(row->errorMessage.isEmpty());
    // The warning names the file as finally stored, so with the name taken it has to say "tune
    // (1).opus".
    QVERIFY(owner->events.contains(
        QStringLiteral("warning %1 FFmpeg was not found, so the audio was kept without conversion to MP3: %2")
            .arg(id)
            .arg(expectedName)));
    if (nameTaken)
        QCOMPARE(testutil::readFile(existing), QByteArray("someone else's file"));
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("tune.mp3"))));
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("tune.mp3.part"))));
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("tune.mp3.part.meta"))));
}

// ---- the plain road ----

void TestFinalize::plainRoad_data()
{
    // The announced size, the bytes counted in the range and the length on disk vary separately,
    // so that each check can be the one that fails. With 5000 bytes received of 8000 and a part
    // file 8000 long, only the count shows that data is missing.
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("partSize"); // -1: no part file
    QTest::addColumn<bool>("existingTarget");
    QTest::addColumn<QString>("error");   // empty: completes

    QTest::newRow("unknown size with data") << qint64(-1) << qint64(5000) << qint64(5000) << false << QString();
    QTest::newRow("replaces an existing file") << qint64(5000) << qint64(5000) << qint64(5000) << true << QString();
    QTest::newRow("unknown size, no data")
        << qint64(-1) << qint64(0) << qint64(0) << false
        << QStringLiteral("Download produced no data (server sent an empty response).");
    QTest::newRow("fewer bytes than the size") << qint64(8000) << qint64(5000) << qint64(8000) << false
                                               << QStringLiteral("Download incomplete: received 5000 of 8000 bytes");
    // A missing part file is reported like an empty one, with a length of 0.
    QTest::newRow("part file deleted")
        << qint64(5000) << qint64(5000) << qint64(-1) << false
        << QStringLiteral("Final file is shorter than received data (0 < 5000 bytes).");
    QTest::newRow("part file cut short")
        << qint64(5000) << qint64(5000) << qint64(1000) << false
        << QStringLiteral("Final file is shorter than received data (1000 < 5000 bytes).");
}

void TestFinalize::plainRoad()
{
    QFETCH(qint64, totalBytes);
    QFETCH(qint64, received);
    QFETCH(qint64, partSize);
    QFETCH(bool, existingTarget);
    QFETCH(QString, error);

    // The -1 that stands for no part file becomes 0 here, so finishedDownload can still build the
    // task; the empty part file it writes is removed below.
    const QByteArray data = testutil::generatedBytes(0, std::max<qint64>(partSize, 0), 5);
    DownloadTask *task = finishedDownload(QStringLiteral("file.bin"), data);
    QVERIFY(task);
    // Replaces the counts that finishedDownload derived from `data`. The sidecar it saved still
    // holds the earlier ones, so finalizeTask meets the row's values on the live task.
    task->totalBytes = totalBytes;
    task->segments.first()->downloaded = received;
    const QString target = task->fullPath();
    const QString part = target + QStringLiteral(".part");
    if (partSize < 0)
        QVERIFY(QFile::remove(part));
    if (existingTarget)
        QVERIFY(testutil::writeFile(target, "an older file of the same name"));
    const qint64 id = task->id;

    engine->finalizeTask(task);
    QCOMPARE(waitFinished(id), error.isEmpty());
    const auto row = stored(id);
    QVERIFY(QFileInfo::exists(target) == error.isEmpty());
    // A failure keeps the sidecar, without ranges: the next start probes afresh, and the
    // part file is still known to be this task's.
    QCOMPARE(QFileInfo::exists(part + QStringLiteral(".meta")), !error.isEmpty());
    if (!error.isEmpty()) {
        // Only the identity is filled in, so any range found afterwards would have to come from
        // the sidecar.
        DownloadTask reread;
        reread.id = id;
        reread.filename = row->filename;
        reread.savePath = row->savePath;
        QVERIFY(loadSessionMeta(reread));
        QVERIFY(reread.segments.isEmpty());
    }
    if (error.isEmpty()) {
        QCOMPARE(row->status, int(DownloadTask::Completed));
        QCOMPARE(testutil::readFile(target), data);
        // For the row of unknown size, completion turns the stored -1 into the 5000 bytes
        // received.
        QCOMPARE(row->totalBytes, received);
        QCOMPARE(row->downloadedBytes, received);
        QVERIFY(row->completedAt.isValid());
        QVERIFY(!QFileInfo::exists(part));
    } else {
        QCOMPARE(row->status, int(DownloadTask::Failed));
        QCOMPARE(row->errorMessage, error);
        // A part file of length 0 still has to be there after the failure; only the -1 row has
        // none to keep.
        QCOMPARE(QFileInfo::exists(part), partSize >= 0);
    }
}

void TestFinalize::torrentCompletes()
{
    const qint64 id =
        engine->addTask(QStringLiteral("magnet:?xt=urn:btih:0123"), QStringLiteral("t"), dir->path(), false);
    DownloadTask *task = engine->taskById(id);
    task->isTorrent = true;
    // No range is added and no part file is written, so the 4096 downloaded bytes expected below
    // can only come from this total.
    task->totalBytes = 4096;
    engine->finalizeTask(task);
    QVERIFY(waitFinished(id));
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QCOMPARE(row->downloadedBytes, qint64(4096));
}

void TestFinalize::videoTaskIsNotCompletedWithoutMerge()
{
    // Two separate streams are not a finished video until they are merged.
    DownloadTask *task = finishedDownload(QStringLiteral("clip.mp4"), "video and audio streams");
    QVERIFY(task);
    // The counts and the part file are complete, as for a plain download that would succeed; these
    // two fields alone make it a video task.
    task->isVideoDownload = true;
    task->audioUrl = QStringLiteral("http://127.0.0.1:9/audio");
    const qint64 id = task->id;
    engine->finalizeTask(task);
    QVERIFY(!waitFinished(id));
    QCOMPARE(stored(id)->status, int(DownloadTask::Failed));
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("clip.mp4"))));
}

// ---- the MP3 road ----

void TestFinalize::transcodes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("codec");

    QTest::newRow("opus") << QStringLiteral("in.opus")
                          << QStringList{QStringLiteral("-c:a"), QStringLiteral("libopus")};
    QTest::newRow("m4a") << QStringLiteral("in.m4a") << QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")};
}

void TestFinalize::transcodes()
{
    QFETCH(QString, source);
    QFETCH(QStringList, codec);
    if (!ffmpegOnPath())
        QSKIP("ffmpeg is not installed");

    QTemporaryDir media;
    const QString input = media.filePath(source);
    QVERIFY(makeAudio(input, codec));
    // The bytes are Opus or AAC under a name ending in .mp3, so the content and not the name has
    // to lead to the transcode.
    DownloadTask *task = finishedDownload(QStringLiteral("song.mp3"), testutil::readFile(input));
    QVERIFY(task);
    const qint64 id = task->id;

    engine->finalizeTask(task);
    // Checked before the event loop runs again: finalizeTask only starts ffmpeg and returns.
    // Meanwhile errorMessage carries the progress text, which must be gone from the stored row at
    // the end.
    QCOMPARE(task->status, int(DownloadTask::Merging));
    QCOMPARE(task->errorMessage, QStringLiteral("Transcoding to MP3 320k..."));
    QVERIFY(waitFinished(id));

    const QString target = dir->filePath(QStringLiteral("song.mp3"));
    const QString info = describe(target);
    QVERIFY2(info.contains(QLatin1String("Audio: mp3")), qPrintable(info));
    QVERIFY2(info.contains(QLatin1String("320 kb/s")), qPrintable(info));
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QVERIFY(row->errorMessage.isEmpty());
    // The full listing also proves that the part file, the sidecar and the temporary audio are
    // gone.
    QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files)), QStringLiteral("song.mp3"));
}

void TestFinalize::mp3KeptAsItIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("muxer");

    QTest::newRow("with an ID3 tag") << QStringLiteral("tagged.mp3") << QStringList{};
    // Without the ID3 and Xing headers the file begins directly with audio frames, so a tag cannot
    // identify it as MP3. The upper-case extension has to be accepted too.
    QTest::newRow("bare frames") << QStringLiteral("bare.MP3")
                                 << QStringList{QStringLiteral("-write_id3v2"), QStringLiteral("0"),
                                                QStringLiteral("-write_xing"), QStringLiteral("0")};
}

void TestFinalize::mp3KeptAsItIs()
{
    QFETCH(QString, name);
    QFETCH(QStringList, muxer);
    if (!ffmpegOnPath())
        QSKIP("ffmpeg is not installed");

    QTemporaryDir media;
    const QString input = media.filePath(QStringLiteral("in.mp3"));
    // 128k differs from the 320k of the transcode, so encoding again would change the bytes
    // compared below.
    QVERIFY(makeAudio(input, QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                         QStringLiteral("128k")}
                                 + muxer));
    const QByteArray data = testutil::readFile(input);
    DownloadTask *task = finishedDownload(name, data);
    QVERIFY(task);
    const qint64 id = task->id;

    engine->finalizeTask(task);
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::readFile(dir->filePath(name)), data);
    // A transcode passes through Merging, so the absence of that event shows that none was
    // started.
    QVERIFY(!owner->eventsOf(id).contains(QStringLiteral("state %1 Merging").arg(id)));
}

void TestFinalize::failedTranscodeKeepsRawAudio()
{
    if (!ffmpegOnPath())
        QSKIP("ffmpeg is not installed");

    // Data ffmpeg cannot read; a file already carries the name the raw audio would take.
    const QByteArray data = QByteArray("this is not audio at all\n").repeated(200);
    const QString existing = dir->filePath(QStringLiteral("bad.opus"));
    QVERIFY(testutil::writeFile(existing, "keep me"));
    DownloadTask *task = finishedDownload(QStringLiteral("bad.mp3"), data);
    QVERIFY(task);
    // Upper case on purpose: the extension expected below is lower case, "bad (1).opus".
    task->audioCodec = QStringLiteral("OPUS");
    const qint64 id = task->id;

    engine->finalizeTask(task);
    QVERIFY(!waitFinished(id));
    const auto row = stored(id);
    // The task counts as failed although its data is kept: the raw bytes move to a free name and
    // the stored filename follows them.
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("FFmpeg transcoding failed. Fallback to raw format."));
    QCOMPARE(row->filename, QStringLiteral("bad (1).opus"));
    QCOMPARE(testutil::readFile(dir->filePath(QStringLiteral("bad (1).opus"))), data);
    QCOMPARE(testutil::readFile(existing), QByteArray("keep me"));
    QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files)),
             QStringLiteral("bad (1).opus|bad.opus"));
}

void TestFinalize::tooLittleSpaceForTranscode()
{
    if (!ffmpegOnPath())
        QSKIP("ffmpeg is not installed");
    testutil::ScopedTmpfs volume(1024 * 1024);
    if (!volume.isMounted())
        QSKIP(qPrintable(volume.errorString()));

    // 600 KiB on a 1 MiB volume leaves at most 424 KiB free, less than a second copy of the data
    // would take.
    const QByteArray data = testutil::generatedBytes(0, 600 * 1024, 9);
    DownloadTask *task = finishedDownload(QStringLiteral("big.mp3"), data, volume.path());
    QVERIFY(task);
    const qint64 id = task->id;
    const QString target = task->fullPath();
    const QString part = target + QStringLiteral(".part");

    engine->finalizeTask(task);
    QVERIFY(!waitFinished(id));
    QCOMPARE(stored(id)->errorMessage, QStringLiteral("Not enough free disk space to convert to MP3."));
    // The refusal has to come before anything is moved: the part file and the sidecar stay, and no
    // temporary copy is left on the full volume.
    QCOMPARE(testutil::readFile(part), data);
    QVERIFY(QFileInfo::exists(part + QStringLiteral(".meta")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tmp_audio")));
}

void TestFinalize::transcodeCutByPause()
{
    if (!ffmpegOnPath())
        QSKIP("ffmpeg is not installed");

    // Long enough that the transcode is still running when it is paused.
    QTemporaryDir media;
    // 1200 seconds of mono 16-bit samples at 22050 Hz come to about 53 MB. makeAudio does not
    // serve here, as its tone is fixed at two seconds.
    const QString input = media.filePath(QStringLiteral("long.wav"));
    QVERIFY(runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=440:duration=1200:sample_rate=22050"), input}));
    DownloadTask *task = finishedDownload(QStringLiteral("long.mp3"), testutil::readFile(input));
    QVERIFY(task);
    const qint64 id = task->id;
    const QString target = dir->filePath(QStringLiteral("long.mp3"));

    engine->finalizeTask(task);
    QCOMPARE(task->status, int(DownloadTask::Merging));
    // ffmpeg has begun to write its output.
    const auto writing = [&] {
        const QStringList files = QDir(dir->path()).entryList(QDir::Files);
        for (const QString &file : files) {
            if (file != QLatin1String("long.mp3.part") && file != QLatin1String("long.mp3.part.meta")
                && file != QLatin1String("long.mp3.tmp_audio") && QFileInfo(dir->filePath(file)).size() > 0)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(writing(), kTimeoutMs);
    engine->pauseTask(id);
    QCOMPARE(task->status, int(DownloadTask::Paused));
    // Nothing half-written under the final name, and the cut output is gone.
    QVERIFY(!QFileInfo::exists(target));
    // The part file and sidecar have to survive the pause, since the resume below finishes from
    // them without a server to ask.
    QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files)),
             QStringLiteral("long.mp3.part|long.mp3.part.meta|long.mp3.tmp_audio"));

    // The next finalisation transcodes again, from a fresh copy, onto the final name: twenty
    // minutes of audio, which two busy cores may take minutes for.
    engine->resumeTask(id);
    QVERIFY(waitFinished(id, kTranscodeTimeoutMs));
    const QString info = describe(target);
    QVERIFY2(info.contains(QLatin1String("Audio: mp3")), qPrintable(info));
    QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files)), QStringLiteral("long.mp3"));
}

// Runs on QCoreApplication, so no display is needed, while the event loop that the waits depend on
// is still there.
QTEST_GUILESS_MAIN(TestFinalize)
#include "tst_finalize.moc"
