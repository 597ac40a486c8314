#pragma once
// Pages of the video platforms: which links the intake stores as video page tasks (resolved
// into stream links when they start), and the video id a download-history row carries.

#include <QString>

namespace orchestration {

// `host` equals `domain` or ends with "." followed by it (letter case significant).
bool hostMatchesDomain(const QString &host, const QString &domain);

// The host (lower-cased first) belongs to one of the video platforms' page, short-link or
// stream hosts.
bool isVideoPlatformHost(const QString &host);

// A download is a video page when its link's host is a video platform's, or its headers carry
// a chosen quality ("__dm_quality"), and in both cases its page (`pageUrl`: the headers'
// "__dm_page_url", else the link) is a video page of one of the platforms.
bool isVideoPageDownload(const QString &link, const QString &pageUrl, const QString &quality);

// The video id of a finished download's link for its history row: the short link's path, the
// watch page's "v", the last segment of an embed or "/v/" link, the video site's path; empty
// for anything else.
QString historyVideoId(const QString &url);

} // namespace orchestration
