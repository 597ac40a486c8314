// Resume sidecar: what is written, what a load trusts, and how it is clamped to the files on disk.

#include "downloadtask.h"
#include "enginetestutil.h"
#include "sessionmeta.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using TaskEdit = std::function<void(DownloadTask &)>;
// Lets a function that edits a task be a column of untrustedSidecarIgnored_data; like the one for
// Resource, it has to stand at global scope.
Q_DECLARE_METATYPE(TaskEdit)

namespace {

using enginetest::makeSegment;

// Content that is not a JSON object gives an empty object, in which every key is missing, so a bad
// file shows up in the comparisons of the caller.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(testutil::readFile(path)).object();
}

// Writes a sidecar without going through saveSessionMeta, which lets the tests plant contents that
// a save would not produce.
bool writeJson(const QString &path, const QJsonObject &object)
{
    return testutil::writeFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Most tests save a task's sidecar or plant one by hand, load it into a task and compare the
// fields. Three rules run through them: a refused sidecar leaves the task untouched, an accepted
// one replaces its segments, and no segment may claim more bytes than its file holds on disk.
// readId covers the separate reading of the id alone.
class TestSessionMeta : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void roundTrip_data();
    void roundTrip();
    void durableBytesOnly();
    void untrustedSidecarIgnored_data();
    void untrustedSidecarIgnored();
    void unreadableSidecarIgnored_data();
    void unreadableSidecarIgnored();
    void missingSegmentsGiveNone();
    void clampsToFileExtent();
    void clampsStreamsToTheirOwnFiles();
    void saveFailsIntoMissingFolder();
    void readId_data();
    void readId();

private:
    // A plain HTTP task in the temporary folder with three segments and a 4000-byte part file.
    std::unique_ptr<DownloadTask> plainTask(qint64 id = 42) const;
    // The file against which a plain task's segments are measured on loading; video tasks use
    // their two stream files instead.
    QString partPath(const DownloadTask &task) const { return task.fullPath() + QStringLiteral(".part"); }

    std::unique_ptr<QTemporaryDir> dir;
};

// Gives every test and every data row an empty folder of its own; replacing the old QTemporaryDir
// removes its folder. The "missing file" rows depend on this.
void TestSessionMeta::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The counts agree with each other: 1000 + 250 + 0 gives the 1250 downloaded bytes. The part file
// has the full 4000 bytes, so nothing is clamped unless a test shortens it or removes it.
std::unique_ptr<DownloadTask> TestSessionMeta::plainTask(qint64 id) const
{
    auto task = std::make_unique<DownloadTask>();
    task->id = id;
    task->savePath = dir->path();
    task->filename = QStringLiteral("file.bin");
    task->totalBytes = 4000;
    task->segments << makeSegment(0, 999, 1000) << makeSegment(1000, 1999, 250, false, 2) << makeSegment(2000, 3999, 0);
    task->downloadedBytes = 1250;
    // QVERIFY contains a plain return and cannot be used in a function that returns a value, so a
    // failure ends the program here.
    if (!testutil::writeFile(partPath(*task), QByteArray(4000, 'x')))
        qFatal("cannot write the part file");
    return task;
}

void TestSessionMeta::roundTrip_data()
{
    // The two rows use opposite values in every column, so a field that is merely left at its
    // default fails in one of them.
    QTest::addColumn<QString>("validator");
    QTest::addColumn<bool>("supportsRanges");
    QTest::addColumn<QString>("videoCodec");

    QTest::newRow("validator, ranges off") << QStringLiteral("\"etag-1\"") << false << QStringLiteral("vp9");
    QTest::newRow("no validator, ranges on") << QString() << true << QString();
}

void TestSessionMeta::roundTrip()
{
    QFETCH(QString, validator);
    QFETCH(bool, supportsRanges);
    QFETCH(QString, videoCodec);

    auto saved = plainTask();
    saved->httpValidator = validator;
    saved->supportsRanges = supportsRanges;
    saved->audioCodec = QStringLiteral("opus");
    // Where each stream's answers came from, and whether that place showed the validator.
    const QString place = validator.isEmpty() ? QString() : QStringLiteral("http://127.0.0.1:1/mirror.bin");
    saved->httpSource = place;
    // Tied for the main stream when there is a place. The audio counterpart is left unset on
    // purpose, so the two flags must be stored separately.
    saved->httpSourceTied = !place.isEmpty();
    saved->audioHttpSource = place.isEmpty() ? QString() : place + QStringLiteral("?audio");
    // The video codec is kept as a property of the object, unlike audioCodec, which is a member.
    // In the row without one, loading must give an empty string.
    if (!videoCodec.isEmpty())
        saved->setProperty("videoCodec", videoCodec);
    // An empty map means that no worker has reported synced bytes, so the segments' own counts are
    // written.
    QVERIFY(saveSessionMeta(*saved, {}));

    const QString path = dir->filePath(QStringLiteral("file.bin.part.meta"));
    QCOMPARE(sessionMetaPath(*saved), path);
    const QByteArray raw = testutil::readFile(path);
    QVERIFY(!raw.contains(' ') && !raw.contains('\n'));
    QCOMPARE(readJson(path).value(QStringLiteral("id")).toInteger(), 42);

    // The row gives the loader the task's identity and its stored fields, nothing else.
    DownloadTask loaded;
    loaded.id = 42;
    loaded.savePath = saved->savePath;
    loaded.filename = saved->filename;
    // This and the following lines fill the task with wrong values: the opposite range flag, a
    // stray segment, another source and a tied audio flag. The checks after loading then prove
    // that each was replaced and not just left alone.
    loaded.supportsRanges = !supportsRanges;
    loaded.segments << makeSegment(0, 0, 99);
    loaded.httpSource = QStringLiteral("http://127.0.0.1:1/elsewhere.bin");
    loaded.audioHttpSourceTied = true;
    QVERIFY(loadSessionMeta(loaded));

    QCOMPARE(loaded.totalBytes, qint64(4000));
    QCOMPARE(loaded.supportsRanges, supportsRanges);
    QCOMPARE(loaded.httpValidator, validator);
    QCOMPARE(loaded.audioCodec, QStringLiteral("opus"));
    QCOMPARE(loaded.httpSource, saved->httpSource);
    QCOMPARE(loaded.httpSourceTied, saved->httpSourceTied);
    QCOMPARE(loaded.audioHttpSource, saved->audioHttpSource);
    QCOMPARE(loaded.audioHttpSourceTied, false);
    QCOMPARE(loaded.property("videoCodec").toString(), videoCodec);
    QCOMPARE(loaded.segments.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const Segment *a = saved->segments.at(i);
        const Segment *b = loaded.segments.at(i);
        QCOMPARE(b->start, a->start);
        QCOMPARE(b->end, a->end);
        QCOMPARE(b->downloaded, a->downloaded);
        QCOMPARE(b->isAudio, a->isAudio);
        QCOMPARE(b->retryCount, a->retryCount);
        // The checkpoint is not carried over from the saved task: after loading it starts at 0,
        // while the retry count is kept.
        QCOMPARE(b->retryCheckpoint, qint64(0));
    }
    // The task was not given this number, so it comes from loading and equals the sum of the
    // segments, 1000 + 250 + 0.
    QCOMPARE(loaded.downloadedBytes, qint64(1250));
}

// A segment records what its worker has synced, never what is only counted in memory.
void TestSessionMeta::durableBytesOnly()
{
    auto task = plainTask();
    task->segments[0]->downloaded = 900;
    task->segments[1]->downloaded = 600;
    // Segment 0: 100 KiB buffered since the last sync; segment 1: the worker is ahead of the
    // progress signals; segment 2: no worker.
    const QHash<int, qint64> durable{{0, 300}, {1, 800}};
    // The smaller of the two counts is written: min(900, 300) = 300 for segment 0 and min(600,
    // 800) = 600 for segment 1. Segment 2 has no entry in the map and keeps its own 0. A larger
    // number could make a resume skip bytes that never reached the disk.
    QVERIFY(saveSessionMeta(*task, durable));

    const QJsonArray segments = readJson(sessionMetaPath(*task)).value(QStringLiteral("segments")).toArray();
    QCOMPARE(segments.size(), 3);
    QCOMPARE(segments.at(0).toObject().value(QStringLiteral("downloaded")).toInteger(), 300);
    QCOMPARE(segments.at(1).toObject().value(QStringLiteral("downloaded")).toInteger(), 600);
    QCOMPARE(segments.at(2).toObject().value(QStringLiteral("downloaded")).toInteger(), 0);

    // A negative count is written as 0.
    task->segments[2]->downloaded = -5;
    // Both sources of a negative are covered: the synced count of segment 0 and the task's own
    // count of segment 2.
    QVERIFY(saveSessionMeta(*task, {{0, -1}}));
    const QJsonArray again = readJson(sessionMetaPath(*task)).value(QStringLiteral("segments")).toArray();
    QCOMPARE(again.at(0).toObject().value(QStringLiteral("downloaded")).toInteger(), 0);
    QCOMPARE(again.at(2).toObject().value(QStringLiteral("downloaded")).toInteger(), 0);
}

void TestSessionMeta::untrustedSidecarIgnored_data()
{
    QTest::addColumn<TaskEdit>("editRow");
    QTest::addColumn<QString>("editedKey");
    // Works together with editedKey: with a key, the value is inserted under it; without a key, an
    // undefined value removes the id, and any other value leaves the sidecar alone, so that
    // editRow makes the difference.
    QTest::addColumn<QJsonValue>("editedValue");

    // A function that does nothing, not an empty TaskEdit, because calling an empty std::function
    // throws.
    const TaskEdit none = [](DownloadTask &) {};
    QTest::newRow("foreign id") << none << QStringLiteral("id") << QJsonValue(7);
    QTest::newRow("foreign id as text") << none << QStringLiteral("id") << QJsonValue(QStringLiteral("7"));
    QTest::newRow("no id") << none << QString() << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("audio URL differs") << none << QStringLiteral("audioUrl")
                                       << QJsonValue(QStringLiteral("http://127.0.0.1/other"));
    QTest::newRow("row has an audio URL") << TaskEdit([](DownloadTask &t) { t.audioUrl = QStringLiteral("http://a/b"); })
                                          << QString() << QJsonValue(0);
    QTest::newRow("video path differs") << none << QStringLiteral("tempVideoPath") << QJsonValue(QStringLiteral("/tmp/x.video"));
    QTest::newRow("audio path differs") << none << QStringLiteral("tempAudioPath") << QJsonValue(QStringLiteral("/tmp/x.audio"));
    QTest::newRow("video flag differs") << TaskEdit([](DownloadTask &t) { t.isVideoDownload = true; }) << QString()
                                        << QJsonValue(0);
    QTest::newRow("torrent flag differs") << none << QStringLiteral("isTorrent") << QJsonValue(true);
}

// A sidecar that is not this task's, or disagrees with the task row, leaves the task as it was.
void TestSessionMeta::untrustedSidecarIgnored()
{
    QFETCH(TaskEdit, editRow);
    QFETCH(QString, editedKey);
    QFETCH(QJsonValue, editedValue);

    auto task = plainTask();
    QVERIFY(saveSessionMeta(*task, {}));
    // Starts from a sidecar that was saved normally, so the single edit is the one reason for it
    // to be refused.
    QJsonObject object = readJson(sessionMetaPath(*task));
    if (!editedKey.isEmpty())
        object.insert(editedKey, editedValue);
    else if (editedValue.isUndefined())
        object.remove(QStringLiteral("id"));
    QVERIFY(writeJson(sessionMetaPath(*task), object));

    // The id and paths match the saved task, but size, validator and segments differ from the
    // sidecar. Even a load that applied some fields before refusing would be noticed.
    DownloadTask row;
    row.id = 42;
    row.savePath = task->savePath;
    row.filename = task->filename;
    row.totalBytes = 123;
    row.httpValidator = QStringLiteral("row");
    row.segments << makeSegment(5, 10, 3);
    editRow(row);
    // Taken after the edit, since two of the rows change these very fields and the comparison must
    // be with the edited state.
    const QString audioUrl = row.audioUrl;
    const bool isVideo = row.isVideoDownload;

    // Has to be registered before the load. It is a check as well: Qt Test fails the test if the
    // announced message does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[DownloadEngine\\] Ignoring resume metadata of task 42")));
    QVERIFY(!loadSessionMeta(row));
    QCOMPARE(row.totalBytes, qint64(123));
    QCOMPARE(row.httpValidator, QStringLiteral("row"));
    QCOMPARE(row.audioUrl, audioUrl);
    QCOMPARE(row.isVideoDownload, isVideo);
    QVERIFY(!row.isTorrent);
    QCOMPARE(row.segments.size(), 1);
    QCOMPARE(row.segments.at(0)->downloaded, qint64(3));
}

void TestSessionMeta::unreadableSidecarIgnored_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file

    QTest::newRow("missing file") << QByteArray();
    // Cut off in the middle of the object, as a partly written file would be.
    QTest::newRow("not JSON") << QByteArray("{\"id\":42,");
    QTest::newRow("JSON array") << QByteArray("[42]");
    // The end lies before the start. The id is right, so it is the range that has the whole
    // sidecar refused.
    QTest::newRow("malformed range") << QByteArray(R"({"id":42,"segments":[{"start":500,"end":100,"downloaded":1}]})");
    QTest::newRow("negative start") << QByteArray(R"({"id":42,"segments":[{"start":-10,"end":100,"downloaded":1}]})");
}

void TestSessionMeta::unreadableSidecarIgnored()
{
    QFETCH(QByteArray, content);
    auto task = plainTask();
    // plainTask writes the part file but no sidecar, so empty content leaves the sidecar missing.
    if (!content.isEmpty())
        QVERIFY(testutil::writeFile(sessionMetaPath(*task), content));
    // Registered for the two range rows alone, because an expected message that never comes would
    // fail the other rows.
    if (content.contains("segments"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("malformed range")));

    QVERIFY(!loadSessionMeta(*task));
    // The segments and counts from plainTask must all survive, so a bad sidecar may not clear the
    // list before it has been checked in full.
    QCOMPARE(task->segments.size(), 3);
    QCOMPARE(task->totalBytes, qint64(4000));
    QCOMPARE(task->downloadedBytes, qint64(1250));
}

void TestSessionMeta::missingSegmentsGiveNone()
{
    auto task = plainTask();
    // Having no segments is not an error, unlike a malformed one: the load succeeds, and the
    // task's three segments are replaced by none.
    QVERIFY(writeJson(sessionMetaPath(*task), QJsonObject{{QStringLiteral("id"), 42}, {QStringLiteral("totalBytes"), 4000}}));
    QVERIFY(loadSessionMeta(*task));
    QVERIFY(task->segments.isEmpty());
    QCOMPARE(task->downloadedBytes, qint64(0));
    QCOMPARE(task->totalBytes, qint64(4000));
    QVERIFY(!task->supportsRanges); // a missing flag reads as false
}

// A part file cut to 1000 bytes: a segment from 600 that recorded 900 keeps 400, one from 2000 keeps 0.
void TestSessionMeta::clampsToFileExtent()
{
    auto task = plainTask();
    task->clearSegments();
    // The last segment has an end of 0, below its start of 4000, and is still accepted, while 500
    // to 100 is refused as malformed in unreadableSidecarIgnored. With nothing recorded it has
    // nothing to clamp either.
    task->segments << makeSegment(0, 599, 600) << makeSegment(600, 1999, 900) << makeSegment(2000, 3999, 500)
                   << makeSegment(4000, 0, 0);
    QVERIFY(saveSessionMeta(*task, {}));
    // Shortened after saving, so the recorded counts are now too high. What a segment can keep is
    // the file size minus its start, but not less than 0: 1000 - 600 = 400 for segment 1 and 0 for
    // segment 2, which starts beyond the end.
    QVERIFY(testutil::writeFile(partPath(*task), QByteArray(1000, 'x')));

    QTest::ignoreMessage(QtWarningMsg, "[DownloadEngine] PL-B: task 42 segment 1 recorded offset 900 exceeds on-disk extent 400 - clamping.");
    QTest::ignoreMessage(QtWarningMsg, "[DownloadEngine] PL-B: task 42 segment 2 recorded offset 500 exceeds on-disk extent 0 - clamping.");
    QVERIFY(loadSessionMeta(*task));
    QCOMPARE(task->segments.size(), 4);
    QCOMPARE(task->segments.at(0)->downloaded, qint64(600));
    QCOMPARE(task->segments.at(1)->downloaded, qint64(400));
    QCOMPARE(task->segments.at(2)->downloaded, qint64(0));
    QCOMPARE(task->segments.at(3)->downloaded, qint64(0));
    // The total is summed after clamping: 600 + 400 + 0 + 0.
    QCOMPARE(task->downloadedBytes, qint64(1000));

    // No part file at all: nothing is on disk.
    QVERIFY(QFile::remove(partPath(*task)));
    // Segment 2 warns again although the first load had already set it to 0 in memory. Loading
    // therefore leaves the sidecar as it was, with the old 500 still recorded.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("PL-B: task 42 segment 0 ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("PL-B: task 42 segment 1 ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("PL-B: task 42 segment 2 ")));
    QVERIFY(loadSessionMeta(*task));
    QCOMPARE(task->downloadedBytes, qint64(0));
}

// A video task's segments are measured against their own stream file.
void TestSessionMeta::clampsStreamsToTheirOwnFiles()
{
    DownloadTask task;
    task.id = 9;
    task.savePath = dir->path();
    task.filename = QStringLiteral("clip.mp4");
    task.isVideoDownload = true;
    task.audioUrl = QStringLiteral("http://127.0.0.1:1/audio");
    task.tempVideoPath = dir->filePath(QStringLiteral("clip.mp4.video"));
    task.tempAudioPath = dir->filePath(QStringLiteral("clip.mp4.audio"));
    // Both segments start at 0 because each counts within its own stream. The final true marks the
    // second as audio, and that decides which file it is measured against.
    task.segments << makeSegment(0, 4999, 3000) << makeSegment(0, 1999, 1500, true);
    QVERIFY(testutil::writeFile(task.tempVideoPath, QByteArray(5000, 'v')));
    QVERIFY(testutil::writeFile(task.tempAudioPath, QByteArray(1000, 'a')));
    QVERIFY(saveSessionMeta(task, {}));

    // Measured against the 5000-byte video file, the 1500 audio bytes would pass unnoticed; the
    // audio file has 1000. Together with the untouched 3000 video bytes this gives the total of
    // 4000.
    QTest::ignoreMessage(QtWarningMsg, "[DownloadEngine] PL-B: task 9 segment 1 recorded offset 1500 exceeds on-disk extent 1000 - clamping.");
    QVERIFY(loadSessionMeta(task));
    QCOMPARE(task.segments.at(0)->downloaded, qint64(3000));
    QCOMPARE(task.segments.at(1)->downloaded, qint64(1000));
    QVERIFY(task.segments.at(1)->isAudio);
    QCOMPARE(task.downloadedBytes, qint64(4000));
}

void TestSessionMeta::saveFailsIntoMissingFolder()
{
    auto task = plainTask();
    // Changed after plainTask has written its part file, which needs an existing folder. The save
    // reports failure and does not create the missing folders.
    task->savePath = dir->filePath(QStringLiteral("missing/folder"));
    QVERIFY(!saveSessionMeta(*task, {}));
    QVERIFY(!QFile::exists(sessionMetaPath(*task)));
}

// Tells three outcomes apart: no value when the file is missing or is not a JSON object, 0 when
// the object has no usable id, and otherwise the id itself.
void TestSessionMeta::readId_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint64>("id");

    QTest::newRow("number") << QByteArray(R"({"id":42})") << true << qint64(42);
    // This is 2 to the power of 53, the end of the range in which a double holds every whole
    // number exactly.
    QTest::newRow("large number") << QByteArray(R"({"id":9007199254740992})") << true << qint64(9007199254740992LL);
    QTest::newRow("numeric text") << QByteArray(R"({"id":"17"})") << true << qint64(17);
    QTest::newRow("no id") << QByteArray(R"({"totalBytes":5})") << true << qint64(0);
    // A boolean must not be converted to 1, which would look like the id of a real task.
    QTest::newRow("boolean id") << QByteArray(R"({"id":true})") << true << qint64(0);
    QTest::newRow("text id") << QByteArray(R"({"id":"abc"})") << true << qint64(0);
    QTest::newRow("array") << QByteArray("[1]") << false << qint64(0);
    QTest::newRow("not JSON") << QByteArray("id=4") << false << qint64(0);
    QTest::newRow("missing file") << QByteArray() << false << qint64(0);
}

void TestSessionMeta::readId()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QFETCH(qint64, id);

    const QString path = dir->filePath(QStringLiteral("x.part.meta"));
    if (!content.isEmpty())
        QVERIFY(testutil::writeFile(path, content));
    const std::optional<qint64> read = readSessionMetaId(path);
    QCOMPARE(read.has_value(), readable);
    // An empty optional must not be dereferenced, so the id is compared just for the readable
    // rows.
    if (readable)
        QCOMPARE(*read, id);
}

QTEST_GUILESS_MAIN(TestSessionMeta)
#include "tst_sessionmeta.moc"
