#include "urlprobe.h"

#include "httpheaders.h"

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QList>
#include <QStringDecoder>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>

namespace {

constexpr qint64 kConnectTimeoutMs = 5000;
constexpr qint64 kRequestTimeoutMs = 8000; // per request, redirects included
std::atomic<qint64> requestTimeoutMs{kRequestTimeoutMs};
// A one-byte request answered with a longer body comes from a server that ignored the
// range; the headers are all the probe needs, so the body is cut off after this much.
constexpr qint64 kMaxProbeBody = 64 * 1024;
// How often one probe request is asked again after a busy answer with Retry-After.
constexpr int kMaxBusyRetries = 3;

enum class RequestKind {
    Head,      // HEAD
    RangedGet, // GET with a "Range: bytes=0-0" header line
    RangeOnly, // libcurl's range option "0-0"
};

// State of one request chain (one request and the redirects it follows).
struct ChainContext {
    QByteArray headers; // header lines of the latest response
    qint64 bodyBytes = 0;
    bool bodyCut = false;
};

// The flags that end a probe: the engine's shutdown, and the stop of the task it serves.
struct AbortFlags {
    const std::atomic<bool> *shutdown = nullptr;
    const std::atomic<bool> *cancel = nullptr;
};

bool aborted(const AbortFlags *flags)
{
    return flags
        && ((flags->shutdown && flags->shutdown->load(std::memory_order_acquire))
            || (flags->cancel && flags->cancel->load(std::memory_order_acquire)));
}

// A URL as it may appear in the log: no user info, query or fragment.
QString loggableUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

size_t headerCallback(char *data, size_t size, size_t count, void *user)
{
    auto *ctx = static_cast<ChainContext *>(user);
    const size_t n = size * count;
    // A status line starts a new response (an interim one or the next of a chain): only the
    // headers of the response that is finally read count.
    if (n >= 5 && qstrncmp(data, "HTTP/", 5) == 0)
        ctx->headers.clear();
    ctx->headers.append(data, qsizetype(n));
    return n;
}

size_t bodyCallback(char *, size_t size, size_t count, void *user)
{
    auto *ctx = static_cast<ChainContext *>(user);
    const size_t n = size * count;
    ctx->bodyBytes += qint64(n);
    if (ctx->bodyBytes > kMaxProbeBody) {
        ctx->bodyCut = true;
        return 0;
    }
    return n;
}

int transferInfoCallback(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return aborted(static_cast<const AbortFlags *>(user)) ? 1 : 0;
}

struct ChainResult {
    bool completed = false; // a final (non-redirect) response was read
    long responseCode = 0;
    QString effectiveUrl;
};

// Runs one request and follows its redirects by hand. Each hop gets a fresh set of options,
// so the cookie text and custom headers reach only hops on `origin`. The whole chain shares
// one time budget.
ChainResult runChain(CURL *handle, const QString &startUrl, RequestKind kind, const QUrl &origin,
                     const QString &cookies, const QString &headersJson, const AbortFlags *abortFlag,
                     ChainContext &ctx)
{
    ChainResult result;
    QElapsedTimer clock;
    clock.start();
    QString hop = startUrl;
    int redirects = 0;

    for (;;) {
        if (aborted(abortFlag))
            return result;
        const qint64 remaining = requestTimeoutMs.load(std::memory_order_relaxed) - clock.elapsed();
        if (remaining <= 0)
            return result;

        ctx = ChainContext();
        const QUrl hopUrl(hop);
        const QByteArray hopBytes = hop.toUtf8();

        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_URL, hopBytes.constData());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, headerCallback);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &ctx);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, bodyCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &ctx);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(qMin(kConnectTimeoutMs, remaining)));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(remaining));
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, transferInfoCallback);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<AbortFlags *>(abortFlag));

        curl_slist *headerList =
            applyForwardedHeaders(handle, cookies, headersJson, sameOrigin(hopUrl, origin));
        switch (kind) {
        case RequestKind::Head:
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
            break;
        case RequestKind::RangedGet:
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
            if (curl_slist *grown = curl_slist_append(headerList, "Range: bytes=0-0"))
                headerList = grown;
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
            break;
        case RequestKind::RangeOnly:
            curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
            break;
        }

        const CURLcode code = curl_easy_perform(handle);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
        curl_slist_free_all(headerList);

        if (aborted(abortFlag))
            return result;
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && ctx.bodyCut))
            return result;

        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        char *location = nullptr;
        if (status >= 300 && status < 400 && curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK
            && location) {
            const QString next = QString::fromUtf8(location);
            const QUrl nextUrl(next);
            if (!redirectAllowed(hopUrl, nextUrl)) {
                qWarning().noquote() << "[DownloadEngine] Probe refused a redirect from" << loggableUrl(hopUrl)
                                     << "to" << loggableUrl(nextUrl);
                return result;
            }
            if (++redirects > kMaxRedirects) {
                qWarning().noquote() << "[DownloadEngine] Probe stopped after" << kMaxRedirects
                                     << "redirects from" << loggableUrl(QUrl(startUrl));
                return result;
            }
            hop = next;
            continue;
        }

        result.completed = true;
        result.responseCode = status;
        char *effective = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            result.effectiveUrl = QString::fromUtf8(effective);
        else
            result.effectiveUrl = hop;
        return result;
    }
}

// Sleeps `ms` unless the abort flag rises first; false when it did.
bool waitUnlessAborted(qint64 ms, const AbortFlags *abortFlag)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (aborted(abortFlag))
            return false;
        QThread::msleep(ulong(std::clamp<qint64>(ms - clock.elapsed(), 1, 50)));
    }
    return !aborted(abortFlag);
}

// The Retry-After of a busy answer (503, 429) in milliseconds, at most the transfer's
// longest wait; -1 for another answer or one without a readable Retry-After.
qint64 busyWaitMs(const ChainResult &chain, const QByteArray &headers)
{
    if (!chain.completed || (chain.responseCode != 503 && chain.responseCode != 429))
        return -1;
    for (const QByteArray &line : headers.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "retry-after")
            continue;
        const qint64 seconds = retryAfterSeconds(line.mid(colon + 1));
        return seconds < 0 ? -1 : std::min<qint64>(seconds * 1000, kLongestRetryAfterMs);
    }
    return -1;
}

// runChain, asked again after the wait a busy server names in Retry-After (a few times at
// most), so that a busy moment does not decide the size and the ranges.
ChainResult runPatientChain(CURL *handle, const QString &startUrl, RequestKind kind, const QUrl &origin,
                            const QString &cookies, const QString &headersJson, const AbortFlags *abortFlag,
                            ChainContext &ctx)
{
    for (int attempt = 0;; ++attempt) {
        ChainResult chain = runChain(handle, startUrl, kind, origin, cookies, headersJson, abortFlag, ctx);
        const qint64 wait = busyWaitMs(chain, ctx.headers);
        if (wait < 0 || attempt >= kMaxBusyRetries)
            return chain;
        qInfo().noquote() << "[DownloadEngine] Probe of" << loggableUrl(QUrl(startUrl)) << "got HTTP"
                          << chain.responseCode << "\u2014 asking again in" << wait << "ms";
        if (!waitUnlessAborted(wait, abortFlag))
            return chain;
    }
}

bool startsWithCi(const QString &line, const QLatin1String &prefix)
{
    return line.startsWith(prefix, Qt::CaseInsensitive);
}

// "Content-Range: bytes a-b/N": sets the size and range support when N is a positive number.
void applyContentRange(const QString &line, ProbeResult &result)
{
    const qsizetype slash = line.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return;
    bool ok = false;
    const qint64 total = line.mid(slash + 1).trimmed().toLongLong(&ok, 10);
    if (ok && total > 0) {
        result.totalBytes = total;
        result.supportsRanges = true;
    }
}

QStringList headerLines(const QByteArray &headers)
{
    QStringList lines;
    for (const QByteArray &piece : headers.split('\n'))
        lines << QString::fromUtf8(piece).trimmed();
    return lines;
}

void parseHeaders(const QByteArray &headers, ProbeResult &result)
{
    QString etag;
    QString weakEtag;
    QString lastModified;
    for (const QString &line : headerLines(headers)) {
        if (startsWithCi(line, QLatin1String("Accept-Ranges:")))
            result.supportsRanges = !line.contains(QLatin1String("none"), Qt::CaseInsensitive);
        if (startsWithCi(line, QLatin1String("Content-Range:")))
            applyContentRange(line, result);
        if (startsWithCi(line, QLatin1String("ETag:"))) {
            const QString value = line.mid(5).trimmed();
            if (!value.startsWith(QLatin1String("W/"), Qt::CaseInsensitive))
                etag = value;
            else
                weakEtag = value;
        }
        if (startsWithCi(line, QLatin1String("Last-Modified:")))
            lastModified = line.mid(14).trimmed();
        if (startsWithCi(line, QLatin1String("Content-Type:")))
            result.contentType = line.mid(13).trimmed();
        if (startsWithCi(line, QLatin1String("Content-Disposition:"))) {
            const QString name = fileNameFromContentDisposition(line.mid(20));
            if (!name.isEmpty())
                result.fileName = name;
        }
    }
    // A weak tag cannot ask for a range (If-Range), but it still tells one version of the
    // file from another: it is kept when there is nothing better.
    result.lastModified = lastModified;
    if (!etag.isEmpty())
        result.validator = etag;
    else if (!lastModified.isEmpty())
        result.validator = lastModified;
    else
        result.validator = weakEtag;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Turns \" into " and \\ into \; other backslashes stay.
QString unescapeQuotedPairs(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()
            && (text.at(i + 1) == QLatin1Char('"') || text.at(i + 1) == QLatin1Char('\\'))) {
            out += text.at(++i);
            continue;
        }
        out += c;
    }
    return out;
}

QString unquote(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

// charset'language'percent-encoded
QString decodeExtendedValue(const QString &raw)
{
    const QString value = unquote(raw);
    QString charset;
    QString encoded = value;
    const qsizetype first = value.indexOf(QLatin1Char('\''));
    const qsizetype second = first >= 0 ? value.indexOf(QLatin1Char('\''), first + 1) : -1;
    if (second >= 0) {
        charset = value.left(first).trimmed();
        encoded = value.mid(second + 1);
    }
    if (charset.compare(QLatin1String("ISO-8859-1"), Qt::CaseInsensitive) == 0) {
        // Latin-1 bytes are the first 256 code points; only valid sequences are decoded, and
        // never into a control character.
        QString out;
        for (qsizetype i = 0; i < encoded.size(); ++i) {
            if (i + 2 < encoded.size() && encoded.at(i) == QLatin1Char('%') && isHexDigit(encoded.at(i + 1))
                && isHexDigit(encoded.at(i + 2))) {
                const char32_t byte = QStringView(encoded).mid(i + 1, 2).toUInt(nullptr, 16);
                if (!isControl(byte)) {
                    out += QChar(char16_t(byte));
                    i += 2;
                    continue;
                }
            }
            out += encoded.at(i);
        }
        return out;
    }
    return decodePercentEncodedName(encoded);
}

// Splits a header value at ";" outside double quotes (a backslash inside quotes escapes
// the next character).
QStringList splitParameters(const QString &value)
{
    QStringList parts;
    QString current;
    bool inQuotes = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (inQuotes) {
            current += c;
            if (c == QLatin1Char('\\') && i + 1 < value.size())
                current += value.at(++i);
            else if (c == QLatin1Char('"'))
                inQuotes = false;
            continue;
        }
        if (c == QLatin1Char(';')) {
            parts << current;
            current.clear();
            continue;
        }
        if (c == QLatin1Char('"'))
            inQuotes = true;
        current += c;
    }
    parts << current;
    return parts;
}

} // namespace

QString decodePercentEncodedName(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // A run of valid sequences is decoded as a whole: a character may span several bytes.
        QByteArray bytes;
        qsizetype end = i;
        while (end + 2 < text.size() && text.at(end) == QLatin1Char('%') && isHexDigit(text.at(end + 1))
               && isHexDigit(text.at(end + 2))) {
            bytes += char(QStringView(text).mid(end + 1, 2).toUInt(nullptr, 16));
            end += 3;
        }
        if (bytes.isEmpty()) {
            out += text.at(i++);
            continue;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(bytes);
        bool usable = !utf8.hasError();
        for (qsizetype k = 0; usable && k < decoded.size(); ++k)
            usable = !isControl(decoded.at(k).unicode());
        out += usable ? decoded : text.mid(i, end - i);
        i = end;
    }
    return out;
}

QString fileNameFromContentDisposition(const QString &value)
{
    bool haveExtended = false;
    bool havePlain = false;
    QString extended;
    QString plain;
    for (const QString &part : splitParameters(value)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = part.left(eq).trimmed().toLower();
        const QString raw = part.mid(eq + 1).trimmed();
        if (name == QLatin1String("filename*") && !haveExtended) {
            haveExtended = true;
            extended = decodeExtendedValue(raw).trimmed();
        } else if (name == QLatin1String("filename") && !havePlain) {
            havePlain = true;
            plain = unescapeQuotedPairs(unquote(raw)).trimmed();
            // Some servers quote with single quotes.
            if (plain.size() >= 2 && plain.startsWith(QLatin1Char('\'')) && plain.endsWith(QLatin1Char('\'')))
                plain = plain.mid(1, plain.size() - 2);
            // Servers and pages percent-encode the plain form too ("50%25off.zip"): it is
            // decoded once, where it holds valid sequences, like every other part of a name.
            plain = decodePercentEncodedName(plain);
        }
    }
    QString name = extended.isEmpty() ? plain : extended;
    // The folder part goes after decoding: an encoded "/" names a folder too.
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    return name;
}

void setProbeRequestTimeoutMs(qint64 ms)
{
    requestTimeoutMs.store(ms > 0 ? ms : kRequestTimeoutMs, std::memory_order_relaxed);
}

ProbeResult probeUrl(const QString &url, const QString &cookies, const QString &headersJson,
                     const std::atomic<bool> *shutdownFlag, const QString &originUrl,
                     const std::atomic<bool> *cancelFlag)
{
    const AbortFlags flags{shutdownFlag, cancelFlag};
    const AbortFlags *abortFlag = &flags;
    ProbeResult result;
    if (aborted(abortFlag))
        return result;
    const QUrl origin(originUrl.isEmpty() ? url : originUrl);

    CURL *handle = curl_easy_init();
    if (!handle)
        return result;

    ChainContext ctx;
    auto succeeded = [](const ChainResult &r) { return r.completed && r.responseCode >= 200 && r.responseCode <= 299; };
    ChainResult chain = runPatientChain(handle, url, RequestKind::Head, origin, cookies, headersJson, abortFlag, ctx);
    if (!succeeded(chain) && !aborted(abortFlag))
        chain = runPatientChain(handle, url, RequestKind::RangedGet, origin, cookies, headersJson, abortFlag, ctx);
    if (succeeded(chain) && !aborted(abortFlag)) {
        // A 206 carries the length of the part, not of the resource: its size comes only
        // from the Content-Range total.
        curl_off_t length = -1;
        if (chain.responseCode != 206
            && curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            result.totalBytes = qint64(length);
        result.effectiveUrl = chain.effectiveUrl;
        parseHeaders(ctx.headers, result);
    }
    curl_easy_cleanup(handle);

    if (result.totalBytes < 1 && !aborted(abortFlag)) {
        if (CURL *sizeHandle = curl_easy_init()) {
            const QString target = result.effectiveUrl.isEmpty() ? url : result.effectiveUrl;
            const ChainResult sizeChain = runPatientChain(sizeHandle, target, RequestKind::RangeOnly, origin, cookies,
                                                          headersJson, abortFlag, ctx);
            if (sizeChain.completed && !aborted(abortFlag)) {
                for (const QString &line : headerLines(ctx.headers)) {
                    if (startsWithCi(line, QLatin1String("Content-Range:")))
                        applyContentRange(line, result);
                }
            }
            curl_easy_cleanup(sizeHandle);
        }
    }

    qDebug().noquote() << "[DownloadEngine] Probe of" << loggableUrl(QUrl(url)) << "size" << result.totalBytes
                       << "ranges" << result.supportsRanges;
    return result;
}
