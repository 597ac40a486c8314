/*
 * Answers whether a host belongs to a supported video platform and whether a YouTube link shows a
 * single video. The host tests all end in isHostOrUnder(), and the list they walk is built from
 * the same functions the YouTube tests call, so each domain is spelled in one place. Comparisons
 * are case-sensitive.
 */
#include "videoplatformhosts.h"

namespace videohosts {

QString youtube() { return QStringLiteral("youtube.com"); }
QString youtubeShort() { return QStringLiteral("youtu.be"); }
QString facebook() { return QStringLiteral("facebook.com"); }
QString facebookVideo() { return QStringLiteral("fb.watch"); }
QString facebookShort() { return QStringLiteral("fb.com"); }
QString instagram() { return QStringLiteral("instagram.com"); }
QString tiktok() { return QStringLiteral("tiktok.com"); }

const QStringList &all()
{
    static const QStringList hosts{youtube(),       youtubeShort(), facebook(), facebookVideo(),
                                   facebookShort(), instagram(),    tiktok()};
    return hosts;
}

bool isHostOrUnder(const QString &host, const QString &domain)
{
    // The dot test keeps a match on a label boundary: "notyoutube.com" ends with "youtube.com" but
    // has "t" before it and is refused. The size test first keeps the index from going below zero.
    return host == domain || (host.size() > domain.size() && host.endsWith(domain)
                              && host.at(host.size() - domain.size() - 1) == QLatin1Char('.'));
}

bool isPlatformHost(const QString &host)
{
    for (const QString &domain : all()) {
        if (isHostOrUnder(host, domain))
            return true;
    }
    return false;
}

bool isYoutubeHost(const QString &host)
{
    return isHostOrUnder(host, youtube()) || isHostOrUnder(host, youtubeShort());
}

bool isYoutubeVideoPage(const QString &host, const QString &path, bool playlists)
{
    // A bare "/" has size 1 and names no video.
    if (isHostOrUnder(host, youtubeShort()))
        return path.size() > 1;
    if (isHostOrUnder(host, youtube()))
        return path.startsWith(QLatin1String("/watch")) || path.startsWith(QLatin1String("/shorts"))
            || (playlists && path.startsWith(QLatin1String("/playlist")));
    return false;
}

} // namespace videohosts
