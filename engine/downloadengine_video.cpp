// Recognising video-platform tasks, finding the page to resolve their streams from again,
// and switching a task to another quality when the chosen one keeps failing.

#include "downloadengine.h"
#include "engineowner.h"
#include "httpjob.h"
#include "videoplatformhosts.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace {

// Whether a link names a video page of a supported platform: an http or https link whose
// host is a platform host or lies under one. YouTube's main host counts only for watch and
// shorts pages (and playlist pages when `playlists`), its short-link host only with a path
// beyond "/". A platform host that appears elsewhere in the link (a query naming it) does
// not count.
bool isPlatformPage(const QString &url, bool playlists)
{
    const QUrl link(url, QUrl::StrictMode);
    if (!link.isValid())
        return false;
    const QString scheme = link.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = link.host().toLower();
    if (host.isEmpty())
        return false;
    if (videohosts::isYoutubeHost(host))
        return videohosts::isYoutubeVideoPage(host, link.path(), playlists);
    return videohosts::isPlatformHost(host);
}

constexpr int kMaxAutoRetries = 2;
constexpr int kMaxFailedFormats = 4;

} // namespace

bool isVideoPlatformUrl(const QString &url)
{
    return isPlatformPage(url, true);
}

QString DownloadEngine::dmHeaderValue(const QString &headersJson, const QString &key)
{
    if (headersJson.isEmpty())
        return QString();
    const QJsonDocument doc = QJsonDocument::fromJson(headersJson.toUtf8());
    if (!doc.isObject())
        return QString();
    return doc.object().value(key).toString();
}

bool DownloadEngine::isYoutubeWatchUrl(const QString &url)
{
    return isPlatformPage(url, false);
}

QString DownloadEngine::youtubeReextractUrl(const DownloadTask *task)
{
    if (!task)
        return QString();
    const QString page = dmHeaderValue(task->headersJson, QStringLiteral("__dm_page_url"));
    if (isYoutubeWatchUrl(page))
        return page;
    if (isYoutubeWatchUrl(task->originalUrl))
        return task->originalUrl;
    return QString();
}

bool DownloadEngine::taskIsYoutube(const DownloadTask *task)
{
    if (!task || task->isTorrent)
        return false;
    if (!task->originalUrl.isEmpty() && isVideoPlatformUrl(task->originalUrl))
        return true;
    if (isVideoPlatformUrl(task->url))
        return true;
    return !youtubeReextractUrl(task).isEmpty();
}

bool DownloadEngine::isYoutubeReextractable(const DownloadTask *task) const
{
    if (!task || task->isTorrent)
        return false;
    return !youtubeReextractUrl(task).isEmpty();
}

bool DownloadEngine::tryQualityFallback(DownloadTask *task)
{
    if (!task || task->isTorrent)
        return false;
    const QString page = youtubeReextractUrl(task);
    if (page.isEmpty())
        return false;
    const EngineOwner *o = owner();
    if (!o || !o->allowQualityFallback())
        return false;

    QStringList failed = task->property("failed_formats").toStringList();
    const int retries = task->property("auto_retry_count").toInt();
    if (retries > kMaxAutoRetries || failed.size() > kMaxFailedFormats)
        return false;
    const QString quality = task->videoFormatId;
    if (quality.isEmpty())
        return false;

    if (!failed.contains(quality)) {
        failed.append(quality);
        task->setProperty("failed_formats", failed);
    }
    task->setProperty("auto_retry_count", retries + 1);
    qWarning().noquote() << "[DownloadEngine] F4: quality" << quality << "kept failing for task" << task->id
                         << "\u2014 falling back to a different quality. Excluded:" << failed.join(QStringLiteral(", "));

    deleteTaskFiles(task, false);
    task->clearSegments();
    task->totalBytes = 0;
    task->downloadedBytes = 0;

    task->setProperty("dm_reextract_count", 0);
    if (HttpJob *job = liveJob(task->id))
        job->reextracting = false;
    task->url = page;
    task->errorMessage = QStringLiteral("Couldn't fetch the selected quality reliably \u2014 trying a different quality\u2026");
    task->setProperty("dm_fallback_pending", true);
    const qint64 id = task->id;
    setTaskStatus(task, DownloadTask::Preparing);
    emit requestResolveYoutubeTask(id);
    return true;
}
