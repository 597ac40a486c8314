#include "videopages.h"

#include "downloadengine.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace orchestration {

namespace {

const QString &youtubePageHost()
{
    static const QString host = QStringLiteral("youtube.com");
    return host;
}

const QString &youtubeShortHost()
{
    static const QString host = QStringLiteral("youtu.be");
    return host;
}

const QString &vimeoHost()
{
    static const QString host = QStringLiteral("vimeo.com");
    return host;
}

// The hosts tried in this order: the page, short-link and stream hosts of each platform.
const QStringList &videoPlatformHosts()
{
    static const QStringList hosts{
        youtubePageHost(),
        youtubeShortHost(),
        QStringLiteral("googlevideo.com"),
        QStringLiteral("facebook.com"),
        QStringLiteral("fb.watch"),
        QStringLiteral("fb.com"),
        QStringLiteral("fbcdn.net"),
        QStringLiteral("instagram.com"),
        QStringLiteral("cdninstagram.com"),
        QStringLiteral("tiktok.com"),
        QStringLiteral("tiktokcdn.com"),
        QStringLiteral("tiktokcdn-us.com"),
        QStringLiteral("tiktokv.com"),
    };
    return hosts;
}

// The path without one leading "/", up to the next "/".
QString firstPathSegment(const QString &path)
{
    const QString rest = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    return rest.section(QLatin1Char('/'), 0, 0);
}

} // namespace

bool hostMatchesDomain(const QString &host, const QString &domain)
{
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

bool isVideoPlatformHost(const QString &host)
{
    const QString lower = host.toLower();
    for (const QString &entry : videoPlatformHosts()) {
        if (hostMatchesDomain(lower, entry))
            return true;
    }
    return false;
}

bool isVideoPageDownload(const QString &link, const QString &pageUrl, const QString &quality)
{
    const QString host = QUrl(link).host().toLower();
    if (!isVideoPlatformHost(host) && quality.isEmpty())
        return false;
    // The page markers are the engine's own test of a watch page.
    return DownloadEngine::isYoutubeWatchUrl(pageUrl);
}

QString historyVideoId(const QString &url)
{
    const QUrl parsed(url);
    const QString host = parsed.host().toLower();
    const QString path = parsed.path();
    if (hostMatchesDomain(host, youtubeShortHost()))
        return firstPathSegment(path);
    if (hostMatchesDomain(host, youtubePageHost())) {
        const QUrlQuery query(parsed);
        if (query.hasQueryItem(QStringLiteral("v")))
            return query.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded);
        if (path.startsWith(QLatin1String("/embed/")) || path.startsWith(QLatin1String("/v/")))
            return path.section(QLatin1Char('/'), -1);
        return QString();
    }
    if (hostMatchesDomain(host, vimeoHost()))
        return firstPathSegment(path);
    return QString();
}

} // namespace orchestration
