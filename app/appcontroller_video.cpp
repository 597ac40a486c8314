// AppController: video pages. The extractor's jobs (a page's metadata, its self-update,
// subtitles), downloads from stream links already resolved, and the stream resolution the
// engine asks for whenever a video task needs fresh links.

#include "appcontroller.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "extractor.h"
#include "extractorrunner.h"
#include "intake.h"
#include "videoplatformhosts.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QScopedValueRollback>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace {

const QString kBestAvailable = QStringLiteral("Best Available");
const QString kMp3 = QStringLiteral("MP3");

QString quality(const QJsonObject &format)
{
    return format.value(QStringLiteral("quality")).toString();
}

// The first format whose quality label passes `test`, or null.
template<typename Test>
const QJsonObject *firstFormat(const QList<QJsonObject> &formats, Test test)
{
    for (const QJsonObject &format : formats) {
        if (test(quality(format)))
            return &format;
    }
    return nullptr;
}

// The format a task gets: its wanted quality, else a fitting one, else the first.
const QJsonObject *chooseFormat(const QList<QJsonObject> &formats, const DownloadTask &task)
{
    if (formats.isEmpty())
        return nullptr;
    const QJsonObject *chosen = nullptr;
    const bool audioRoute = task.audioFormatId == kMp3 || (task.videoFormatId.isEmpty() && !task.isVideoDownload);
    if (audioRoute) {
        if (task.audioFormatId == kMp3)
            chosen = firstFormat(formats, [](const QString &q) { return q.contains(kMp3, Qt::CaseInsensitive); });
        if (!chosen) {
            chosen = firstFormat(formats,
                                 [](const QString &q) { return q.contains(QStringLiteral("Audio"), Qt::CaseInsensitive); });
        }
    } else {
        const QString wanted = task.videoFormatId;
        if (!wanted.isEmpty() && wanted != kBestAvailable)
            chosen = firstFormat(formats, [&](const QString &q) { return q == wanted; });
        if (!chosen)
            chosen = firstFormat(formats, [](const QString &q) { return q.endsWith(QLatin1Char('p')); });
    }
    return chosen ? chosen : &formats.first();
}

// The page's service picks its own container: Facebook and Instagram pages keep the
// format's suffix whatever the codec.
bool isMetaPage(const QString &page)
{
    const QString host = QUrl(page).host().toLower();
    for (const QString &domain :
         {videohosts::facebook(), videohosts::facebookVideo(), videohosts::facebookShort(), videohosts::instagram()}) {
        if (videohosts::isHostOrUnder(host, domain))
            return true;
    }
    return false;
}

// The file name up to its last dot; a name without a dot stays whole.
QString completeBaseName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

} // namespace

// ---- the extractor's jobs ----------------------------------------------------------------------

void AppController::startVideoExtraction(const QString &url, const QString &cookies)
{
    emit videoExtractionStarted();
    m_extractorRunner->extractUrl(url, cookies, this, [this](const ExtractorResult &result) {
        if (result.ok())
            emit videoExtractionCompleted(result.metadata);
        else
            emit videoExtractionFailed(result.error);
    });
}

void AppController::updateYtDlp()
{
    m_extractorRunner->update(this, [this](const ExtractorResult &result) {
        emit ytDlpUpdateCompleted(result.ok(), result.ok() ? result.message : result.error);
    });
}

void AppController::autoUpdateYtDlpIfDue()
{
    if (m_extractorRunner->claimAutoUpdate())
        updateYtDlp();
}

void AppController::fetchSubtitles(const QString &pageUrl, const QString &langs, const QString &outBase,
                                   const QString &cookies)
{
    m_extractorRunner->fetchSubtitles(pageUrl, langs, outBase, cookies, this, [this](const ExtractorResult &result) {
        if (result.ok())
            emit subtitlesDownloaded(true, result.files, QString());
        else
            emit subtitlesDownloaded(false, QStringList(), result.error);
    });
}

void AppController::startVideoDownload(const QString &rawTitle, const QString &videoUrl, const QString &audioUrl,
                                       const QString &ext, const QString &savePath, const QString &cookies)
{
    if (!m_pledgeAccepted)
        return;
    QString base = rawTitle.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("video");
    const QString fileName = base + QLatin1Char('.') + ext;

    if (audioUrl.isEmpty()) {
        addDownload(videoUrl, fileName, savePath, true, cookies, QString(), QString());
        return;
    }

    QString audioLink = audioUrl;
    QString audioCodec = QStringLiteral("aac");
    const qsizetype mark = audioUrl.indexOf(QStringLiteral("|codec="));
    if (mark > 0) {
        audioLink = audioUrl.left(mark);
        audioCodec = audioUrl.mid(mark + 7);
    }
    const QString folder = resolveSavePath(fileName, savePath, false);
    // The title comes from a page: it never names another folder nor takes another file's name.
    const QString name = getUniqueFilename(DownloadTask::sanitizeFilename(fileName), folder);
    const qint64 id = m_engine->addTask(videoUrl, name, folder, false, cookies, QString(), false);
    DownloadTask *task = m_engine->taskById(id);
    if (!task)
        return;
    task->audioUrl = audioLink;
    task->audioCodec = audioCodec;
    task->isVideoDownload = true;
    task->audioPhase = false;
    task->tempVideoPath = task->fullPath() + QStringLiteral(".video");
    task->tempAudioPath = task->fullPath() + QStringLiteral(".audio");
    if (m_database)
        m_database->saveTask(task);
    emit tasksChanged();
    m_engine->startTask(id);
}

// ---- stream resolution ---------------------------------------------------------------------------

void AppController::resolveYoutubeTask(qlonglong taskId)
{
    DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr;
    if (!task)
        return;

    // An earlier resolution of the task is cut loose: its reply is never applied.
    if (const quint64 previous = m_resolveProcesses.take(taskId); previous != 0)
        m_extractorRunner->cancel(previous);

    // Failures found here are inside the engine's own signal: they end the task a turn later.
    const QScopedValueRollback<bool> starting(m_startingResolution, true);

    if (!isValidVideoUrl(task->url)) {
        failResolution(taskId, tr("Unsupported or invalid URL."));
        return;
    }

    QString page;
    const QString headerPage =
        orchestration::headersObject(task->headersJson).value(QStringLiteral("__dm_page_url")).toString();
    if (isYoutubeWatchPage(headerPage))
        page = headerPage;
    else if (isYoutubeWatchPage(task->originalUrl))
        page = task->originalUrl;
    if (page.isEmpty() || !isValidVideoUrl(page))
        page = task->url;

    // The id is known only once the call returns; the reply always comes later than that.
    auto jobId = std::make_shared<quint64>(0);
    const quint64 job = m_extractorRunner->resolveStreams(
        page, task->cookies, this,
        [this, taskId, jobId](const ExtractorResult &result) { applyResolvedYoutubeFormats(taskId, *jobId, result); });
    *jobId = job;
    if (job != 0)
        m_resolveProcesses.insert(taskId, job);
}

void AppController::applyResolvedYoutubeFormats(qint64 taskId, quint64 jobId, const ExtractorResult &result)
{
    if (jobId != 0) {
        // Only the task's current resolution counts.
        if (m_resolveProcesses.value(taskId, 0) != jobId)
            return;
        m_resolveProcesses.remove(taskId);
    }
    if (result.timedOut) {
        handleResolveBackstop(taskId);
        return;
    }
    if (!result.ok()) {
        failResolution(taskId, result.error);
        return;
    }

    // A late reply never restarts a task that was paused, cancelled or failed meanwhile.
    DownloadTask *task = m_engine->taskById(taskId);
    if (!task || task->status != DownloadTask::Preparing)
        return;

    const QList<QJsonObject> formats =
        usableFormats(result.reply.formats(), task->property("failed_formats").toStringList());
    const QJsonObject *chosen = chooseFormat(formats, *task);
    if (!chosen) {
        failResolution(taskId, tr("No suitable formats found."));
        return;
    }
    const QString chosenQuality = quality(*chosen);

    // New links for a task with data of an earlier stream on disk: the same format continues
    // (its links probed afresh); a different one starts from zero, never mixing two streams.
    if (task->property("dm_reextract_count").toInt() >= 1 && !task->segments.isEmpty()) {
        const bool same = (!task->videoFormatId.isEmpty() && task->videoFormatId != kBestAvailable
                           && task->videoFormatId == chosenQuality)
                          || (task->audioFormatId == kMp3 && chosenQuality.contains(kMp3, Qt::CaseInsensitive));
        if (same) {
            task->setProperty("dm_reprobe_on_resume", true);
        } else {
            qWarning().noquote() << "[resolveYoutubeTask] Re-extract selected a different format (" << chosenQuality
                                 << "vs" << task->videoFormatId << ") — restarting from zero to avoid corruption.";
            task->clearSegments();
            QFile::remove(task->fullPath() + QStringLiteral(".part"));
            QFile::remove(task->fullPath() + QStringLiteral(".part.meta"));
            if (!task->tempVideoPath.isEmpty())
                QFile::remove(task->tempVideoPath);
            if (!task->tempAudioPath.isEmpty())
                QFile::remove(task->tempAudioPath);
            task->totalBytes = 0;
            task->downloadedBytes = 0;
        }
    }

    const QString videoCodec = chosen->value(QStringLiteral("video_codec")).toString();
    task->url = chosen->value(QStringLiteral("video_url")).toString();
    task->audioUrl = chosen->value(QStringLiteral("audio_url")).toString();
    task->audioCodec = chosen->value(QStringLiteral("audio_codec")).toString();
    task->setProperty("videoCodec", videoCodec);
    if (const std::optional<double> duration = result.reply.duration())
        task->setProperty("duration", *duration);

    // The suffix follows the new stream while nothing of the old file is kept.
    if (task->downloadedBytes == 0) {
        const QString codec = videoCodec.toLower();
        const QString current = QFileInfo(task->filename).suffix().toLower();
        const QString pageUrl = task->originalUrl.isEmpty() ? task->url : task->originalUrl;
        QString suffix;
        if (!isMetaPage(pageUrl)
            && (codec.contains(QStringLiteral("vp")) || codec.contains(QStringLiteral("av01"))
                || codec.contains(QStringLiteral("av1")))) {
            if (current != QStringLiteral("webm"))
                suffix = QStringLiteral("webm");
        } else {
            const QString ext = safeExtension(chosen->value(QStringLiteral("ext")).toString());
            if (!ext.isEmpty() && ext != current)
                suffix = ext;
        }
        if (!suffix.isEmpty()) {
            const QString wanted =
                DownloadTask::sanitizeFilename(completeBaseName(task->filename) + QLatin1Char('.') + suffix);
            // The task's own name does not count as taken.
            const QString own = std::exchange(task->filename, QString());
            const QString unique = getUniqueFilename(wanted, task->savePath);
            task->filename = unique.isEmpty() ? own : unique;
        }
    }

    task->isVideoDownload = !task->audioUrl.isEmpty();
    task->audioPhase = false;
    task->tempVideoPath = task->fullPath() + QStringLiteral(".video");
    task->tempAudioPath = task->fullPath() + QStringLiteral(".audio");
    if (task->isVideoDownload && !chosenQuality.isEmpty())
        task->videoFormatId = chosenQuality;

    task->status = DownloadTask::Queued;
    task->setProperty("dm_resolved", true);
    if (m_database)
        m_database->saveTask(task);
    emit tasksChanged();
    m_engine->resumeTask(taskId);
}

void AppController::handleResolveBackstop(qint64 taskId)
{
    qWarning().noquote() << "[resolveYoutubeTask] Extractor exceeded 120s backstop for task" << taskId
                         << ". Killing process.";
    failResolution(taskId, tr("Extraction took too long. Please try again."));
}

void AppController::failResolution(qint64 taskId, const QString &text)
{
    if (m_startingResolution) {
        QTimer::singleShot(0, this, [this, taskId, text] {
            // A newer resolution started meanwhile decides instead.
            if (!m_resolveProcesses.contains(taskId))
                failResolution(taskId, text);
        });
        return;
    }
    const DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr;
    if (!task || task->status != DownloadTask::Preparing)
        return;
    m_engine->failLiveTask(taskId, text);
}
