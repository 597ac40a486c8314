/*
 * Recognises links of video platforms and extracts video ids from them. Both jobs parse the link
 * with QUrl and compare its lower-cased host with known domains, subdomains included.
 * isVideoPageDownload uses the host, or a chosen quality, only as a first gate and leaves the
 * decision to the engine's test of the page address. historyVideoId picks the rule for reading the
 * id by host.
 */
#include "videopages.h"

#include "downloadengine.h"
#include "videoplatformhosts.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace orchestration {

namespace {

const QString &vimeoHost()
{
    static const QString host = QStringLiteral("vimeo.com");
    return host;
}

// The platforms' stream hosts, besides their page and short-link hosts.
const QStringList &videoStreamHosts()
{
    static const QStringList hosts{
        QStringLiteral("googlevideo.com"), QStringLiteral("fbcdn.net"),      QStringLiteral("cdninstagram.com"),
        QStringLiteral("tiktokcdn.com"),   QStringLiteral("tiktokcdn-us.com"), QStringLiteral("tiktokv.com"),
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
    return videohosts::isHostOrUnder(host, domain);
}

bool isVideoPlatformHost(const QString &host)
{
    // Lower-cased once for both lists, because hostMatchesDomain is case-sensitive.
    const QString lower = host.toLower();
    if (videohosts::isPlatformHost(lower))
        return true;
    for (const QString &entry : videoStreamHosts()) {
        if (hostMatchesDomain(lower, entry))
            return true;
    }
    return false;
}

bool isVideoPageDownload(const QString &link, const QString &pageUrl, const QString &quality)
{
    const QString host = QUrl(link).host().toLower();
    // A chosen quality lets a link on any other host through, but the page address must still pass
    // the test below.
    if (!isVideoPlatformHost(host) && quality.isEmpty())
        return false;
    // The page markers are the engine's own test of a watch page.
    return DownloadEngine::isYoutubeWatchUrl(pageUrl);
}

QString historyVideoId(const QString &url)
{
    const QUrl parsed(url);
    // Text without a scheme has no host for QUrl, so it matches no domain and ends at the empty
    // result.
    const QString host = parsed.host().toLower();
    const QString path = parsed.path();
    if (hostMatchesDomain(host, videohosts::youtubeShort()))
        return firstPathSegment(path);
    if (hostMatchesDomain(host, videohosts::youtube())) {
        const QUrlQuery query(parsed);
        // The query wins over the path: "/watch?v=abc&t=5" gives "abc", whatever the order of the
        // parameters. Without "v", "/embed/abc" gives "abc" from its last segment.
        if (query.hasQueryItem(QStringLiteral("v")))
            return query.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded);
        if (path.startsWith(QLatin1String("/embed/")) || path.startsWith(QLatin1String("/v/")))
            return path.section(QLatin1Char('/'), -1);
        return QString();
    }
    // Only the first segment is kept, so "/12345/xyz" gives "12345".
    if (hostMatchesDomain(host, vimeoHost()))
        return firstPathSegment(path);
    return QString();
}

} // namespace orchestration
