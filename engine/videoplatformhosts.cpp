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

} // namespace videohosts
