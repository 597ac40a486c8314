#pragma once
// The hosts of the supported video platforms, in lower case, kept in one place: the engine's
// video-link predicates and the extractor runner's host test are both built from them.

#include <QString>
#include <QStringList>

namespace videohosts {

QString youtube();       // the YouTube domain
QString youtubeShort();  // its short-link domain
QString facebook();      // the Facebook domain
QString facebookVideo(); // its short video-link domain
QString facebookShort(); // its short domain
QString instagram();
QString tiktok();

// The seven above, in that order.
const QStringList &all();

// `host` (lower case) is `domain` or lies under it ("m.youtube.com" under "youtube.com").
bool isHostOrUnder(const QString &host, const QString &domain);
// The host (lower case) is one of the seven or lies under one.
bool isPlatformHost(const QString &host);
// The host (lower case) is the YouTube domain or its short-link domain, or lies under one.
bool isYoutubeHost(const QString &host);
// A YouTube page of one video: the short-link host with a path beyond "/", the main host
// with a "/watch" or "/shorts" path (and "/playlist" when `playlists`); false for any other
// host.
bool isYoutubeVideoPage(const QString &host, const QString &path, bool playlists);

} // namespace videohosts
