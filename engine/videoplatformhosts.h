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

} // namespace videohosts
