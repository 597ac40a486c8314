#pragma once
// The intercept protocol of the local port, without sockets: the per-connection reader that
// chooses the form and frames requests and line batches, the trust tests, the decoding of an
// intercept message, the HTTP routes as a decision, the line-form batch as a list of actions,
// and the answer builder. Needs only QtCore, so it can be fuzzed on its own.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace intercept {

// The ids of the application's Chromium extension: its store listing and its unpacked edition.
inline constexpr char kStoreExtensionId[] = "gebjhfcloiakmpndgebjhfcloiakmpnd";
inline constexpr char kUnpackedExtensionId[] = "lcgmdpebaonkhijflcgmdpebaonkhijf";

// Bounds of one connection.
inline constexpr qsizetype kMaxBufferedBytes = 4194304; // head and body together
inline constexpr qsizetype kMaxLineBytes = 2 * 1024 * 1024; // one line, or the unfinished tail
inline constexpr int kMaxLinesPerBatch = 32;                // non-empty lines in one batch
inline constexpr int kMaxBatchesPerSecond = 21;             // line-form batches, all connections

// The values of one accepted intercept message, in the order urlReceived carries them.
struct InterceptValues
{
    QString url;
    QString filename;
    qlonglong sizeHint = -1;
    QString cookies;
    QString headersJson;
    QString mediaType;
    QString audioUrl;
};

// ---- Decoding an intercept message ------------------------------------------------------
// 1 to 8192 characters once trimmed, "http://" or "https://" in any letter case.
bool isHttpUrl(const QString &text);
// An http(s) link by isHttpUrl that holds nothing invisible anywhere: no raw control
// character (C0 or C1), space of any kind, line or paragraph separator or format character.
bool isUsableHttpLink(const QString &link);
// "filename" when its base name is not blank, else the cleaned "title" (or "video") plus the
// filename's suffix.
QString interceptFileName(const QJsonObject &message);
// "headers" plus "__dm_page_url" and "__dm_quality", as compact JSON; empty when empty.
QString interceptHeadersJson(const QJsonObject &message);
// Fills `values` and tells whether the message is accepted: an http(s) or magnet link, and
// neither it nor the audio link holds anything invisible (as isUsableHttpLink).
bool decodeIntercept(const QJsonObject &message, InterceptValues *values);

// ---- Trust ----------------------------------------------------------------------------
// "localhost", "127.0.0.1" or "[::1]", optionally followed by ":" and 1 to 5 digits.
bool isLoopbackHost(QByteArrayView host);
// Only the application's own extensions: a Chromium origin with one of the two ids, a Firefox
// or a Safari extension. Web origins never pass, not even a local page's.
bool isTrustedOrigin(QByteArrayView origin);
// The id of a Chromium extension origin ("chrome-extension://" or "extension://"): the text
// after "://" up to the next "/". Empty for other origins.
QString chromiumExtensionId(QByteArrayView origin);

// ---- Answers --------------------------------------------------------------------------
// One complete HTTP answer with the CORS lines for `allowOrigin` ("" none, "*", or an origin;
// an origin holding a control byte is answered as "null").
QByteArray buildHttpResponse(int status, const QByteArray &body, const QByteArray &contentType,
                             const QByteArray &allowOrigin);
// The "/ping" object: {"build":…,"status":"ok","version":…,"version_label":…}.
QByteArray pingBody(const QString &version, const QString &build);
// The line-form acknowledgements, newline included.
QByteArray lineAckOk();
QByteArray lineAckRefused();

// ---- The reader of one connection -----------------------------------------------------
struct HttpRequest
{
    QByteArray method;
    QByteArray path;
    QByteArray host;   // trimmed value of the last Host line
    QByteArray origin; // trimmed value of the last Origin line
    qint64 contentLength = 0;
    QByteArray body; // exactly contentLength bytes
};

class ConnectionReader
{
public:
    enum class Form { Undecided, Http, Line };
    enum class Result {
        NeedMore,    // nothing complete yet
        Abort,       // the connection breaks a rule: drop it without an answer
        HttpRequest, // request() holds a complete request; the reader is done
        LineBatch,   // takeLines() holds the complete lines that have arrived
    };

    // Appends bytes and examines the buffer. Searches resume where the previous one stopped.
    Result feed(QByteArrayView bytes);
    // Examines the buffer again without new bytes (after a batch was taken).
    Result examine();

    Form form() const { return m_form; }
    // Waiting for the rest of a request, or a line-form connection between batches.
    bool isReading() const { return !m_done; }
    bool isDone() const { return m_done; }
    qsizetype bufferedBytes() const { return m_buffer.size(); }
    const HttpRequest &request() const { return m_request; }
    // The non-empty lines of the last batch, trimmed, in order.
    QList<QByteArray> takeLines() { return std::exchange(m_lines, {}); }

private:
    Result examineHttp();
    Result examineLine();

    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes of m_buffer already searched without a match
    Form m_form = Form::Undecided;
    bool m_done = false;
    qsizetype m_headEnd = -1; // index of "\r\n\r\n" once found
    HttpRequest m_request;
    QList<QByteArray> m_lines;
};

// ---- HTTP routes ----------------------------------------------------------------------
struct RouteContext
{
    bool playlistWizardOpen = false;
    QByteArray pingBody;
};

// What one request asks of the server, in emission order: extensionDetected, showRequested,
// urlReceived, clipRequested; then the answer, or the hand-over to the extraction service.
struct HttpDecision
{
    int status = 400;
    QByteArray body;
    QByteArray allowOrigin;
    bool trusted = false;
    QString extensionId; // emit extensionDetected with it when not empty
    bool show = false;
    std::optional<InterceptValues> intercept;
    std::optional<QString> clipUrl;
    bool extract = false; // hand the connection to the extraction service
    QString extractUrl;
    QString extractCookies;
};

HttpDecision routeHttpRequest(const HttpRequest &request, const RouteContext &context);

// ---- Line-form batches ----------------------------------------------------------------
struct LineAction
{
    enum class Kind { ExtensionDetected, Show, Arguments, Intercept };
    Kind kind = Kind::Show;
    QString extensionId;
    QStringList arguments;
    InterceptValues values;
};

struct LineBatchResult
{
    QList<LineAction> actions;
    QByteArray ack;
};

// Decodes and tests every line of a batch: the actions to emit, and the acknowledgement to
// write first (a refusal when intercepts were refused and none accepted).
LineBatchResult processLineBatch(const QList<QByteArray> &lines);

// The process-wide rate window of the line form, on a monotonic clock.
class LineFormRateLimiter
{
public:
    static LineFormRateLimiter &instance();
    // Counts one batch; false when it is over the limit of its one-second window.
    bool admit();
    // Milliseconds of a monotonic clock; tests put their own in (nullptr: the real one).
    void setClock(std::function<qint64()> clock);
    void reset();

private:
    std::function<qint64()> m_clock;
    bool m_started = false;
    qint64 m_windowStart = 0;
    int m_count = 0;
};

// Milliseconds since an arbitrary fixed point, never set back.
qint64 monotonicMs();

} // namespace intercept
