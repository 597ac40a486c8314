#pragma once
// Request headers and redirect policy shared by the URL probe and the segment workers.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

// User agent sent when the task's headers name none.
extern const char kDefaultUA[];

// Redirects are followed by hand (automatic following stays off) so that the task's cookies
// and custom headers reach only the origin they came with.
constexpr int kMaxRedirects = 10;

// Puts the task's cookie text and header JSON on `handle` and returns the header list it
// installed as CURLOPT_HTTPHEADER (null when none); the caller frees it after the transfer.
// With `credentials` false (the request goes to another origin than the task's own link)
// the cookie text and the custom headers are left out; User-Agent and Referer still apply.
curl_slist *applyForwardedHeaders(CURL *handle, const QString &cookies, const QString &headersJson,
                                  bool credentials = true);

// Scheme, host and port are equal (a missing port counts as the scheme's default).
bool sameOrigin(const QUrl &a, const QUrl &b);

// Whether a redirect may be followed: only to http or https, and never from https to http.
bool redirectAllowed(const QUrl &from, const QUrl &to);

// Seconds to wait from a Retry-After value (delta-seconds or an HTTP date, a past date
// giving 0); -1 when it is empty or unreadable.
qint64 retryAfterSeconds(const QByteArray &value);

// The longest wait a server's Retry-After may impose on one request (a longer one is cut to it).
constexpr qint64 kLongestRetryAfterMs = 30000;
