/*
 * Keeps a task's resume state in two JSON files beside the download and reads them back, refusing
 * whatever does not match the task. Saving picks a byte count for each segment, builds the JSON
 * and replaces the sidecar with it. Loading goes the other way: it parses and checks everything in
 * local values and changes the task only once no check can fail. The written note is compared with
 * the segments and sources the task holds at that moment, so the sidecar has to be loaded before
 * the note is read.
 */
#include "sessionmeta.h"

#include "atomicfile.h"
#include "downloadtask.h"
#include "nofollow.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole sidecar as a JSON object, or nothing when it is missing, unreadable or not an object.
// A link at its name is not followed: whatever it points to is not our sidecar.
std::optional<QJsonObject> readObject(const QString &path)
{
    const int fd = platform::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    // The QFile takes over the descriptor only when open() succeeds. After a failure it is still
    // ours, and without the close below it would leak.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Takes a number or a numeric text, so 42 and " 42 " both give 42. A result of 0 stands for a
// recorded zero as well as for no usable id, and callers cannot tell the two apart.
qint64 idOf(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1String("id"));
    bool ok = false;
    qint64 id = 0;
    if (value.isDouble())
        id = value.toVariant().toLongLong(&ok);
    else if (value.isString())
        id = value.toString().trimmed().toLongLong(&ok);
    return ok ? id : 0;
}

// Where the task's streams came from and the validators they were fetched under, in one
// array a note can be compared by.
QJsonArray sourcesOf(const DownloadTask &task)
{
    // JSON arrays are equal only with the same length and the same order. Adding, dropping or
    // moving an entry here makes the notes already on disk stop matching, and their counts are
    // then ignored.
    return QJsonArray{task.httpSource,      task.httpValidator,      task.httpLastModified,
                      task.audioHttpSource, task.audioHttpValidator, task.audioHttpLastModified};
}

} // namespace

QString sessionMetaPath(const DownloadTask &task)
{
    return task.fullPath() + QLatin1String(".part.meta");
}

// The keys are the ones loadSessionMeta() looks up, so a key renamed here has to be renamed there
// too. One that is not found raises no error at load: it reads as empty, false or 0.
QByteArray sessionMetaJson(const DownloadTask &task, const QList<qint64> &counts)
{
    QJsonArray segments;
    for (qsizetype i = 0; i < task.segments.size(); ++i) {
        const Segment *segment = task.segments.at(i);
        const qint64 recorded = i < counts.size() ? counts.at(i) : segment->downloaded;
        QJsonObject entry;
        entry.insert(QLatin1String("start"), segment->start);
        entry.insert(QLatin1String("end"), segment->end);
        entry.insert(QLatin1String("downloaded"), std::max<qint64>(0, recorded));
        entry.insert(QLatin1String("isAudio"), segment->isAudio);
        entry.insert(QLatin1String("retryCount"), segment->retryCount);
        segments.append(entry);
    }

    QJsonObject object;
    object.insert(QLatin1String("id"), task.id);
    object.insert(QLatin1String("totalBytes"), task.totalBytes);
    object.insert(QLatin1String("isTorrent"), task.isTorrent);
    object.insert(QLatin1String("supportsRanges"), task.supportsRanges);
    object.insert(QLatin1String("isVideoDownload"), task.isVideoDownload);
    object.insert(QLatin1String("audioUrl"), task.audioUrl);
    object.insert(QLatin1String("audioCodec"), task.audioCodec);
    object.insert(QLatin1String("tempVideoPath"), task.tempVideoPath);
    object.insert(QLatin1String("tempAudioPath"), task.tempAudioPath);
    object.insert(QLatin1String("httpValidator"), task.httpValidator);
    object.insert(QLatin1String("audioHttpValidator"), task.audioHttpValidator);
    object.insert(QLatin1String("httpLastModified"), task.httpLastModified);
    object.insert(QLatin1String("audioHttpLastModified"), task.audioHttpLastModified);
    object.insert(QLatin1String("httpSource"), task.httpSource);
    object.insert(QLatin1String("httpSourceTied"), task.httpSourceTied);
    object.insert(QLatin1String("audioHttpSource"), task.audioHttpSource);
    object.insert(QLatin1String("audioHttpSourceTied"), task.audioHttpSourceTied);
    // The video codec is a Qt property and not a member. When it is unset an empty text is stored,
    // which the load turns back into an unset value.
    object.insert(QLatin1String("videoCodec"), task.property("videoCodec").toString());
    object.insert(QLatin1String("segments"), segments);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool saveSessionMeta(const DownloadTask &task, const QHash<int, qint64> &durableBytes)
{
    // Holds one entry per segment, so sessionMetaJson() does not need its fallback here. The lower
    // count is the one recorded: with 500 bytes downloaded and 300 known to be durable, 300 is
    // stored and a resume fetches the other 200 again, where trusting 500 could leave a gap in the
    // file after a crash.
    QList<qint64> counts;
    for (qsizetype i = 0; i < task.segments.size(); ++i) {
        qint64 recorded = task.segments.at(i)->downloaded;
        const auto durable = durableBytes.constFind(int(i));
        if (durable != durableBytes.constEnd())
            recorded = std::min(*durable, recorded);
        counts.append(recorded);
    }
    return writeFileReplacing(sessionMetaPath(task), sessionMetaJson(task, counts), true);
}

bool loadSessionMeta(DownloadTask &task, bool *validatorUnattributed)
{
    // Cleared ahead of the first return, so that a caller does not read a leftover value after a
    // refused sidecar.
    if (validatorUnattributed)
        *validatorUnattributed = false;
    const QString path = sessionMetaPath(task);
    const std::optional<QJsonObject> read = readObject(path);
    if (!read)
        return false;
    const QJsonObject &object = *read;

    // The sidecar speaks for this task only when it names it and agrees with the task row
    // on everything the row also stores; otherwise the download starts over.
    const qint64 recordedId = idOf(object);
    if (recordedId != task.id) {
        qWarning().noquote() << "[DownloadEngine] Ignoring resume metadata of task" << task.id
                             << "- it belongs to task" << recordedId;
        return false;
    }
    // A missing key reads as an empty text or false. A sidecar without the key therefore still
    // agrees with a task whose field is empty or false, and disagrees with any other.
    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    const auto flag = [&object](const char *key) { return object.value(QLatin1String(key)).toBool(); };
    // The chain stops at the first difference, so the warning names one field even when several
    // differ.
    const char *mismatch = nullptr;
    if (text("audioUrl") != task.audioUrl)
        mismatch = "audioUrl";
    else if (text("tempVideoPath") != task.tempVideoPath)
        mismatch = "tempVideoPath";
    else if (text("tempAudioPath") != task.tempAudioPath)
        mismatch = "tempAudioPath";
    else if (flag("isVideoDownload") != task.isVideoDownload)
        mismatch = "isVideoDownload";
    else if (flag("isTorrent") != task.isTorrent)
        mismatch = "isTorrent";
    if (mismatch) {
        qWarning().noquote() << "[DownloadEngine] Ignoring resume metadata of task" << task.id << "- its"
                             << mismatch << "differs from the task's";
        return false;
    }

    // The checks above have shown these three to equal the task's own values. They decide below
    // which file each segment is measured against.
    const bool isVideo = flag("isVideoDownload");
    const QString videoPath = text("tempVideoPath");
    const QString audioPath = text("tempAudioPath");
    const QString partPath = task.fullPath() + QLatin1String(".part");

    QHash<QString, qint64> fileSizes; // each file's size is taken once per load
    // An empty path or a missing file counts as 0 bytes, which later brings the segments kept in
    // it down to nothing downloaded. The result is stored too, so the segments sharing a file are
    // all measured against the same size.
    const auto sizeOf = [&fileSizes](const QString &file) {
        const auto known = fileSizes.constFind(file);
        if (known != fileSizes.constEnd())
            return *known;
        const QFileInfo info(file);
        const qint64 size = (!file.isEmpty() && info.exists()) ? info.size() : 0;
        fileSizes.insert(file, size);
        return size;
    };

    // The new segments are owned here until the whole array has been checked. A malformed entry
    // halfway through then frees those already built, and the task's own list has not been
    // touched.
    std::vector<std::unique_ptr<Segment>> segments;
    // When "segments" is missing or not an array this is empty: the load still succeeds, with no
    // segments and 0 bytes downloaded.
    const QJsonArray entries = object.value(QLatin1String("segments")).toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        auto segment = std::make_unique<Segment>();
        segment->start = entry.value(QLatin1String("start")).toInteger();
        segment->end = entry.value(QLatin1String("end")).toInteger();
        segment->isAudio = entry.value(QLatin1String("isAudio")).toBool();
        segment->retryCount = int(entry.value(QLatin1String("retryCount")).toInteger());
        // The sidecar does not record this one, so it starts from 0 on each load.
        segment->retryCheckpoint = 0;
        // An end of 0 or less sets no upper bound: start 100 with end 0 passes, while start 100
        // with end 99 is refused. One bad range refuses the whole sidecar.
        if (segment->start < 0 || (segment->end > 0 && segment->end < segment->start)) {
            qWarning().noquote() << "[DownloadEngine] Ignoring resume metadata of task" << task.id << "- segment" << i
                                 << "has a malformed range";
            return false;
        }
        qint64 recorded = std::max<qint64>(0, entry.value(QLatin1String("downloaded")).toInteger());
        // Both ends belong to the range, hence the + 1: start 100 and end 199 make 100 bytes, so a
        // recorded 150 becomes 100.
        if (segment->end > 0)
            recorded = std::min(recorded, segment->end - segment->start + 1);

        const QString &file = segment->isAudio ? audioPath : (isVideo ? videoPath : partPath);
        // How many bytes the file can hold from the segment's start. With start 1000 and a file of
        // 1600 bytes that is 600, so a recorded 900 is cut to 600; a file that ends before the
        // start would give a negative number and counts as 0. The size is only an upper limit and
        // does not prove that the bytes below it were written.
        const qint64 extent = std::max<qint64>(sizeOf(file) - segment->start, 0);
        if (extent < recorded) {
            qWarning().noquote() << "[DownloadEngine] PL-B: task" << task.id << "segment" << i << "recorded offset"
                                 << recorded << "exceeds on-disk extent" << extent << "- clamping.";
            recorded = extent;
        }
        segment->downloaded = recorded;
        segments.push_back(std::move(segment));
    }

    // No return of false comes after this point, which is what leaves the task unchanged when a
    // sidecar is refused. A new check belongs above this line.
    task.totalBytes = object.value(QLatin1String("totalBytes")).toVariant().toLongLong();
    task.isTorrent = flag("isTorrent");
    task.supportsRanges = flag("supportsRanges");
    task.isVideoDownload = isVideo;
    task.audioUrl = text("audioUrl");
    task.audioCodec = text("audioCodec");
    task.tempVideoPath = videoPath;
    task.tempAudioPath = audioPath;
    task.httpValidator = text("httpValidator");
    task.audioHttpValidator = text("audioHttpValidator");
    task.httpLastModified = text("httpLastModified");
    task.audioHttpLastModified = text("audioHttpLastModified");
    task.httpSource = text("httpSource");
    task.httpSourceTied = flag("httpSourceTied");
    task.audioHttpSource = text("audioHttpSource");
    task.audioHttpSourceTied = flag("audioHttpSourceTied");
    // Older sidecars kept one validator for both streams: the video stream's, or the audio
    // stream's when the video had none. Which one it is cannot be told from the file.
    if (validatorUnattributed)
        *validatorUnattributed = isVideo && !task.audioUrl.isEmpty() && !task.httpValidator.isEmpty()
            && !object.contains(QLatin1String("audioHttpValidator"));
    const QString videoCodec = text("videoCodec");
    // Setting an invalid QVariant removes a dynamic property, so an empty text does not leave an
    // empty codec behind.
    task.setProperty("videoCodec", videoCodec.isEmpty() ? QVariant() : QVariant(videoCodec));

    // The old segments go only now that their replacements are complete. release() then hands each
    // new one to the task's list of plain pointers; without it the local vector would delete them
    // on return.
    task.clearSegments();
    qint64 total = 0;
    for (auto &segment : segments) {
        total += segment->downloaded;
        task.segments.append(segment.release());
    }
    // Summed from the clamped counts and not read from the file, so the total agrees with the
    // segments: 600 and 100 give 700, whatever was recorded before clamping.
    task.downloadedBytes = total;
    return true;
}

QString writtenNotePath(const DownloadTask &task)
{
    return task.fullPath() + QLatin1String(".part.written");
}

QString writtenNotePathOf(const QString &sidecarPath)
{
    QString path = sidecarPath;
    // The 5 is the length of ".meta": "a.bin.part.meta" becomes "a.bin.part.written", the name
    // writtenNotePath() builds from the task. A path without that ending just has ".written"
    // added.
    if (path.endsWith(QLatin1String(".meta")))
        path.chop(5);
    return path + QLatin1String(".written");
}

// The counts are stored as given, not limited to what is durable, so they may be ahead of the
// sidecar's. The layout and sources are stored with them to let readWrittenNote() tell whether
// they still apply.
QByteArray writtenNoteJson(const DownloadTask &task, const QList<qint64> &written, const QByteArray &bootId,
                           const QByteArray &mountId)
{
    QJsonArray segments;
    for (qsizetype i = 0; i < task.segments.size(); ++i) {
        const Segment *segment = task.segments.at(i);
        QJsonObject entry;
        entry.insert(QLatin1String("start"), segment->start);
        entry.insert(QLatin1String("end"), segment->end);
        entry.insert(QLatin1String("isAudio"), segment->isAudio);
        entry.insert(QLatin1String("written"),
                     std::max<qint64>(0, i < written.size() ? written.at(i) : segment->downloaded));
        segments.append(entry);
    }
    QJsonObject object;
    object.insert(QLatin1String("id"), task.id);
    object.insert(QLatin1String("sources"), sourcesOf(task));
    object.insert(QLatin1String("bootId"), QString::fromLatin1(bootId));
    object.insert(QLatin1String("mountId"), QString::fromLatin1(mountId));
    object.insert(QLatin1String("segments"), segments);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<WrittenNote> readWrittenNote(const DownloadTask &task)
{
    const std::optional<QJsonObject> read = readObject(writtenNotePath(task));
    if (!read || idOf(*read) != task.id)
        return std::nullopt;
    const QJsonValue entries = read->value(QLatin1String("segments"));
    // The array test is needed because toArray() turns any other value into an empty array, which
    // would match a task without segments.
    if (!entries.isArray() || entries.toArray().size() != task.segments.size())
        return std::nullopt;
    // Bytes counted after the sidecar was written may have come from a source it does not
    // name (a mirror that became the place, validators first seen meanwhile): they count only
    // where the note names the same sources.
    if (read->value(QLatin1String("sources")).toArray() != sourcesOf(task))
        return std::nullopt;
    WrittenNote note;
    const QJsonArray array = entries.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject entry = array.at(i).toObject();
        const Segment *segment = task.segments.at(i);
        const QJsonValue written = entry.value(QLatin1String("written"));
        // The -1 default keeps a missing start from passing as 0, and a missing count is refused,
        // not read as 0. A single entry that differs drops the whole note, since the counts are
        // matched to segments by position alone.
        if (entry.value(QLatin1String("start")).toInteger(-1) != segment->start
            || entry.value(QLatin1String("end")).toInteger(-1) != segment->end
            || entry.value(QLatin1String("isAudio")).toBool() != segment->isAudio || !written.isDouble())
            return std::nullopt;
        note.written.append(std::max<qint64>(0, written.toInteger()));
    }
    // Passed on without a check, and empty when missing. Comparing them with the current boot and
    // mount is left to the caller.
    note.bootId = read->value(QLatin1String("bootId")).toString().toLatin1();
    note.mountId = read->value(QLatin1String("mountId")).toString().toLatin1();
    return note;
}

// Needs no task, only a path. It reads the id the same way as loadSessionMeta(), so both agree on
// whose sidecar it is.
std::optional<qint64> readSessionMetaId(const QString &path)
{
    const std::optional<QJsonObject> object = readObject(path);
    if (!object)
        return std::nullopt;
    return idOf(*object);
}
