// Finalisation of a download whose ranges are all written: the byte-count checks, the durable
// flush, the rename from the part file onto the target name, and the MP3 transcode road.

#include "downloadengine.h"

#include "platform.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QStringList>

#include <cstdio>

namespace {

QString partPathOf(const DownloadTask *task)
{
    return task->fullPath() + QStringLiteral(".part");
}

// The file already holds MP3 audio: it opens with an ID3v2 tag or with the header of an MPEG
// audio frame (layer I to III; the layer bits of an ADTS AAC header are zero).
bool startsLikeMp3(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    if (head.startsWith("ID3"))
        return true;
    if (head.size() < 4)
        return false;
    const auto b0 = static_cast<unsigned char>(head.at(0));
    const auto b1 = static_cast<unsigned char>(head.at(1));
    const auto b2 = static_cast<unsigned char>(head.at(2));
    if (b0 != 0xFF || (b1 & 0xE0) != 0xE0)
        return false;
    const int version = (b1 >> 3) & 0x3; // 1 is reserved
    const int layer = (b1 >> 1) & 0x3;   // 0 is reserved
    const int bitrate = b2 >> 4;         // 15 is invalid
    const int sampleRate = (b2 >> 2) & 0x3; // 3 is reserved
    return version != 1 && layer != 0 && bitrate != 15 && sampleRate != 3;
}

// The name raw audio keeps when it cannot become an MP3: the old name's base with the
// extension its codec suggests.
QString rawAudioFileName(const QString &fileName, const QString &audioCodec)
{
    const QString codec = audioCodec.toLower();
    QString extension = QStringLiteral(".m4a");
    if (codec.contains(QLatin1String("opus")))
        extension = QStringLiteral(".opus");
    else if (codec.contains(QLatin1String("vorbis")))
        extension = QStringLiteral(".ogg");
    return QFileInfo(fileName).completeBaseName() + extension;
}

} // namespace

bool DownloadEngine::renameReplacing(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    return std::rename(from.constData(), to.constData()) == 0;
}

void DownloadEngine::flushFileDurably(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    file.flush();
    const int fd = file.handle();
    if (fd >= 0)
        platform::fullSync(fd);
    file.close();
}

void DownloadEngine::completeTask(DownloadTask *task)
{
    const qint64 id = task->id;
    task->completedAt = QDateTime::currentDateTime();
    if (task->totalBytes > 0)
        task->downloadedBytes = task->totalBytes;
    QFile::remove(task->fullPath() + QStringLiteral(".part.meta"));
    task->clearSegments();
    task->segments.squeeze();
    setTaskStatus(task, DownloadTask::Completed);
    emit taskFinished(id, true);
}

void DownloadEngine::failFinalize(DownloadTask *task, const QString &partPath, const QString &message)
{
    const qint64 id = task->id;
    task->errorMessage = message;
    qWarning().noquote() << "[DownloadEngine] Task" << id << "not completing \u2014" << message;
    QFile::remove(partPath + QStringLiteral(".meta"));
    setTaskStatus(task, DownloadTask::Failed);
    emit taskFinished(id, false);
}

bool DownloadEngine::checkFinishedData(DownloadTask *task, const QString &partPath)
{
    qint64 received = 0;
    for (const Segment *segment : std::as_const(task->segments))
        received += segment->downloaded;

    if (task->totalBytes < 1) {
        if (received < 1) {
            failFinalize(task, partPath, QStringLiteral("Download produced no data (server sent an empty response)."));
            return false;
        }
        task->totalBytes = received;
    }
    if (received < task->totalBytes) {
        failFinalize(task, partPath,
                     QStringLiteral("Download incomplete: received %1 of %2 bytes")
                         .arg(received)
                         .arg(task->totalBytes));
        return false;
    }
    const QFileInfo part(partPath);
    const qint64 size = part.exists() ? part.size() : 0;
    if (size < received) {
        failFinalize(task, partPath,
                     QStringLiteral("Final file is shorter than received data (%1 < %2 bytes).")
                         .arg(size)
                         .arg(received));
        return false;
    }
    return true;
}

void DownloadEngine::moveIntoPlace(DownloadTask *task, const QString &partPath, const QString &fileName)
{
    flushFileDurably(partPath);
    const QString target = QDir(task->savePath).filePath(fileName);
    if (!renameReplacing(partPath, target)) {
        failFinalize(task, partPath, QStringLiteral("Failed to finalize downloaded file."));
        return;
    }
    // The rename itself becomes durable with its folder.
    platform::syncPath(QFileInfo(target).absolutePath());
    // The sidecar is named after the part file, which may have had another name.
    QFile::remove(partPath + QStringLiteral(".meta"));
    task->filename = fileName;
    completeTask(task);
}

void DownloadEngine::finalizeTask(DownloadTask *task)
{
    if (!task)
        return;
    const qint64 id = task->id;

    if (task->isVideoDownload) {
        if (task->audioUrl.isEmpty()) {
            qWarning().noquote() << "[DownloadEngine Log] Task" << id
                                 << "has isVideoDownload true but audioUrl is empty.";
            failTask(task, QStringLiteral("Task metadata is corrupted: missing audio URL."));
            return;
        }
        // The video merge (ffmpeg muxing of the two streams and its verification) is not part
        // of this build yet. Until it is, a finished video download must not be reported as a
        // complete file: it fails with its stream files kept for a later attempt.
        qWarning().noquote() << "[DownloadEngine] Task" << id << "needs a video merge, which is not available.";
        failTask(task, QStringLiteral("Merging video and audio is not available yet."));
        return;
    }

    if (task->isTorrent) {
        completeTask(task);
        return;
    }

    const QString partPath = partPathOf(task);
    if (!checkFinishedData(task, partPath))
        return;

    if (task->filename.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
        if (!startsLikeMp3(partPath)) {
            startTranscode(task, partPath);
            return;
        }
        qInfo().noquote() << "[DownloadEngine] Task" << id << "is MP3 already; kept as downloaded.";
    }
    moveIntoPlace(task, partPath, task->filename);
}

void DownloadEngine::startTranscode(DownloadTask *task, const QString &partPath)
{
    const qint64 id = task->id;
    task->errorMessage = QStringLiteral("Transcoding to MP3 320k...");
    setTaskStatus(task, DownloadTask::Merging);

    const QString ffmpeg = resolveFfmpegPath();
    const bool found = ffmpeg == QLatin1String("ffmpeg") || QFileInfo::exists(ffmpeg);
    if (!found) {
        // The downloaded audio is kept as it is, under a name that says what it holds.
        qWarning().noquote() << "[DownloadEngine] FFmpeg missing \u2014 MP3 transcode impossible for task" << id
                             << "; keeping the audio in its original format.";
        task->errorMessage = QStringLiteral("FFmpeg not found. Cannot transcode to MP3.");
        moveIntoPlace(task, partPath,
                      makeUniqueFileName(rawAudioFileName(task->filename, task->audioCodec), task->savePath, id));
        return;
    }

    auto *process = new QProcess(this);
    mergeProcesses.insert(id, process);

    const QString stagingPath = task->fullPath() + QStringLiteral(".tmp_audio");
    const QString targetPath = task->fullPath();
    QFile::remove(stagingPath);

    auto launchFailed = [this, task, id, process](const QString &message) {
        task->errorMessage = message;
        if (mergeProcesses.value(id) == process)
            mergeProcesses.remove(id);
        process->deleteLater();
        setTaskStatus(task, DownloadTask::Failed);
        emit taskFinished(id, false);
    };

    const qint64 partSize = QFileInfo(partPath).size();
    const QStorageInfo volume(QFileInfo(partPath).absolutePath());
    if (volume.isValid() && partSize > 0 && volume.bytesAvailable() < 2 * partSize) {
        qWarning().noquote() << "[DownloadEngine] MP3 transcode: insufficient disk space for task" << id << "need ~"
                             << 2 * partSize << "have" << volume.bytesAvailable();
        launchFailed(QStringLiteral("Not enough free disk space to convert to MP3."));
        return;
    }
    if (!QFile::copy(partPath, stagingPath)) {
        qWarning().noquote() << "[DownloadEngine] MP3 transcode: failed to stage raw audio copy for task" << id;
        launchFailed(QStringLiteral("Could not prepare audio for transcoding (disk full?)."));
        return;
    }

    connect(process, &QProcess::errorOccurred, this,
            [this, id, stagingPath, process](QProcess::ProcessError error) {
                // A crash is handled by the finished handler.
                if (error == QProcess::FailedToStart)
                    onTranscodeStartFailed(id, stagingPath, process);
            });
    connect(process, &QProcess::finished, this,
            [this, id, partPath, stagingPath, targetPath, process](int exitCode, QProcess::ExitStatus exitStatus) {
                onTranscodeFinished(id, partPath, stagingPath, targetPath, process, exitCode,
                                    exitStatus == QProcess::CrashExit);
            });

    armStallWatchdog(process, ffmpegStallIntervalMs(QFileInfo(stagingPath).size()),
                     QStringLiteral("[DownloadEngine] FFmpeg transcoding stalled! Force-terminating process."));

    const QStringList arguments{QStringLiteral("-y"),        QStringLiteral("-i"),    stagingPath,
                                QStringLiteral("-codec:a"),  QStringLiteral("libmp3lame"),
                                QStringLiteral("-b:a"),      QStringLiteral("320k"),  targetPath};
    attachMergePidHooks(process);
    process->start(ffmpeg, arguments, QIODevice::ReadWrite);
}

void DownloadEngine::onTranscodeStartFailed(qint64 id, const QString &stagingPath, QProcess *process)
{
    qWarning().noquote() << "[DownloadEngine] MP3 transcode ffmpeg failed to start for task" << id;
    if (mergeProcesses.value(id) == process)
        mergeProcesses.remove(id);
    QFile::remove(stagingPath);
    DownloadTask *task = tasks.value(id, nullptr);
    if (task && task->status != DownloadTask::Paused && task->status != DownloadTask::Cancelled) {
        task->errorMessage = QStringLiteral("FFmpeg failed to start \u2014 cannot transcode to MP3.");
        setTaskStatus(task, DownloadTask::Failed);
        emit taskFinished(id, false);
    }
    process->deleteLater();
}

void DownloadEngine::onTranscodeFinished(qint64 id, const QString &partPath, const QString &stagingPath,
                                         const QString &targetPath, QProcess *process, int exitCode,
                                         bool crashed)
{
    if (mergeProcesses.value(id) == process)
        mergeProcesses.remove(id);
    process->deleteLater();

    DownloadTask *task = tasks.value(id, nullptr);
    if (!task || task->status == DownloadTask::Paused || task->status == DownloadTask::Cancelled)
        return;

    if (exitCode != 0 || crashed) {
        qWarning().noquote() << "[DownloadEngine] FFmpeg transcoding failed. Exit code:" << exitCode;
        QFile::remove(targetPath);
        if (QFileInfo::exists(stagingPath)) {
            // The raw audio stays, under a name no other file uses.
            task->filename =
                makeUniqueFileName(rawAudioFileName(task->filename, task->audioCodec), task->savePath, id);
            QFile::rename(stagingPath, task->fullPath());
        }
        QFile::remove(partPath);
        QFile::remove(partPath + QStringLiteral(".meta"));
        task->status = DownloadTask::Failed;
        task->errorMessage = QStringLiteral("FFmpeg transcoding failed. Fallback to raw format.");
        emit taskUpdated(id);
        emit taskFinished(id, false);
        return;
    }

    task->errorMessage.clear();
    QFile::remove(stagingPath);
    QFile::remove(partPath);
    QFile::remove(partPath + QStringLiteral(".meta"));
    completeTask(task);
}
