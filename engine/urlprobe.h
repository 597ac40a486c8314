#pragma once
// Asks a server what a link is about to deliver before a download is split into ranges:
// size, range support, where redirects end, the proposed file name, a validator and the
// content type. Runs on probe threads; touches nothing but the abort flag it is given.

#include <QMetaType>
#include <QString>

#include <atomic>

// What a probe learned. The defaults stand for "nothing known": size unknown, ranges assumed.
struct ProbeResult {
    qint64 totalBytes = -1;      // -1 unknown
    bool supportsRanges = true;  // true unless the server says otherwise
    QString effectiveUrl;        // the URL after all redirects of the successful request
    QString fileName;            // from Content-Disposition, without any folder part
    QString validator;           // the strong ETag, else the Last-Modified text, else the weak ETag
    QString lastModified;        // the Last-Modified text (kept beside an ETag validator too)
    QString contentType;         // the Content-Type value
};
Q_DECLARE_METATYPE(ProbeResult)

// Probes `url` with at most three small requests (HEAD, a one-byte ranged GET, then a
// one-byte range request when the size is still unknown) and never fails: whatever goes
// wrong, the result keeps its defaults or what was learned so far.
//
// Redirects are followed here, at most kMaxRedirects per request, only to http or https and
// never from https down to http. The cookie text and the custom headers of `headersJson`
// are sent only to requests on the origin (scheme, host, port) of `originUrl` (empty: of
// `url` itself); User-Agent and Referer go everywhere.
//
// `abortFlag` and `cancelFlag` (each may be null) are read with acquire order; once either
// is true the running request, or the wait before asking a busy server again, ends at its
// next progress callback (or within 50 ms) and no further request is made. The engine
// passes its shutdown flag and the flag a stop of the task raises.
//
// Thread-safe; libcurl's global state must have been initialised.
ProbeResult probeUrl(const QString &url, const QString &cookies, const QString &headersJson,
                     const std::atomic<bool> *abortFlag = nullptr, const QString &originUrl = QString(),
                     const std::atomic<bool> *cancelFlag = nullptr);

// The time limit of each probe request, redirects included (8000 ms; 0 or less restores it).
// Tests that show an abort set a limit no test would sit out.
void setProbeRequestTimeoutMs(qint64 ms);

// The file name a Content-Disposition value proposes (the text after "Content-Disposition:"),
// or an empty text; the one decision for every road that reads the header (the probe's
// answer, the request headers a browser hands over). Parameters are split on ";" outside
// quotes; "filename*" (charset'lang'percent-encoded, UTF-8 or ISO-8859-1) wins over
// "filename", whose double or single quotes are removed, whose \" and \\ pairs are
// unescaped and which is then percent-decoded once (decodePercentEncodedName). Any folder
// part ("/" or "\", also an encoded one) is dropped.
QString fileNameFromContentDisposition(const QString &value);

// Decodes the percent-encoded parts of a name once: each run of valid "%XX" sequences whose
// bytes are UTF-8 without control characters becomes those characters; any other "%" (a
// literal percent sign, an invalid or incomplete sequence, bytes that are not UTF-8 or that
// would give a control character) stays as it is.
QString decodePercentEncodedName(const QString &text);
