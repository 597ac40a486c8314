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
#include <QVariant>

namespace {

// Pieces of a video page link, tested as case-insensitive substrings in this order.
const QStringList &watchUrlPieces()
{
    static const QStringList pieces{
        videohosts::youtube() + QStringLiteral("/watch"),
        videohosts::youtubeShort() + QLatin1Char('/'),
        videohosts::youtube() + QStringLiteral("/shorts"),
        videohosts::facebook(),
        videohosts::facebookVideo(),
        videohosts::facebookShort(),
        videohosts::instagram(),
        videohosts::tiktok(),
    };
    return pieces;
}

// The same, with playlist pages after the shorts piece.
const QStringList &platformUrlPieces()
{
    static const QStringList pieces = [] {
        QStringList list = watchUrlPieces();
        list.insert(3, videohosts::youtube() + QStringLiteral("/playlist"));
        return list;
    }();
    return pieces;
}

bool containsAnyPiece(const QString &text, const QStringList &pieces)
{
    for (const QString &piece : pieces) {
        if (text.contains(piece, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

constexpr int kMaxAutoRetries = 2;
constexpr int kMaxFailedFormats = 4;

} // namespace

bool isVideoPlatformUrl(const QString &url)
{
    return containsAnyPiece(url, platformUrlPieces());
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
    return containsAnyPiece(url, watchUrlPieces());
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
