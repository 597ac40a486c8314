/*
 * Decodes what local clients send and decides what should follow, without touching sockets or
 * windows. ConnectionReader gathers bytes until they form one HTTP request or a batch of JSON
 * lines; routeHttpRequest() and processLineBatch() then turn these into a decision or a list of
 * actions for the caller to carry out. Both use decodeIntercept(), so a download link meets the
 * same rules on either path. HTTP requests must also pass the Host and Origin tests, whose result
 * decides the CORS header that buildHttpResponse() writes. State is kept only in the reader, one
 * per connection, and in the shared rate limiter.
 */
#include "interceptprotocol.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cmath>

// The per-request debug lines of the trust test. Debug lines never reach the log file; with
// their own category they are not even formatted unless switched on
// (QT_LOGGING_RULES="tovaro.intercept.debug=true").
Q_LOGGING_CATEGORY(lcIntercept, "tovaro.intercept", QtInfoMsg)

namespace intercept {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result points into the caller's bytes, which must outlive it.
QByteArrayView trimmedView(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// A link holding, raw (not percent-encoded), anything a reader cannot see or that ends it
// early is no usable link: a control character of either range (U+0000 to U+001F, U+007F to
// U+009F), a space of any kind (U+0020, the no-break spaces, U+2000 to U+200A, …), a line or
// paragraph separator, a format character (bidirectional and zero-width controls, U+FEFF,
// the soft hyphen) or half of a surrogate pair.
bool hasRawControlOrSpace(const QString &link)
{
    const qsizetype n = link.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = link.at(i);
        char32_t codePoint = c.unicode();
        // A valid pair is judged as one code point and both halves are skipped: D83D DE00 is
        // looked up as U+1F600. A half without its partner falls through to the next test and is
        // refused.
        if (c.isHighSurrogate() && i + 1 < n && link.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, link.at(i + 1));
            ++i;
        } else if (c.isSurrogate()) {
            return true;
        }
        if (codePoint <= 0x20)
            return true;
        switch (QChar::category(codePoint)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            break;
        }
    }
    return false;
}

bool isControlByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

QString originForLog(QByteArrayView origin)
{
    return QString::fromUtf8(origin.data(), origin.size());
}

// Optional sign and decimal digits: a number, even when it is too long to parse.
bool looksLikeInteger(QByteArrayView text)
{
    // A sign alone is no number: "-" gives false, while "-5" and a run of 30 digits give true.
    qsizetype i = (text.startsWith('-') || text.startsWith('+')) ? 1 : 0;
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

const char kChromePrefix[] = "chrome-extension://";
const char kUnsupportedUrl[] = R"({"ok":false,"error":"unsupported url"})";
const char kEdgePrefix[] = "extension://";

bool isChromiumOrigin(QByteArrayView origin)
{
    return origin.startsWith(kChromePrefix) || origin.startsWith(kEdgePrefix);
}

QByteArray jsonAnswer(const char *text)
{
    return QByteArray(text);
}

} // namespace

// ---- Decoding ---------------------------------------------------------------------------

bool isHttpUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The limit counts UTF-16 units after trimming, so 8192 passes and 8193 does not.
    if (trimmed.isEmpty() || trimmed.size() > 8192)
        return false;
    return trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

bool isUsableHttpLink(const QString &link)
{
    // The second test sees the untrimmed link, so a link with a space in front passes isHttpUrl()
    // and is still refused here.
    return isHttpUrl(link) && !hasRawControlOrSpace(link);
}

QString interceptFileName(const QJsonObject &message)
{
    const QString filename = message.value(QLatin1String("filename")).toString();
    const QFileInfo info(filename);
    // A filename such as ".mp4" has a suffix but no base name. Only then is a name built from the
    // title: with the title "A/B: c" the result is "A_B_ c.mp4", and with a blank title
    // "video.mp4".
    if (!info.completeBaseName().trimmed().isEmpty())
        return filename;
    static const QString invalidFileNameChars = QStringLiteral("\\/:*?\"<>|");
    QString name = message.value(QLatin1String("title")).toString().trimmed();
    for (QChar c : invalidFileNameChars)
        name.replace(c, QLatin1Char('_'));
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("video");
    const QString suffix = info.suffix();
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

QString interceptHeadersJson(const QJsonObject &message)
{
    const QJsonValue given = message.value(QLatin1String("headers"));
    QJsonObject headers = given.isObject() ? given.toObject() : QJsonObject();
    QString page = message.value(QLatin1String("pageUrl")).toString();
    if (page.isEmpty())
        page = message.value(QLatin1String("referer")).toString();
    // insert() replaces, so these values win over a header of the same name sent by the client.
    if (!page.isEmpty())
        headers.insert(QLatin1String("__dm_page_url"), page);
    const QString quality = message.value(QLatin1String("quality")).toString();
    if (!quality.isEmpty())
        headers.insert(QLatin1String("__dm_quality"), quality);
    // No headers give an empty string, not "{}".
    if (headers.isEmpty())
        return {};
    return QString::fromUtf8(QJsonDocument(headers).toJson(QJsonDocument::Compact));
}

// Fills the output even when it returns false, so callers must go by the return value and not by
// the values. The link is stored as sent, untrimmed.
bool decodeIntercept(const QJsonObject &message, InterceptValues *values)
{
    InterceptValues v;
    v.url = message.value(QLatin1String("url")).toString();
    v.audioUrl = message.value(QLatin1String("audioUrl")).toString();
    v.cookies = message.value(QLatin1String("cookies")).toString();
    v.mediaType = message.value(QLatin1String("mediaType")).toString();
    const QJsonValue size = message.value(QLatin1String("size"));
    // A size sent as text is not a JSON number and leaves the hint at its default.
    if (size.isDouble()) {
        // Truncated toward zero; a number no 64-bit size can hold counts as unknown.
        const double number = std::trunc(size.toDouble());
        // The bound lies just below 2^63 (about 9.22e18), because converting a larger double to a
        // 64-bit integer is undefined.
        v.sizeHint = (std::isfinite(number) && std::fabs(number) < 9.2e18) ? qlonglong(number) : -1;
    }
    v.filename = interceptFileName(message);
    v.headersJson = interceptHeadersJson(message);
    // The audio link is optional, and an empty one passes. The main link must be http, https or
    // magnet; the magnet scheme needs its own raw-character test because it does not go through
    // isUsableHttpLink().
    const bool accepted = !hasRawControlOrSpace(v.audioUrl)
        && (isUsableHttpLink(v.url)
            || (!hasRawControlOrSpace(v.url) && v.url.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)));
    if (values)
        *values = std::move(v);
    return accepted;
}

// ---- Trust -----------------------------------------------------------------------------

bool isLoopbackHost(QByteArrayView hostText)
{
    // The views below point into this copy, so it must stay unchanged until the final comparison.
    const QByteArray host = trimmedView(hostText).toByteArray().toLower();
    QByteArrayView name;
    QByteArrayView rest;
    // An IPv6 address holds colons itself, so its port starts after the bracket: "[::1]:8080"
    // splits into "[::1]" and ":8080". Unbracketed "::1" is cut at its first colon, leaves an
    // empty name and is refused.
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return false;
        name = QByteArrayView(host).first(close + 1);
        rest = QByteArrayView(host).sliced(close + 1);
    } else {
        const qsizetype colon = host.indexOf(':');
        name = colon < 0 ? QByteArrayView(host) : QByteArrayView(host).first(colon);
        rest = colon < 0 ? QByteArrayView() : QByteArrayView(host).sliced(colon);
    }
    if (!rest.isEmpty()) {
        // What follows the name must be a colon and one to five digits; "localhost:" with no
        // digits is refused. The port's value is not checked against any range.
        if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':')
            return false;
        for (char c : rest.sliced(1))
            if (c < '0' || c > '9')
                return false;
    }
    return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

QString chromiumExtensionId(QByteArrayView originText)
{
    const QByteArrayView origin = trimmedView(originText);
    if (!isChromiumOrigin(origin))
        return {};
    const qsizetype start = origin.indexOf("://") + 3;
    qsizetype end = origin.indexOf('/', start);
    if (end < 0)
        end = origin.size();
    const QByteArrayView id = origin.sliced(start, end - start);
    return QString::fromUtf8(id.data(), id.size());
}

// Decides by the Origin header alone; routeHttpRequest() adds the Host test. Chromium extensions
// must match one of two known IDs exactly, and whatever no branch recognises is refused at the
// end.
bool isTrustedOrigin(QByteArrayView originText)
{
    const QByteArrayView origin = trimmedView(originText);
    qCDebug(lcIntercept).noquote() << "[InterceptServer] Checking origin:" << originForLog(origin);
    if (origin.isEmpty()) {
        qWarning() << "[InterceptServer] Rejected: Empty origin";
        return false;
    }
    if (origin == "null") {
        qWarning() << "[InterceptServer] Rejected: null origin";
        return false;
    }
    if (isChromiumOrigin(origin)) {
        const QString id = chromiumExtensionId(origin);
        if (id == QLatin1String(kStoreExtensionId) || id == QLatin1String(kUnpackedExtensionId)) {
            qCDebug(lcIntercept).noquote() << "[InterceptServer] Chrome extension trusted, ID:" << id;
            return true;
        }
        qWarning().noquote() << "[InterceptServer] Rejected: untrusted extension ID:" << id;
        return false;
    }
    // Web origins are never trusted, whatever their host: any page served on this machine
    // would pass as localhost.
    if (origin.startsWith("moz-extension://")) {
        qCDebug(lcIntercept) << "[InterceptServer] Trusted: Firefox (moz-extension) origin";
        return true;
    }
    if (origin.startsWith("safari-web-extension://")) {
        qCDebug(lcIntercept) << "[InterceptServer] Trusted: Safari (safari-web-extension) origin";
        return true;
    }
    qWarning() << "[InterceptServer] Rejected: Untrusted origin";
    return false;
}

// ---- Answers ---------------------------------------------------------------------------

QByteArray buildHttpResponse(int status, const QByteArray &body, const QByteArray &contentType,
                             const QByteArray &allowOrigin)
{
    // Stays in place for every status not listed below, so a new status code needs its own case.
    const char *statusLine = "500 Server Error";
    switch (status) {
    case 200: statusLine = "200 OK"; break;
    case 204: statusLine = "204 No Content"; break;
    case 400: statusLine = "400 Bad Request"; break;
    case 403: statusLine = "403 Forbidden"; break;
    case 503: statusLine = "503 Service Unavailable"; break;
    default: break;
    }
    QByteArray out;
    out.reserve(256 + allowOrigin.size() + body.size());
    out += "HTTP/1.1 ";
    out += statusLine;
    out += "\r\n";
    // With no allowed origin the header is left out, and a browser then keeps the reply from the
    // calling page. Vary goes with every reply except the "*" one, since the others depend on who
    // asked.
    if (allowOrigin.isEmpty()) {
        out += "Vary: Origin\r\n";
    } else if (allowOrigin == "*") {
        out += "Access-Control-Allow-Origin: *\r\n";
    } else {
        // A CR or LF copied from the request would end this header line and begin another, so such
        // a value is replaced by "null".
        const bool control = std::any_of(allowOrigin.cbegin(), allowOrigin.cend(), isControlByte);
        out += "Access-Control-Allow-Origin: ";
        out += control ? QByteArray("null") : allowOrigin;
        out += "\r\nVary: Origin\r\n";
    }
    out += "Access-Control-Allow-Headers: Content-Type\r\n"
           "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
           "Content-Type: ";
    out += contentType;
    out += "\r\nContent-Length: ";
    // Counts bytes, not characters, as HTTP requires; the body is already encoded.
    out += QByteArray::number(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

QByteArray pingBody(const QString &version, const QString &build)
{
    QJsonObject ping;
    // QJsonObject sorts its keys, so the order of these calls does not affect the output.
    ping.insert(QLatin1String("build"), build);
    ping.insert(QLatin1String("status"), QLatin1String("ok"));
    ping.insert(QLatin1String("version"), version);
    ping.insert(QLatin1String("version_label"), version);
    return QJsonDocument(ping).toJson(QJsonDocument::Compact);
}

QByteArray lineAckOk()
{
    return QByteArrayLiteral("{\"ok\":true}\n");
}

QByteArray lineAckRefused()
{
    return QByteArrayLiteral("{\"ok\":false,\"error\":\"unsupported url\"}\n");
}

// ---- Reader ----------------------------------------------------------------------------

ConnectionReader::Result ConnectionReader::feed(QByteArrayView bytes)
{
    // Once a request is complete or the connection is given up, later bytes are ignored. A line
    // batch does not set the flag, so a line connection can go on sending.
    if (m_done)
        return Result::NeedMore;
    m_buffer.append(bytes.data(), bytes.size());
    return examine();
}

ConnectionReader::Result ConnectionReader::examine()
{
    if (m_done)
        return Result::NeedMore;
    // The cap covers everything held at once, so for HTTP the head and the body share it.
    if (m_buffer.size() > kMaxBufferedBytes) {
        m_done = true;
        return Result::Abort;
    }
    if (m_buffer.isEmpty())
        return Result::NeedMore;
    if (m_form == Form::Undecided) {
        // A method token is 1 to 16 capital letters and a space. The form is chosen once, by
        // the first bytes that decide it.
        const qsizetype limit = qMin<qsizetype>(m_buffer.size(), 17);
        qsizetype i = 0;
        while (i < limit && m_buffer[i] >= 'A' && m_buffer[i] <= 'Z')
            ++i;
        // Tested before the "all capitals so far" case, because with exactly 17 bytes both hold.
        // "{" decides for lines at once, "GET" has to wait, and "GET " decides for HTTP.
        if (i == 17)
            m_form = Form::Line;
        else if (i == m_buffer.size())
            return Result::NeedMore; // capital letters so far: either form
        else
            m_form = (m_buffer[i] == ' ' && i >= 1) ? Form::Http : Form::Line;
    }
    return m_form == Form::Http ? examineHttp() : examineLine();
}

ConnectionReader::Result ConnectionReader::examineHttp()
{
    if (m_headEnd < 0) {
        // Goes back three bytes because the four-byte end mark may be split between two reads: if
        // 50 bytes ended in CR LF CR, the search resumes at 47 and finds it when the LF arrives.
        const qsizetype from = qMax<qsizetype>(0, m_scanned - 3);
        m_headEnd = m_buffer.indexOf("\r\n\r\n", from);
        if (m_headEnd < 0) {
            m_scanned = m_buffer.size();
            return Result::NeedMore;
        }
        const QByteArray head = m_buffer.left(m_headEnd);
        bool lengthTooLarge = false;
        qint64 contentLength = 0;
        for (const QByteArray &rawLine : head.split('\n')) {
            const QByteArray line = rawLine.trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips the request line, which normally has no colon, and lines with an empty name.
            // When a header is repeated, the last one counts.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "host") {
                m_request.host = value;
            } else if (name == "origin") {
                m_request.origin = value;
            } else if (name == "content-length") {
                // Not a number reads as 0. A negative number, or one too large to parse,
                // counts as more than the cap.
                bool ok = false;
                const qlonglong parsed = value.toLongLong(&ok);
                if (ok) {
                    // "-5" parses but sets the flag, and a run of 30 digits fails to parse but
                    // looks like an integer, so both end in Abort. "abc" is neither and means no
                    // body.
                    lengthTooLarge = parsed < 0;
                    contentLength = lengthTooLarge ? 0 : parsed;
                } else {
                    lengthTooLarge = looksLikeInteger(value);
                    contentLength = 0;
                }
            }
        }
        // Refusing now avoids buffering a body that could not be accepted anyway.
        if (lengthTooLarge || contentLength > kMaxBufferedBytes) {
            m_done = true;
            return Result::Abort;
        }
        m_request.contentLength = contentLength;
        // Splitting the whole head at spaces is enough, since only the first two pieces are used:
        // "GET /ping HTTP/1.1" gives "GET" and "/ping". value() returns an empty array when a
        // piece is absent.
        const QList<QByteArray> tokens = head.split(' ');
        m_request.method = tokens.value(0);
        m_request.path = tokens.value(1);
    }
    // The head is parsed once; later reads come straight here because m_headEnd is set. That
    // offset stays valid because nothing is removed from the buffer before the request is
    // complete.
    const qsizetype bodyStart = m_headEnd + 4;
    if (m_buffer.size() - bodyStart < m_request.contentLength)
        return Result::NeedMore;
    m_request.body = m_buffer.mid(bodyStart, m_request.contentLength);
    // Bytes after the announced body are dropped: one connection carries one request.
    m_buffer.clear();
    m_done = true;
    return Result::HttpRequest;
}

ConnectionReader::Result ConnectionReader::examineLine()
{
    // Earlier bytes are known to hold no newline, so this finds the end of the first line even
    // though the search does not start at 0.
    qsizetype newline = m_buffer.indexOf('\n', m_scanned);
    if (newline < 0) {
        m_scanned = m_buffer.size();
        if (m_buffer.size() > kMaxLineBytes) {
            m_done = true;
            return Result::Abort;
        }
        return Result::NeedMore;
    }
    // The batch must begin with a JSON object.
    qsizetype first = 0;
    while (first < m_buffer.size() && isSpace(m_buffer[first]))
        ++first;
    // Line feeds count as space here, so nothing but blank lines is refused too.
    if (first >= m_buffer.size() || m_buffer[first] != '{') {
        m_done = true;
        return Result::Abort;
    }
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (newline >= 0) {
        if (newline - start > kMaxLineBytes) {
            m_done = true;
            return Result::Abort;
        }
        const QByteArrayView line = trimmedView(QByteArrayView(m_buffer).sliced(start, newline - start));
        if (!line.isEmpty()) {
            // Blank lines do not count towards the limit; one non-blank line too many gives up the
            // whole batch.
            if (lines.size() == kMaxLinesPerBatch) {
                m_done = true;
                return Result::Abort;
            }
            // Copied, because the buffer the view points into is cut below.
            lines.append(line.toByteArray());
        }
        start = newline + 1;
        newline = m_buffer.indexOf('\n', start);
    }
    // Keeps the unfinished last line for the next read: "{a}\n{b}\n{c" yields two lines and leaves
    // "{c". That rest holds no newline, so all of it counts as scanned.
    m_buffer.remove(0, start);
    m_scanned = m_buffer.size();
    if (m_buffer.size() > kMaxLineBytes) {
        m_done = true;
        return Result::Abort;
    }
    m_lines = std::move(lines);
    return Result::LineBatch;
}

// ---- HTTP routes -----------------------------------------------------------------------

HttpDecision routeHttpRequest(const HttpRequest &request, const RouteContext &context)
{
    HttpDecision d;
    const QByteArrayView origin = trimmedView(request.origin);
    // A missing Host header is let through to the origin test; one that names another host makes
    // the request untrusted whatever its origin.
    if (!request.host.isEmpty() && !isLoopbackHost(request.host)) {
        qWarning() << "[InterceptServer] Rejected: non-loopback Host header";
        d.trusted = false;
    } else {
        d.trusted = isTrustedOrigin(origin);
    }
    // A request without an origin is still untrusted, but gets "*" so that its refusal is
    // readable. A refused origin leaves the field empty, and buildHttpResponse() then sends no
    // allow header.
    if (d.trusted)
        d.allowOrigin = origin.toByteArray();
    else if (origin.isEmpty())
        d.allowOrigin = "*";
    if (d.trusted && isChromiumOrigin(origin))
        d.extensionId = chromiumExtensionId(origin);

    const QByteArray &method = request.method;
    const QByteArray &path = request.path;
    const bool getOrPost = method == "GET" || method == "POST";
    const bool bodyPresent = request.contentLength > 0 && !request.body.isEmpty();

    // Returns a copy of the decision, so every other field must be set before this is called.
    auto answer = [&d](int status, QByteArray body) {
        d.status = status;
        d.body = std::move(body);
        return d;
    };

    // Answered before any trust test, because a browser's preflight carries no body to act on; the
    // allow header tells the browser whether to send the real request.
    if (method == "OPTIONS")
        return answer(204, {});
    // Paths are compared whole, so "/ping?x=1" ends up as an unknown route, as does a known path
    // with the wrong method.
    if (getOrPost && path == "/ping")
        return d.trusted ? answer(200, context.pingBody) : answer(403, jsonAnswer(R"({"error":"forbidden origin"})"));
    if (getOrPost && path == "/playlist_state") {
        if (!d.trusted)
            return answer(403, jsonAnswer(R"({"error":"forbidden origin"})"));
        return answer(200, context.playlistWizardOpen ? jsonAnswer(R"({"open":true})") : jsonAnswer(R"({"open":false})"));
    }
    if (method == "GET" && path == "/show") {
        if (!d.trusted)
            return answer(403, jsonAnswer(R"({"error":"forbidden origin"})"));
        d.show = true;
        return answer(200, jsonAnswer(R"({"ok":true})"));
    }
    if (method == "POST" && (path == "/intercept" || path == "/clip" || path == "/extract")) {
        const bool extract = path == "/extract";
        if (!d.trusted) {
            return answer(403, extract ? jsonAnswer(R"({"success":false,"error":"forbidden origin"})")
                                       : jsonAnswer(R"({"error":"forbidden origin"})"));
        }
        if (!bodyPresent) {
            return answer(400, extract ? jsonAnswer(R"({"success":false,"error":"empty post body"})")
                                       : jsonAnswer(R"({"error":"empty post body"})"));
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        const bool isObject = error.error == QJsonParseError::NoError && document.isObject();
        if (path == "/intercept") {
            if (!isObject) {
                return answer(400, QByteArray(R"({"error":"bad json","details":")") + error.errorString().toUtf8()
                                       + QByteArray(R"("})"));
            }
            // The values are decoded apart and moved in only on success, so a refused link leaves
            // the decision without an intercept.
            InterceptValues values;
            if (!decodeIntercept(document.object(), &values))
                return answer(400, jsonAnswer(kUnsupportedUrl));
            d.intercept = std::move(values);
            return answer(200, jsonAnswer(R"({"ok":true})"));
        }
        if (path == "/clip") {
            if (!isObject)
                return answer(400, jsonAnswer(R"({"error":"bad json"})"));
            // Refused as on "/intercept", and then the clip page does not open.
            const QString url = document.object().value(QLatin1String("url")).toString();
            if (!isUsableHttpLink(url))
                return answer(400, jsonAnswer(kUnsupportedUrl));
            d.show = true;
            d.clipUrl = url;
            return answer(200, jsonAnswer(R"({"ok":true})"));
        }
        if (!isObject)
            return answer(400, jsonAnswer(R"({"success":false,"error":"bad json"})"));
        const QJsonObject object = document.object();
        // The link is not tested here; ExtractionService::startExtractionForSocket() does that.
        // Status 0 stands for no answer yet, since the reply is known only when the extraction
        // ends.
        d.extract = true;
        d.extractUrl = object.value(QLatin1String("url")).toString();
        d.extractCookies = object.value(QLatin1String("cookies")).toString();
        d.status = 0;
        return d;
    }
    return answer(400, jsonAnswer(R"({"error":"unknown route"})"));
}

// ---- Line-form batches -----------------------------------------------------------------

LineBatchResult processLineBatch(const QList<QByteArray> &lines)
{
    LineBatchResult result;
    int accepted = 0;
    int refused = 0;
    for (const QByteArray &line : lines) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A line that is not a JSON object is skipped and counts neither as accepted nor as
        // refused.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            continue;
        const QJsonObject object = document.object();
        const QString origin = object.value(QLatin1String("origin")).toString();
        // Reported in addition to the line's own command and placed before it, so one line can
        // yield two actions.
        if (origin.startsWith(QLatin1String(kChromePrefix))) {
            LineAction action;
            action.kind = LineAction::Kind::ExtensionDetected;
            // sizeof includes the closing zero byte, hence the minus one: the ID starts at 19. A
            // length of -1 makes mid() run to the end.
            const qsizetype start = qsizetype(sizeof kChromePrefix) - 1;
            const qsizetype slash = origin.indexOf(QLatin1Char('/'), start);
            action.extensionId = origin.mid(start, slash < 0 ? -1 : slash - start);
            result.actions.append(std::move(action));
        }
        const QString cmd = object.value(QLatin1String("cmd")).toString();
        if (cmd == QLatin1String("show")) {
            LineAction action;
            action.kind = LineAction::Kind::Show;
            result.actions.append(std::move(action));
        } else if (cmd == QLatin1String("args")) {
            LineAction action;
            action.kind = LineAction::Kind::Arguments;
            const QJsonArray args = object.value(QLatin1String("args")).toArray();
            action.arguments.reserve(args.size());
            // An argument that is not a string becomes an empty one, so the others keep their
            // positions.
            for (const QJsonValue &arg : args)
                action.arguments.append(arg.toString());
            result.actions.append(std::move(action));
        } else {
            // A line with any other cmd, or none, is taken as a download.
            LineAction action;
            action.kind = LineAction::Kind::Intercept;
            if (decodeIntercept(object, &action.values)) {
                ++accepted;
                result.actions.append(std::move(action));
            } else {
                ++refused;
            }
        }
    }
    // One answer covers the whole batch and is a refusal only when no download passed: one
    // accepted and two refused give ok, while a "show" and one refused give a refusal, though the
    // "show" action is still returned.
    result.ack = (refused > 0 && accepted == 0) ? lineAckRefused() : lineAckOk();
    return result;
}

LineFormRateLimiter &LineFormRateLimiter::instance()
{
    static LineFormRateLimiter limiter;
    return limiter;
}

// Counts batches in fixed windows of one second. The first call opens a window at its own time;
// with a start of 5000, a call at 5999 still counts in it and one at 6000 opens the next. Refused
// calls are counted too, but do not lengthen the window.
bool LineFormRateLimiter::admit()
{
    const qint64 now = m_clock ? m_clock() : monotonicMs();
    if (!m_started) {
        m_started = true;
        m_windowStart = now;
        m_count = 0;
    }
    if (now - m_windowStart >= 1000) {
        m_count = 0;
        m_windowStart = now;
    }
    ++m_count;
    return m_count <= kMaxBatchesPerSecond;
}

void LineFormRateLimiter::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
    // A window start taken from the old clock means nothing on the new one, so counting begins
    // again.
    reset();
}

void LineFormRateLimiter::reset()
{
    m_started = false;
    m_windowStart = 0;
    m_count = 0;
}

qint64 monotonicMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. Its zero point is arbitrary, so
    // only differences between two readings have a meaning.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace intercept
