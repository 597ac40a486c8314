// Finalisation of a download whose ranges are all written: the byte-count checks, the durable
// flush, the rename from the part file onto the target name, and the MP3 transcode road.

#include "downloadengine.h"

#include "engineowner.h"
#include "httpjob.h"
#include "nofollow.h"
#include "platform.h"
#include "sessionmeta.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString partPathOf(const DownloadTask *task)
{
    return task->fullPath() + QStringLiteral(".part");
}

// The transcode's input copy of the downloaded audio, and ffmpeg's output before it is renamed
// onto the target, both beside the target.
const QString kStagingSuffix = QStringLiteral(".tmp_audio");
const QString kTranscodeOutputSuffix = QStringLiteral(".transcode.tmp_audio");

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
    // Only a file of ours is given the name: a link put in its place would make the target a
    // link to wherever it points. A link at the target itself is replaced, never followed.
    if (!platform::isPlainFile(source))
        return false;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    return std::rename(from.constData(), to.constData()) == 0;
}

bool DownloadEngine::flushFileDurably(const QString &path)
{
    const int fd = platform::openRegularFile(path, O_RDONLY);
    if (fd < 0) {
        qWarning().noquote() << "[DownloadEngine] Cannot open" << path << "to sync it:"
                             << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool synced = platform::fullSync(fd);
    if (!synced)
        qWarning().noquote() << "[DownloadEngine] Sync of" << path << "failed:"
                             << QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return synced;
}

void DownloadEngine::completeTask(DownloadTask *task)
{
    const qint64 id = task->id;
    task->completedAt = QDateTime::currentDateTime();
    if (task->totalBytes > 0)
        task->downloadedBytes = task->totalBytes;
    removeFinishedLeftovers(task, task->fullPath());
    if (task->isTorrent) {
        task->clearSegments();
        task->segments.squeeze();
        setTaskStatus(task, DownloadTask::Completed);
        emit taskFinished(id, true);
        return;
    }
    // The completions of one turn share the owner's synced commit.
    if (completionsToAnnounce.isEmpty())
        QTimer::singleShot(0, this, &DownloadEngine::announceCompletions);
    completionsToAnnounce.append({id, task->status});
}

bool DownloadEngine::completionPending(qint64 id) const
{
    return std::any_of(completionsToAnnounce.cbegin(), completionsToAnnounce.cend(),
                       [id](const std::pair<qint64, int> &pending) { return pending.first == id; });
}

void DownloadEngine::syncFolderBeforeAnnouncing(const QString &folder)
{
    if (!foldersToSync.contains(folder))
        foldersToSync.append(folder);
}

void DownloadEngine::announceCompletions()
{
    const QList<std::pair<qint64, int>> pending = std::exchange(completionsToAnnounce, {});
    // The renames of the turn become durable, one sync per folder.
    for (const QString &folder : std::exchange(foldersToSync, {}))
        platform::syncPath(folder);
    QList<qint64> ids;
    ids.reserve(pending.size());
    for (const auto &[id, status] : pending) {
        DownloadTask *task = taskById(id);
        // Paused, cancelled, removed or started again in the meantime: not this completion.
        if (!task || task->status != status) {
            qInfo().noquote() << "[DownloadEngine] task" << id << "changed before its completion was announced";
            continue;
        }
        task->clearSegments();
        task->segments.squeeze();
        setStatusQuietly(task, DownloadTask::Completed);
        ids.append(id);
    }
    if (ids.isEmpty())
        return;
    // Stored before any of them is shown.
    if (EngineOwner *o = owner())
        o->storeCompletions(ids);
    for (const qint64 id : std::as_const(ids)) {
        // A receiver of an earlier one may have released or removed this one.
        const DownloadTask *task = taskById(id);
        if (!task || task->status != DownloadTask::Completed)
            continue;
        emit taskStateChanged(id);
        emit taskUpdated(id);
        emit taskFinished(id, true);
    }
}

void DownloadEngine::removeFinishedLeftovers(const DownloadTask *task, const QString &fullPath)
{
    const qint64 id = task->id;
    const QString sidecar = fullPath + QStringLiteral(".part.meta");
    // The name is the task's own; should another task's sidecar lie under it, all is left.
    const std::optional<qint64> owner = readSessionMetaId(sidecar);
    if (owner && *owner != id)
        return;
    // The sidecar, its second file and the copies of either that a killed process left; no
    // step or note of the task writes from here on.
    removeSidecar(id, sidecar);
    // What a transcode or a merge cut short (by a kill, or by a pause before the last
    // attempt) left beside the target; only such a download has them.
    if (fullPath.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
        QFile::remove(fullPath + kStagingSuffix);
        QFile::remove(fullPath + kTranscodeOutputSuffix);
    }
    if (task->isVideoDownload)
        removeMergeOutputsOf(fullPath);
}

void DownloadEngine::failFinalize(DownloadTask *task, const QString &partPath, const QString &message)
{
    const qint64 id = task->id;
    task->errorMessage = message;
    qWarning().noquote() << "[DownloadEngine] Task" << id << "not completing \u2014" << message;
    // The sidecar stays, without ranges: the next start probes afresh, and the part file
    // beside it is still known to be this task's.
    task->clearSegments();
    if (partPath == task->fullPath() + QStringLiteral(".part"))
        writeFreshSidecar(task);
    else if (readSessionMetaId(partPath + QStringLiteral(".meta")) == id)
        removeSidecar(id, partPath + QStringLiteral(".meta"));
    failTask(task, message);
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

void DownloadEngine::moveIntoPlace(DownloadTask *task, const QString &partPath, const QString &fileName,
                                   const QString &notice)
{
    const QString target = QDir(task->savePath).filePath(fileName);
    // A file the disk may not hold is never given its final name.
    if (!flushFileDurably(partPath) || !renameReplacing(partPath, target)) {
        failFinalize(task, partPath, QStringLiteral("Failed to finalize downloaded file."));
        return;
    }
    // The rename itself becomes durable with its folder, before the completion is announced.
    syncFolderBeforeAnnouncing(QFileInfo(target).absolutePath());
    // The files beside the part file are named after it, which may have had another name.
    if (fileName != task->filename)
        removeFinishedLeftovers(task, task->fullPath());
    task->filename = fileName;
    if (!notice.isEmpty())
        emit downloadWarning(task->id, notice);
    completeTask(task);
}

void DownloadEngine::finalizeTask(DownloadTask *task)
{
    if (!task)
        return;
    const qint64 id = task->id;

    if (task->isVideoDownload) {
        startMerge(task);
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
        // The downloaded audio is kept as it is, under a name that says what it holds: the
        // download has finished, and the user is told that it was not converted.
        qWarning().noquote() << "[DownloadEngine] FFmpeg missing \u2014 MP3 transcode impossible for task" << id
                             << "; keeping the audio in its original format.";
        task->errorMessage.clear();
        const QString rawName =
            makeUniqueFileName(rawAudioFileName(task->filename, task->audioCodec), task->savePath, id);
        moveIntoPlace(task, partPath, rawName,
                      tr("FFmpeg was not found, so the audio was kept without conversion to MP3: %1").arg(rawName));
        return;
    }

    HttpJob *job = liveJob(id);
    if (!job || job->task != task)
        return;
    auto *process = new QProcess(this);
    job->merge = process;

    const QString stagingPath = task->fullPath() + kStagingSuffix;
    // ffmpeg writes beside the target and the result is renamed onto it: a cut transcode
    // never leaves a truncated file under the final name.
    const QString outputPath = task->fullPath() + kTranscodeOutputSuffix;
    const QString targetPath = task->fullPath();
    QFile::remove(stagingPath);
    QFile::remove(outputPath);
    job->transcodeOutput = outputPath;

    auto launchFailed = [this, task, id, process](const QString &message) {
        if (HttpJob *j = liveJob(id); j && j->merge == process) {
            j->merge = nullptr;
            j->transcodeOutput.clear();
        }
        process->deleteLater();
        failTask(task, message);
    };

    const qint64 partSize = QFileInfo(partPath).size();
    const QStorageInfo volume(QFileInfo(partPath).absolutePath());
    if (volume.isValid() && partSize > 0 && volume.bytesAvailable() < 2 * partSize) {
        qWarning().noquote() << "[DownloadEngine] MP3 transcode: insufficient disk space for task" << id << "need ~"
                             << 2 * partSize << "have" << volume.bytesAvailable();
        launchFailed(QStringLiteral("Not enough free disk space to convert to MP3."));
        return;
    }
    // ffmpeg writes into a file made here: it would follow a link planted at the name.
    if (const int made = platform::createRegularFile(outputPath, platform::ExistingFile::Fail); made >= 0) {
        ::close(made);
    } else {
        launchFailed(QStringLiteral("Could not prepare audio for transcoding: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    if (!QFile::copy(partPath, stagingPath)) {
        QFile::remove(outputPath);
        qWarning().noquote() << "[DownloadEngine] MP3 transcode: failed to stage raw audio copy for task" << id;
        launchFailed(QStringLiteral("Could not prepare audio for transcoding (disk full?)."));
        return;
    }

    connect(process, &QProcess::errorOccurred, this,
            [this, id, stagingPath, outputPath, process](QProcess::ProcessError error) {
                // A crash is handled by the finished handler.
                if (error == QProcess::FailedToStart)
                    onTranscodeError(id, stagingPath, outputPath, process);
            });
    connect(process, &QProcess::finished, this,
            [this, id, partPath, stagingPath, outputPath, targetPath, process](int exitCode,
                                                                                QProcess::ExitStatus exitStatus) {
                onTranscodeFinished(id, partPath, stagingPath, outputPath, targetPath, process, exitCode,
                                    exitStatus == QProcess::CrashExit);
            });

    armStallWatchdog(process, ffmpegStallIntervalMs(QFileInfo(stagingPath).size()),
                     QStringLiteral("[DownloadEngine] FFmpeg transcoding stalled! Force-terminating process."));

    const QStringList arguments{QStringLiteral("-y"),       QStringLiteral("-i"),          stagingPath,
                                QStringLiteral("-codec:a"), QStringLiteral("libmp3lame"),  QStringLiteral("-b:a"),
                                QStringLiteral("320k"),     QStringLiteral("-f"),          QStringLiteral("mp3"),
                                outputPath};
    startRegisteredFfmpeg(process, ffmpeg, arguments);
}

void DownloadEngine::onTranscodeError(qint64 id, const QString &stagingPath, const QString &outputPath,
                                      QProcess *process)
{
    qWarning().noquote() << "[DownloadEngine] MP3 transcode ffmpeg failed to start for task" << id;
    HttpJob *job = liveJob(id);
    if (job && job->merge == process) {
        job->merge = nullptr;
        job->transcodeOutput.clear();
    }
    QFile::remove(stagingPath);
    QFile::remove(outputPath);
    DownloadTask *task = job ? job->task : nullptr;
    if (task && task->status != DownloadTask::Paused && task->status != DownloadTask::Cancelled)
        failTask(task, QStringLiteral("FFmpeg failed to start \u2014 cannot transcode to MP3."));
    process->deleteLater();
}

void DownloadEngine::onTranscodeFinished(qint64 id, const QString &partPath, const QString &stagingPath,
                                         const QString &outputPath, const QString &targetPath, QProcess *process,
                                         int exitCode, bool crashed)
{
    process->deleteLater();
    HttpJob *job = liveJob(id);
    // Only the process the task is waiting for speaks for it.
    if (!job || job->merge != process)
        return;
    job->merge = nullptr;
    job->transcodeOutput.clear();
    DownloadTask *task = job->task;
    if (task->status == DownloadTask::Paused || task->status == DownloadTask::Cancelled) {
        QFile::remove(outputPath);
        return;
    }

    if (exitCode != 0 || crashed) {
        qWarning().noquote() << "[DownloadEngine] FFmpeg transcoding failed. Exit code:" << exitCode;
        QFile::remove(outputPath);
        bool kept = false;
        if (QFileInfo::exists(stagingPath)) {
            // The raw audio stays, under a name no other file uses.
            const QString rawName = makeUniqueFileName(rawAudioFileName(task->filename, task->audioCodec),
                                                       task->savePath, id);
            if (QFile::rename(stagingPath, QDir(task->savePath).filePath(rawName))) {
                task->filename = rawName;
                kept = true;
            } else {
                qWarning().noquote() << "[DownloadEngine] Task" << id
                                     << "could not keep the raw audio; the downloaded data stays.";
                QFile::remove(stagingPath);
            }
        }
        // The downloaded data goes only once the raw audio is safely in place.
        if (kept) {
            QFile::remove(partPath);
            if (readSessionMetaId(partPath + QStringLiteral(".meta")) == id)
                removeSidecar(id, partPath + QStringLiteral(".meta"));
        }
        task->status = DownloadTask::Failed;
        task->errorMessage = QStringLiteral("FFmpeg transcoding failed. Fallback to raw format.");
        emit taskUpdated(id);
        emit taskFinished(id, false);
        return;
    }

    if (!flushFileDurably(outputPath) || !renameReplacing(outputPath, targetPath)) {
        QFile::remove(outputPath);
        QFile::remove(stagingPath);
        failFinalize(task, partPath, QStringLiteral("Failed to finalize downloaded file."));
        return;
    }
    syncFolderBeforeAnnouncing(QFileInfo(targetPath).absolutePath());
    task->errorMessage.clear();
    QFile::remove(stagingPath);
    QFile::remove(partPath);
    completeTask(task);
}
