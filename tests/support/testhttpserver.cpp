/*
 * Runs an HTTP/1.1 server on the loopback address, in a thread of its own, that answers from a
 * table of per-path resources and can fail, stall, cut, slow down or mislabel its answers on
 * demand. Test threads edit the table and read the counters under one mutex, which the server
 * thread takes too. A connection collects bytes, splits off one request at a time, picks the
 * answer and records the request under that mutex, then sends the body in pieces as the socket
 * drains. Sockets, timers and the list of connections belong to the server thread, so calls that
 * touch them are queued to it. Resources, records and counters outlive a stop and are there again
 * after the next start.
 */
#include "testhttpserver.h"

#include "testutil.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <optional>

namespace {

using Header = QPair<QByteArray, QByteArray>;

constexpr qint64 kChunk = 64 * 1024;            // body bytes produced per write
constexpr qint64 kHighWater = 256 * 1024;       // Qt write buffer kept below this
constexpr qsizetype kMaxHeaderBytes = 64 * 1024; // larger request heads close the connection
constexpr qsizetype kMaxRecordedBody = 16 * 1024 * 1024; // request body bytes kept per record

bool equalsNoCase(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Per-path state kept across requests.
struct PathState
{
    // The counts ending in Used run up to the matching ...Times setting of the resource. The entry
    // of a path is created by its first request, even one answered with 404, and stays when the
    // resource is removed.
    int failsUsed = 0;
    int closesUsed = 0;
    int stallsUsed = 0;
    int staleHeadsUsed = 0;
    // Position in `balanceTo`, taken modulo its size. Like the four counts after it, it runs on
    // through resetCounters().
    int balanced = 0;
    int servedInTurn = 0;
    int getsServed = 0;
    int answers = 0;
    int signedLinks = 0;
    // 206 answers still in progress, compared with `maxConcurrentRanged`; endResponse() gives the
    // slot back.
    int activeRanged = 0;
    int active = 0;
    int peakActive = 0;
};

// One parsed "bytes=…" range; end inclusive. `suffix` is set for "bytes=-n".
struct ByteRange
{
    qint64 start = -1;
    qint64 end = -1; // -1: open-ended
    qint64 suffix = -1;
};

// Parses a single-range Range header. nullopt when absent, malformed or multi-range
// (all of which are answered with the whole body).
std::optional<ByteRange> parseRange(const QByteArray &value)
{
    // With "bytes=100-199" the result is start 100 and end 199, with "bytes=100-" end stays -1,
    // and with "bytes=-500" just suffix is set, to 500. "bytes=-0" is accepted as suffix 0, which
    // buildResponse() turns into a 416.
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes="))
        return std::nullopt;
    const QByteArray byteRange = v.mid(6).trimmed();
    if (byteRange.isEmpty() || byteRange.contains(','))
        return std::nullopt;
    const qsizetype dash = byteRange.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray first = byteRange.left(dash).trimmed();
    const QByteArray last = byteRange.mid(dash + 1).trimmed();
    bool ok = false;
    ByteRange r;
    if (first.isEmpty()) {
        r.suffix = last.toLongLong(&ok);
        if (!ok || r.suffix < 0)
            return std::nullopt;
        return r;
    }
    r.start = first.toLongLong(&ok);
    if (!ok || r.start < 0)
        return std::nullopt;
    if (!last.isEmpty()) {
        r.end = last.toLongLong(&ok);
        // A range such as "bytes=5-2" counts as malformed, so it gets the whole body and not a
        // 416.
        if (!ok || r.end < r.start)
            return std::nullopt;
    }
    return r;
}

// The "sig" value of a request target's query; empty when there is none (a request
// without a signature, which a signed place refuses like a spent one).
QByteArray signatureOf(const QByteArray &target)
{
    // "/f?a=1&sig=3" gives "3". The value is compared as raw bytes later on, without
    // percent-decoding.
    const qsizetype q = target.indexOf('?');
    if (q < 0)
        return {};
    for (const QByteArray &pair : target.mid(q + 1).split('&')) {
        // An empty "sig=" is passed over like a missing one, so a later pair can still supply the
        // value.
        if (pair.startsWith("sig=") && pair.size() > 4)
            return pair.mid(4);
    }
    return {};
}

} // namespace

// ---- Server thread ----------------------------------------------------------------------

class Connection;

// The thread object together with the state shared across threads. The object itself belongs to
// the thread that created it; what run() creates belongs to the server thread.
class TestHttpServer::Core : public QThread
{
public:
    // Guarded by `mutex`; read and written from both threads.
    mutable QMutex mutex;
    QHash<QByteArray, Resource> resources;
    QHash<QByteArray, PathState> paths;
    QList<RequestRecord> records;
    qint64 recordBase = 0; // records removed by resetCounters (indices stay valid)
    int accepted = 0;
    // Raised when a connection is accepted and lowered once per connection, which
    // Connection::m_gone ensures.
    int open = 0;
    int peak = 0;
    int stalled = 0;
    qint64 bodyBytes = 0;
    int nextConnectionId = 1;
    // Also tells whether the server is listening: isListening() tests it for null, and
    // releaseStalls() posts its work to it.
    QObject *context = nullptr; // lives in the server thread while it runs

    // Start handshake.
    QMutex startMutex;
    // start() waits on this until run() knows the outcome of listen(). `startDone` covers a
    // wake-up that comes before the wait begins, and spurious ones.
    QWaitCondition startCondition;
    bool startDone = false;
    bool listenOk = false;
    quint16 requestedPort = 0;
    // Atomic because port() reads it without taking `mutex`.
    std::atomic<quint16> port{0};

    // Server thread only.
    QList<Connection *> connections;

    void recordBodyBytes(qint64 recordIndex, qint64 n)
    {
        // Takes the mutex itself, so callers must not hold it: QMutex is not recursive by default.
        QMutexLocker lock(&mutex);
        bodyBytes += n;
        // With recordBase 5, index 7 is records[2]. Index 3 gives -2: that record was dropped by
        // resetCounters(), so its bytes count in the total alone.
        const qint64 i = recordIndex - recordBase;
        if (i >= 0 && i < records.size())
            records[i].bodyBytesSent += n;
    }

    // A request to a signed place carries no signature, or one whose answers have sent
    // `budget` body bytes. Called with `mutex` held.
    bool signatureSpent(const RequestRecord &request, qint64 budget) const;

protected:
    void run() override;
};

namespace {

void resetChangedCounts(PathState &state, const TestHttpServer::Resource &before, const TestHttpServer::Resource &after)
{
    // A count starts over just when a setting it belongs to changed. After two of two planned
    // failures, an edit of the content brings no new ones, while raising `failTimes` from 2 to 3
    // brings three. Called with the mutex held.
    if (before.failTimes != after.failTimes || before.failStatus != after.failStatus
        || before.failMethod != after.failMethod)
        state.failsUsed = 0;
    if (before.closeAfterBytes != after.closeAfterBytes || before.closeTimes != after.closeTimes)
        state.closesUsed = 0;
    if (before.stallAfterBytes != after.stallAfterBytes || before.stallTimes != after.stallTimes
        || before.stallMs != after.stallMs)
        state.stallsUsed = 0;
    if (before.staleHeadTimes != after.staleHeadTimes || before.staleHeadSize != after.staleHeadSize)
        state.staleHeadsUsed = 0;
}

} // namespace

// One accepted connection; lives in the server thread.
class Connection : public QObject
{
public:
    Connection(TestHttpServer::Core *core, QTcpSocket *socket, int id, QObject *parent)
        : QObject(parent), m_core(core), m_socket(socket), m_id(id)
    {
        // The socket becomes a child, so it goes when the connection is deleted.
        m_socket->setParent(this);
        // One timer serves the answer delay, the rate limit and timed stalls. They cannot overlap
        // within a response, and `m_timerMode` tells which one is running.
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTimer(); });
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            m_in += m_socket->readAll();
            processInput();
        });
        // Keeps a long body moving: pumpBody() stops at the high-water mark and goes on here once
        // the socket has written some of it.
        QObject::connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64) { pump(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, this, [this] { onDisconnected(); });
    }

    ~Connection() override
    {
        endResponse(); // bookkeeping when torn down mid-response
        // onDisconnected() may have lowered the count already; `m_gone` keeps it from being
        // lowered twice.
        if (!m_gone) {
            m_gone = true;
            QMutexLocker lock(&m_core->mutex);
            --m_core->open;
        }
    }

    void start()
    {
        // Bytes that arrived before the signals were connected raise no further readyRead, so they
        // are picked up here.
        if (m_socket->bytesAvailable() > 0) {
            m_in += m_socket->readAll();
            processInput();
        }
        // The same holds for a disconnect that has already happened. When processInput() closed
        // the connection just above, onDisconnected() runs a second time, which `m_gone` and
        // removeOne() tolerate.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    }

    void releaseStall()
    {
        if (m_resp && m_resp->stalling) {
            // A timed stall that is released early must not fire its timer later, into the resumed
            // body.
            m_timer.stop();
            endStall();
        }
    }

private:
    struct Response
    {
        QByteArray head;
        qint64 recordIndex = -1;
        QByteArray path;
        bool ranged = false;  // holds a slot in PathState::activeRanged
        bool staleHead = false; // a HEAD announcing a length other than the body's
        // Body source: fixed bytes, or the generated stream.
        QByteArray content;
        bool generated = false;
        quint64 seed = 1;
        qint64 bodyOffset = 0; // offset of the first body byte in the source
        qint64 bodyLength = 0;
        // Body bytes handed to the socket, without chunk framing; closeAfter, stallAfter and the
        // rate limit are measured against it.
        qint64 sent = 0;
        bool chunked = false;
        bool closeDelimited = false; // no Content-Length: the end of the body is the close
        bool closeAtEnd = false;
        // Negative means no planned break. An offset at or past the end of the body has no effect,
        // as the end is tested first.
        qint64 closeAfter = -1;
        qint64 stallAfter = -1;
        // Negative means the stall has no timer and lasts until releaseStall() or the end of the
        // connection.
        int stallMs = -1;
        bool stalling = false;
        qint64 rate = 0;
        // Value of `sent` when `rateClock` was last restarted; the rate allowance is counted from
        // there.
        qint64 rateBaseSent = 0;
        QElapsedTimer rateClock;
        bool headSent = false;
        bool delaying = false;
        int delayMs = 0;
        bool finished = false;
    };

    enum class TimerMode { None, Delay, Rate, Stall };

    void processInput()
    {
        // Sending an answer can lead back here through socket signals. The outer loop picks up
        // whatever was added to `m_in`.
        if (m_inProcess)
            return;
        m_inProcess = true;
        // One answer at a time: while `m_resp` is set, further requests wait in `m_in`, so
        // pipelined ones are answered in order.
        while (!m_resp && !m_closing) {
            if (m_pending) {
                // The request's body: kept (up to kMaxRecordedBody bytes), then answered.
                const qint64 n = qMin<qint64>(m_bodyLeft, m_in.size());
                // Bytes past the limit are dropped from the record but still taken off `m_in` and
                // counted. Of a 20 MiB body the first 16 MiB are kept, and the next request is
                // still found where the body ends.
                const qsizetype room = qMax<qsizetype>(0, kMaxRecordedBody - m_pending->body.size());
                m_pending->body += m_in.left(qMin<qsizetype>(qsizetype(n), room));
                m_in.remove(0, qsizetype(n));
                m_bodyLeft -= n;
                if (m_bodyLeft > 0)
                    break;
                // Moved out and cleared before answering, so that the next pass of the loop reads
                // a request head instead of more body.
                TestHttpServer::RequestRecord rec = std::move(*m_pending);
                m_pending.reset();
                buildResponse(rec, m_pendingCloses);
                continue;
            }
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                // The limit applies to a head whose blank line has not arrived yet; below it, the
                // loop stops and waits for more input.
                if (m_in.size() > kMaxHeaderBytes)
                    closeNow();
                break;
            }
            const QByteArray head = m_in.left(end);
            m_in.remove(0, end + 4);
            handleRequest(head);
        }
        m_inProcess = false;
    }

    void handleRequest(const QByteArray &head)
    {
        QList<QByteArray> lines = head.split('\n');
        // Splitting at '\n' and then dropping '\r' accepts both line endings inside the head,
        // though its end is found by CRLF CRLF.
        for (QByteArray &l : lines) {
            if (l.endsWith('\r'))
                l.chop(1);
        }
        while (!lines.isEmpty() && lines.first().isEmpty())
            lines.removeFirst();
        if (lines.isEmpty()) {
            closeNow();
            return;
        }
        const QList<QByteArray> requestLine = lines.first().split(' ');
        // The split is at single spaces, so a target with a space in it, or a doubled space, gives
        // more than three parts and closes the connection.
        if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
            closeNow();
            return;
        }
        TestHttpServer::RequestRecord rec;
        rec.connectionId = m_id;
        rec.receivedMs = QDateTime::currentMSecsSinceEpoch();
        rec.method = requestLine.at(0);
        rec.target = requestLine.at(1);
        const bool http10 = requestLine.at(2) == "HTTP/1.0";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            // Lines without a colon or without a name are skipped. Repeated headers are all kept,
            // in order of arrival.
            if (colon <= 0)
                continue;
            rec.headers.append(Header{lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
        }
        QByteArray path = rec.target;
        if (path.startsWith("http://") || path.startsWith("https://")) {
            const qsizetype slash = path.indexOf('/', path.indexOf("//") + 2);
            path = slash < 0 ? QByteArray("/") : path.mid(slash);
        }
        const qsizetype q = path.indexOf('?');
        if (q >= 0)
            path.truncate(q);
        const qsizetype hash = path.indexOf('#');
        if (hash >= 0)
            path.truncate(hash);
        rec.path = path;

        bool lengthOk = true;
        qint64 bodyLength = 0;
        const QByteArray contentLength = rec.header("Content-Length");
        if (!contentLength.isEmpty())
            bodyLength = contentLength.toLongLong(&lengthOk);
        const bool clientCloses = http10 || equalsNoCase(rec.header("Connection"), "close");
        // Where the body ends is unknown here, so its bytes could be taken for another request if
        // the connection went on.
        if (!lengthOk || bodyLength < 0 || rec.hasHeader("Transfer-Encoding")) {
            // Request bodies we cannot delimit: answer and close.
            buildResponse(rec, true);
            return;
        }
        // Such a request shows up in the records, and uses up planned failures, just once its body
        // is complete; a client that breaks off before leaves no record.
        if (bodyLength > 0) {
            // Answered once the body is in (processInput).
            m_pending = std::make_unique<TestHttpServer::RequestRecord>(std::move(rec));
            m_bodyLeft = bodyLength;
            m_pendingCloses = clientCloses;
            return;
        }
        buildResponse(rec, clientCloses);
    }

    static QByteArray simpleBody(int status)
    {
        return QByteArray::number(status) + ' ' + TestHttpServer::reasonPhrase(status) + '\n';
    }

    // Decides the answer under the lock, records the request, and starts sending.
    void buildResponse(TestHttpServer::RequestRecord rec, bool closeAtEnd)
    {
        // Everything below up to the end of the locked block picks the answer. The first case that
        // matches wins, so a planned failure hides a redirect, and a redirect hides the content.
        auto resp = std::make_unique<Response>();
        resp->path = rec.path;
        resp->closeAtEnd = closeAtEnd;
        const bool isHead = rec.method == "HEAD";
        const bool isGet = rec.method == "GET";
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool withBody = !isHead;

        // Swaps the answer for a short text, "404 Not Found\n" with 14 bytes for 404, and adds to
        // the headers gathered so far. Callers that need those gone clear them first.
        auto errorAnswer = [&](int code) {
            status = code;
            resp->content = (code == 204 || code == 304) ? QByteArray() : simpleBody(code);
            resp->generated = false;
            resp->bodyOffset = 0;
            resp->bodyLength = resp->content.size();
            headers.append(Header{"Content-Type", "text/plain"});
        };

        {
            // Held from the lookup until the record is appended, so `it` and `chosen` stay valid
            // and counts agree with records. It has to be released before pump(), which takes it
            // again in recordBodyBytes().
            QMutexLocker lock(&m_core->mutex);
            const auto it = m_core->resources.constFind(rec.path);
            // Counts go by the requested path, even when another path's resource is served in its
            // place below.
            PathState &state = m_core->paths[rec.path];
            if (it == m_core->resources.constEnd()) {
                errorAnswer(404);
            } else {
                const TestHttpServer::Resource *chosen = &*it;
                if (isGet && !it->serveInTurn.isEmpty()) {
                    // With three entries, GETs 1 to 4 take entries 0, 1, 2 and 0. An entry without
                    // a resource falls back to the requested one, and its turn is used up all the
                    // same.
                    const auto mirror =
                        m_core->resources.constFind(it->serveInTurn.at(state.servedInTurn++ % it->serveInTurn.size()));
                    if (mirror != m_core->resources.constEnd())
                        chosen = &*mirror;
                }
                const TestHttpServer::Resource &r = *chosen;
                const qint64 size = r.size();
                for (const auto &h : r.extraHeaders)
                    headers.append(h);
                // With `failTimes` 2 the first two matching requests get `failStatus` and the
                // third goes on to the cases below. Requests with another method neither fail nor
                // use up a failure.
                if (r.failTimes > 0 && state.failsUsed < r.failTimes
                    && (r.failMethod.isEmpty() || r.failMethod == rec.method)) {
                    ++state.failsUsed;
                    errorAnswer(r.failStatus);
                    if (r.retryAfterSeconds >= 0)
                        headers.append(Header{"Retry-After", QByteArray::number(r.retryAfterSeconds)});
                } else if (r.fixedStatus != 0) {
                    errorAnswer(r.fixedStatus);
                    if (r.fixedStatus == 416)
                        headers.append(Header{"Content-Range", "bytes */" + QByteArray::number(size)});
                } else if (isHead && r.headNotAllowed) {
                    errorAnswer(405);
                    headers.append(Header{"Allow", "GET"});
                } else if (r.badRedirectStatus != 0) {
                    errorAnswer(r.badRedirectStatus);
                    if (!r.omitLocation)
                        headers.append(Header{"Location", r.badLocation});
                } else if (!r.signTo.isEmpty()) {
                    // Each redirect carries a new number. With two targets, n = 1 gives the first
                    // with sig=1, n = 2 the second with sig=2, and n = 3 the second again with
                    // sig=3.
                    const int n = ++state.signedLinks;
                    errorAnswer(302);
                    headers.append(Header{"Location", r.signTo.at(qMin(n, int(r.signTo.size())) - 1) + "?sig="
                                                          + QByteArray::number(n)});
                } else if (r.signatureBytes > 0 && m_core->signatureSpent(rec, r.signatureBytes)) {
                    errorAnswer(403);
                } else if (isGet && !r.balanceTo.isEmpty()) {
                    errorAnswer(302);
                    headers.append(Header{"Location", r.balanceTo.at(state.balanced++ % r.balanceTo.size())});
                } else if (!r.redirectTo.isEmpty()
                           && (r.servedGetsBeforeRedirect < 0
                               || (isGet && state.getsServed >= r.servedGetsBeforeRedirect))) {
                    // A negative `servedGetsBeforeRedirect` redirects each request that gets here.
                    // With 2, two GETs are served and the third is redirected, while HEAD is still
                    // answered by the resource itself.
                    errorAnswer(r.redirectStatus);
                    headers.append(Header{"Location", r.redirectTo});
                } else if (!isGet && !isHead && !(rec.method == "POST" && r.acceptPost)) {
                    errorAnswer(405);
                    headers.append(Header{"Allow", "GET, HEAD"});
                } else {
                    // The resource itself, whole or a range.
                    resp->generated = r.generatedSize >= 0;
                    // QByteArray shares its data until one side is changed, so this copy is cheap
                    // and an answer in progress keeps its bytes when the resource is edited or
                    // removed.
                    resp->content = r.content;
                    resp->seed = r.seed;
                    resp->bodyOffset = 0;
                    resp->bodyLength = size;
                    headers.append(Header{"Content-Type", r.contentType});
                    switch (r.acceptRanges) {
                    case TestHttpServer::AcceptRanges::Bytes:
                        headers.append(Header{"Accept-Ranges", "bytes"});
                        break;
                    case TestHttpServer::AcceptRanges::None:
                        headers.append(Header{"Accept-Ranges", "none"});
                        break;
                    case TestHttpServer::AcceptRanges::Absent:
                        break;
                    }
                    if (isGet)
                        ++state.getsServed;
                    // The number moves on for HEAD as well, so with `etagPerAnswer` a HEAD and the
                    // GET after it show different tags, such as "e1" and "e2".
                    const QByteArray etag =
                        r.etagPerAnswer ? "\"e" + QByteArray::number(++state.answers) + '"' : r.etag;
                    // `validatorsOnGetOnly` takes both validators off HEAD answers;
                    // `etagOnHeadOnly` takes the tag off all others. The tag is still compared
                    // with If-Range below, even when it was not sent.
                    const bool validators = !isHead || !r.validatorsOnGetOnly;
                    if (!etag.isEmpty() && validators && (isHead || !r.etagOnHeadOnly))
                        headers.append(Header{"ETag", etag});
                    if (!r.lastModified.isEmpty() && validators)
                        headers.append(Header{"Last-Modified", r.lastModified});
                    if (!r.contentDisposition.isEmpty())
                        headers.append(Header{"Content-Disposition", r.contentDisposition});

                    std::optional<ByteRange> range;
                    if (r.honourRanges)
                        range = parseRange(rec.header("Range"));
                    // "bytes=0-" and "bytes=0-99" get the whole body with 200, while a range from
                    // byte 100 on is still served as a range.
                    if (isGet && r.wholeForFirstRange && range && range->suffix < 0 && range->start == 0)
                        range.reset();
                    bool faultyWhole = false;
                    // A GET that asked for no range is treated as if it had asked for one: from
                    // byte 1, or from 0 for a multipart answer. Size must exceed 1 so that byte 1
                    // exists.
                    if (isGet && r.faultyWholeGets && !rec.hasHeader("Range") && size > 1) {
                        range = ByteRange{};
                        range->start = r.contentRangeFault == TestHttpServer::ContentRangeFault::Multipart ? 0 : 1;
                        range->end = -1;
                        range->suffix = -1;
                        faultyWhole = true;
                    }
                    if (isGet && r.rangedStatus != 0 && rec.hasHeader("Range")) {
                        // The request is answered with the given status and, unless that is 204,
                        // the whole body without a Content-Range.
                        range.reset();
                        status = r.rangedStatus;
                        if (status == 204) {
                            resp->content.clear();
                            resp->generated = false;
                            resp->bodyLength = 0;
                        }
                    }
                    if (range && r.honourIfRange && rec.hasHeader("If-Range")) {
                        const QByteArray ifRange = rec.header("If-Range");
                        // A weak tag does not match, since If-Range calls for a strong comparison.
                        // The date must be the same bytes as Last-Modified. With no match the
                        // whole body goes out with 200.
                        const bool etagMatch = !etag.isEmpty() && !etag.startsWith("W/") && ifRange == etag;
                        const bool dateMatch = !r.lastModified.isEmpty() && ifRange == r.lastModified;
                        if (!etagMatch && !dateMatch)
                            range.reset();
                    }
                    if (range) {
                        qint64 start = range->start;
                        qint64 end = range->end;
                        // Of 1000 bytes, suffix 200 gives 800 to 999, and suffix 5000 gives the
                        // whole, 0 to 999.
                        if (range->suffix >= 0) {
                            start = qMax<qint64>(0, size - range->suffix);
                            end = size - 1;
                        }
                        // Covers open-ended ranges and ones that reach too far: of 1000 bytes,
                        // 900-5000 becomes 900-999. An empty resource leaves end at -1, and start
                        // >= size then gives the 416.
                        if (end < 0 || end >= size)
                            end = size - 1;
                        // With a limit of 200, a request for 100-999 is answered with 100-299, and
                        // Content-Range says so.
                        if (r.maxRangeAnswer > 0 && end - start + 1 > r.maxRangeAnswer)
                            end = start + r.maxRangeAnswer - 1;
                        if (range->suffix == 0 || start >= size) {
                            // The type, tag and name gathered above describe the content and not
                            // this error text, so just the extra headers are put back.
                            headers.clear();
                            for (const auto &h : r.extraHeaders)
                                headers.append(h);
                            errorAnswer(416);
                            headers.append(Header{"Content-Range", "bytes */" + QByteArray::number(size)});
                        } else if (r.maxConcurrentRanged >= 0 && state.activeRanged >= r.maxConcurrentRanged) {
                            // With 200 nothing is changed here: the whole body goes out and takes
                            // no slot.
                            if (r.overRangeCapStatus != 200) {
                                headers.clear();
                                for (const auto &h : r.extraHeaders)
                                    headers.append(h);
                                errorAnswer(r.overRangeCapStatus);
                            }
                        } else {
                            status = 206;
                            // Marks the slot counted on the next line, so that endResponse() knows
                            // it has one to give back.
                            resp->ranged = true;
                            ++state.activeRanged;
                            resp->bodyOffset = start;
                            resp->bodyLength = end - start + 1;
                            const QByteArray total = QByteArray::number(size);
                            // For a whole GET turned into a range, the fault is the partial answer
                            // itself, so its header describes the span truly: "bytes 1-999/1000"
                            // for 1000 bytes.
                            switch (faultyWhole && r.contentRangeFault != TestHttpServer::ContentRangeFault::Multipart
                                        ? TestHttpServer::ContentRangeFault::NoFault
                                        : r.contentRangeFault) {
                            case TestHttpServer::ContentRangeFault::StartBefore: {
                                // The bytes from 100 on are announced as starting at 99. A range
                                // from 0 cannot go lower and keeps its true header.
                                const qint64 shown = qMax<qint64>(start - 1, 0);
                                headers.append(Header{"Content-Range", "bytes " + QByteArray::number(shown) + '-'
                                                                     + QByteArray::number(end) + '/' + total});
                                break;
                            }
                            case TestHttpServer::ContentRangeFault::Multipart: {
                                // Builds the entire multipart body in memory with one part, whose
                                // own Content-Range stands in for the one in the head.
                                const QByteArray boundary = "TESTBOUNDARY";
                                for (auto &h : headers) {
                                    if (h.first == "Content-Type")
                                        h.second = "multipart/byteranges; boundary=" + boundary;
                                }
                                QByteArray body = "--" + boundary + "\r\nContent-Type: " + r.contentType
                                    + "\r\nContent-Range: bytes " + QByteArray::number(start) + '-'
                                    + QByteArray::number(end) + '/' + total + "\r\n\r\n";
                                body += resp->generated ? testutil::generatedBytes(start, end - start + 1, r.seed)
                                                        : r.content.mid(start, end - start + 1);
                                body += "\r\n--" + boundary + "--\r\n";
                                resp->content = body;
                                // The content is now the finished message, so it must be sent from
                                // its own first byte and no longer from the generator or the range
                                // offset.
                                resp->generated = false;
                                resp->bodyOffset = 0;
                                resp->bodyLength = body.size();
                                break;
                            }
                            case TestHttpServer::ContentRangeFault::NoFault:
                                headers.append(Header{"Content-Range", "bytes " + QByteArray::number(start) + '-'
                                                                     + QByteArray::number(end) + '/' + total});
                                break;
                            case TestHttpServer::ContentRangeFault::Missing:
                                break;
                            // Bytes 100-199 are announced as 101-199. For the one-byte range 5-5
                            // the end is raised too, giving 6-6 and not an end before its start.
                            case TestHttpServer::ContentRangeFault::WrongStart:
                                headers.append(Header{"Content-Range", "bytes " + QByteArray::number(start + 1) + '-'
                                                                     + QByteArray::number(qMax(end, start + 1)) + '/' + total});
                                break;
                            case TestHttpServer::ContentRangeFault::UnknownTotal:
                                headers.append(Header{"Content-Range", "bytes " + QByteArray::number(start) + '-'
                                                                     + QByteArray::number(end) + "/*"});
                                break;
                            case TestHttpServer::ContentRangeFault::Garbage:
                                headers.append(Header{"Content-Range", "bytes garbage"});
                                break;
                            }
                        }
                    }
                    // A negative count applies to each HEAD answered with 200. The false length is
                    // just announced; a HEAD sends no body.
                    if (isHead && status == 200 && r.staleHeadTimes != 0
                        && (r.staleHeadTimes < 0 || state.staleHeadsUsed < r.staleHeadTimes)) {
                        ++state.staleHeadsUsed;
                        resp->bodyLength = r.staleHeadSize;
                        resp->staleHead = true;
                    }
                    if (isGet && (status == 200 || status == 206) && r.bodyLengthDelta != 0
                        && (r.bodyLengthDeltaOn == 0 || r.bodyLengthDeltaOn == status)) {
                        // Content-Length follows the change while Content-Range keeps the real
                        // span. A 100-byte body with +5 ends in five 'x'. A range of 20 bytes from
                        // offset 10 with -3 cuts the content to 27 bytes, so 17 are sent.
                        resp->bodyLength = qMax<qint64>(0, resp->bodyLength + r.bodyLengthDelta);
                        if (!resp->generated)
                            resp->content = resp->content.leftJustified(resp->bodyOffset + resp->bodyLength, 'x', true);
                    }
                    // The head promises the full length and the connection closes early: of 1000
                    // bytes cut by 100, 900 are sent. `closeAfterBytes` overrides this below.
                    if (isGet && (status == 200 || status == 206) && r.cutShortBy > 0
                        && (r.cutShortOn == 0 || r.cutShortOn == status))
                        resp->closeAfter = qMax<qint64>(0, resp->bodyLength - r.cutShortBy);
                    if (status >= 200 && status < 300 && status != 204) {
                        resp->chunked = r.chunked && !resp->staleHead;
                        resp->closeDelimited = r.noContentLength && !r.chunked && !resp->staleHead;
                        resp->rate = r.rateLimit;
                        // The break is used up when it is planned, even if the body turns out
                        // shorter and ends normally. HEAD answers use none.
                        if (withBody && r.closeAfterBytes >= 0 && (r.closeTimes < 0 || state.closesUsed < r.closeTimes)) {
                            ++state.closesUsed;
                            resp->closeAfter = r.closeAfterBytes;
                        }
                        if (withBody && r.stallAfterBytes >= 0 && (r.stallTimes < 0 || state.stallsUsed < r.stallTimes)) {
                            ++state.stallsUsed;
                            resp->stallAfter = r.stallAfterBytes;
                            resp->stallMs = r.stallMs;
                        }
                    }
                }
                // Error answers of a resource are delayed too, but not the 404 of an unknown path.
                resp->delayMs = r.responseDelayMs;
            }
            // Counted from here, so the time of a delay belongs to the response; endResponse()
            // lowers it again.
            ++state.active;
            state.peakActive = qMax(state.peakActive, state.active);
            rec.status = status;
            // An index that keeps counting across resetCounters(), so bytes sent later still find
            // their record or are seen to have none.
            resp->recordIndex = m_core->recordBase + m_core->records.size();
            m_core->records.append(rec);
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + TestHttpServer::reasonPhrase(status) + "\r\n";
        head += "Server: TestHttpServer\r\n";
        for (const auto &h : std::as_const(headers))
            head += h.first + ": " + h.second + "\r\n";
        if (resp->chunked && status != 304 && status != 204) {
            head += "Transfer-Encoding: chunked\r\n";
        } else if (resp->closeDelimited) {
            // With neither a length nor chunks, the close marks the end of the body. A HEAD answer
            // has no body, so its connection may stay open.
            if (!isHead)
                resp->closeAtEnd = true;
        } else {
            head += "Content-Length: " + QByteArray::number(resp->bodyLength) + "\r\n";
        }
        if (resp->closeAtEnd)
            head += "Connection: close\r\n";
        head += "\r\n";
        resp->head = head;
        // Has to come after the head is built, as a HEAD answer announces the length that it then
        // does not send.
        if (!withBody) {
            resp->bodyLength = 0;
            resp->chunked = false;
        }

        m_resp = std::move(resp);
        // The head is held back as well, so the client sees nothing until the timer fires.
        if (m_resp->delayMs > 0) {
            m_resp->delaying = true;
            m_timerMode = TimerMode::Delay;
            m_timer.start(m_resp->delayMs);
            return;
        }
        pump();
    }

    void pump()
    {
        // pumpBody() holds a reference into `m_resp`, so a signal raised while it writes must not
        // start a second pass over the same response.
        if (m_pumping)
            return;
        m_pumping = true;
        pumpBody();
        m_pumping = false;
    }

    void pumpBody()
    {
        if (!m_resp || m_resp->delaying || m_resp->stalling || m_resp->finished || m_closing)
            return;
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        Response &r = *m_resp;
        if (!r.headSent) {
            m_socket->write(r.head);
            r.headSent = true;
            // Started with the head and not with the request, so a delay before it does not pile
            // up allowance for the rate limit.
            r.rateClock.start();
        }
        // Each way out of this loop leaves something that continues: bytesWritten at the
        // high-water mark, a timer, a call to releaseStall(), or the end of the response.
        while (m_socket->bytesToWrite() < kHighWater) {
            // An empty body and a HEAD finish in the first pass. `chunked` was cleared for HEAD,
            // so no closing chunk is written there.
            if (r.sent >= r.bodyLength) {
                if (r.chunked)
                    m_socket->write("0\r\n\r\n");
                finishResponse();
                return;
            }
            qint64 n = qMin(kChunk, r.bodyLength - r.sent);
            if (r.closeAfter >= 0) {
                if (r.sent >= r.closeAfter) {
                    // The planned break: what was written is flushed, then the connection closes.
                    endResponse();
                    m_closing = true;
                    m_socket->disconnectFromHost();
                    return;
                }
                // Trims the write so that `sent` lands exactly on the limit: for a break at 100000
                // the writes are 65536 and 34464 bytes, then the connection closes.
                n = qMin(n, r.closeAfter - r.sent);
            }
            if (r.stallAfter >= 0) {
                if (r.sent >= r.stallAfter) {
                    beginStall();
                    return;
                }
                n = qMin(n, r.stallAfter - r.sent);
            }
            if (r.rate > 0) {
                // Allows about 50 ms worth ahead of the clock. At 100000 bytes per second the
                // burst is 5000, so after 100 ms 15000 bytes may be out; when they are, the wait
                // is 5000 * 1000 / 100000 = 50 ms. The lower bound of 1 keeps very low rates
                // moving.
                const qint64 burst = qMax<qint64>(1, qMin<qint64>(kChunk, r.rate / 20));
                const qint64 allowed = r.rateBaseSent + r.rate * r.rateClock.elapsed() / 1000 + burst - r.sent;
                if (allowed <= 0) {
                    const qint64 waitMs = qBound(qint64(2), (-allowed + burst) * 1000 / r.rate, qint64(200));
                    m_timerMode = TimerMode::Rate;
                    m_timer.start(int(waitMs));
                    return;
                }
                n = qMin(n, allowed);
            }
            writeBody(n);
        }
    }

    void writeBody(qint64 n)
    {
        Response &r = *m_resp;
        // The chunk size line is hexadecimal: 65536 bytes are announced as "10000".
        if (r.chunked)
            m_socket->write(QByteArray::number(n, 16) + "\r\n");
        if (r.generated) {
            if (m_buffer.size() < n)
                m_buffer.resize(qsizetype(qMax(n, kChunk)));
            // The bytes are asked for by their position in the whole stream, so a range starts at
            // its own offset and not at the start of the stream.
            testutil::fillGenerated(m_buffer.data(), r.bodyOffset + r.sent, n, r.seed);
            m_socket->write(m_buffer.constData(), n);
        } else {
            // Relies on `content` reaching to bodyOffset + bodyLength, which buildResponse() keeps
            // true when it changes the length.
            m_socket->write(r.content.constData() + r.bodyOffset + r.sent, n);
        }
        if (r.chunked)
            m_socket->write("\r\n");
        r.sent += n;
        m_core->recordBodyBytes(r.recordIndex, n);
    }

    void beginStall()
    {
        Response &r = *m_resp;
        r.stalling = true;
        r.stallAfter = -1; // one stall per response
        {
            QMutexLocker lock(&m_core->mutex);
            ++m_core->stalled;
        }
        // Without a timer the response stays as it is, and later bytesWritten signals are turned
        // away by the `stalling` test in pumpBody().
        if (r.stallMs >= 0) {
            m_timerMode = TimerMode::Stall;
            m_timer.start(r.stallMs);
        }
    }

    void endStall()
    {
        if (!m_resp || !m_resp->stalling)
            return;
        m_resp->stalling = false;
        {
            QMutexLocker lock(&m_core->mutex);
            --m_core->stalled;
        }
        // Counting starts afresh here; otherwise the time spent stalled would turn into allowance
        // and the rest would go out in one burst.
        m_resp->rateBaseSent = m_resp->sent;
        m_resp->rateClock.restart();
        pump();
    }

    void onTimer()
    {
        const TimerMode mode = m_timerMode;
        // Cleared before acting, because pump() may start the timer again with a new mode that
        // must not be overwritten.
        m_timerMode = TimerMode::None;
        if (!m_resp)
            return;
        switch (mode) {
        case TimerMode::Delay:
            m_resp->delaying = false;
            pump();
            break;
        case TimerMode::Rate:
            pump();
            break;
        case TimerMode::Stall:
            endStall();
            break;
        case TimerMode::None:
            break;
        }
    }

    // Releases the per-path slots of the current response (once).
    void endResponse()
    {
        // Reached from the normal end, a planned break, a disconnect and the destructor;
        // `finished` lets the first one do the work and makes the others harmless.
        if (!m_resp || m_resp->finished)
            return;
        m_resp->finished = true;
        QMutexLocker lock(&m_core->mutex);
        if (m_resp->stalling) {
            m_resp->stalling = false;
            --m_core->stalled;
        }
        const auto it = m_core->paths.find(m_resp->path);
        if (it != m_core->paths.end()) {
            it->active = qMax(0, it->active - 1);
            if (m_resp->ranged)
                it->activeRanged = qMax(0, it->activeRanged - 1);
        }
    }

    void finishResponse()
    {
        endResponse();
        // Read before the reset below destroys the response. The next request is taken up from the
        // event loop, because pump() is still on the stack here and its guard would turn away the
        // new answer's first write.
        const bool close = m_resp->closeAtEnd;
        m_resp.reset();
        m_timer.stop();
        m_timerMode = TimerMode::None;
        if (close) {
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        }
        // Pipelined requests, or ones that arrived while this answer was going out.
        if (!m_inProcess)
            QTimer::singleShot(0, this, [this] { processInput(); });
    }

    void closeNow()
    {
        endResponse();
        // Set before abort(), which can emit disconnected at once. Unlike disconnectFromHost(),
        // abort() drops what is still unsent.
        m_closing = true;
        m_socket->abort();
    }

    void onDisconnected()
    {
        endResponse();
        m_timer.stop();
        if (!m_gone) {
            m_gone = true;
            QMutexLocker lock(&m_core->mutex);
            --m_core->open;
        }
        // Takes the connection off the list before it is deleted, so releaseStalls() and the
        // cleanup in run() do not meet a dead pointer.
        m_core->connections.removeOne(this);
        // Deferred because this runs inside a signal of the socket, and processInput() or start()
        // of this object may still be on the stack.
        deleteLater();
    }

    TestHttpServer::Core *m_core;
    QTcpSocket *m_socket;
    int m_id;
    // Received bytes not consumed yet: a partial head, a body, or further requests.
    QByteArray m_in;
    QByteArray m_buffer;
    std::unique_ptr<TestHttpServer::RequestRecord> m_pending; // waiting for its body
    qint64 m_bodyLeft = 0;
    bool m_pendingCloses = false;
    std::unique_ptr<Response> m_resp;
    QTimer m_timer;
    TimerMode m_timerMode = TimerMode::None;
    bool m_inProcess = false;
    bool m_pumping = false;
    bool m_closing = false;
    bool m_gone = false;
};

void TestHttpServer::Core::run()
{
    // Declared before the server so that it is destroyed after it. The other way round, ctx would
    // delete its child, an object on the stack.
    QObject ctx;
    QTcpServer server(&ctx);
    server.setMaxPendingConnections(1024);
    const bool ok = server.listen(QHostAddress::LocalHost, requestedPort);
    if (ok)
        port = server.serverPort();
    {
        QMutexLocker lock(&mutex);
        // Set before start() is woken, so that isListening() already holds when start() returns
        // true.
        context = ok ? &ctx : nullptr;
    }
    {
        QMutexLocker lock(&startMutex);
        listenOk = ok;
        startDone = true;
        startCondition.wakeAll();
    }
    if (!ok)
        return;

    // ctx is the receiver, so the handler runs in the server thread, where sockets may be used.
    QObject::connect(&server, &QTcpServer::newConnection, &ctx, [this, &server, &ctx] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            int id = 0;
            {
                // Counted before the Connection exists, as its end lowers `open` again.
                QMutexLocker lock(&mutex);
                id = nextConnectionId++;
                ++accepted;
                ++open;
                peak = qMax(peak, open);
            }
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto *c = new Connection(this, socket, id, &ctx);
            // Has to come before start(), which may find the socket closed and take the connection
            // off the list; added afterwards, the pointer would outlast the object.
            connections.append(c);
            c->start();
        }
    });

    exec();

    {
        // releaseStalls() posts while it holds this mutex, so after this line it posts nothing
        // more to ctx.
        QMutexLocker lock(&mutex);
        context = nullptr;
    }
    server.close();
    // This local hides the counter `open`, which the destructors below lower. They also settle the
    // active and stalled counts of answers cut off by the stop.
    const QList<Connection *> open = connections;
    connections.clear();
    for (Connection *c : open)
        delete c;
    // Connections that already disconnected are children of ctx and go with it.
}

bool TestHttpServer::Core::signatureSpent(const RequestRecord &request, qint64 budget) const
{
    const QByteArray signature = signatureOf(request.target);
    if (signature.isEmpty())
        return true;
    // Bytes count as they are sent, also those of answers still running. With a budget of 1000, a
    // link that has sent 600 is accepted again and may end at 1200; the request after that is
    // refused. resetCounters() drops the records, and with them what a signature has used.
    qint64 sent = 0;
    for (const RequestRecord &earlier : records) {
        if (earlier.path == request.path && signatureOf(earlier.target) == signature)
            sent += earlier.bodyBytesSent;
    }
    return sent >= budget;
}

// ---- Public side ------------------------------------------------------------------------

QByteArray TestHttpServer::RequestRecord::header(const QByteArray &name) const
{
    // The first match wins when a header is repeated. An empty result means absent or empty;
    // hasHeader() tells the two apart.
    for (const auto &h : headers) {
        if (equalsNoCase(h.first, name))
            return h.second;
    }
    return {};
}

bool TestHttpServer::RequestRecord::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (equalsNoCase(h.first, name))
            return true;
    }
    return false;
}

TestHttpServer::TestHttpServer()
    : m_core(std::make_unique<Core>())
{
}

TestHttpServer::~TestHttpServer()
{
    // The thread has to be finished before Core is destroyed, as Qt does not allow destroying a
    // running QThread.
    stop();
}

bool TestHttpServer::start(quint16 port)
{
    // A server already running keeps its port; the argument has no effect then.
    if (m_core->isRunning())
        return isListening();
    {
        QMutexLocker lock(&m_core->startMutex);
        // Cleared before the thread starts, or a second start would take the outcome of the first
        // for its own.
        m_core->startDone = false;
        m_core->listenOk = false;
        m_core->requestedPort = port;
    }
    m_core->start();
    QMutexLocker lock(&m_core->startMutex);
    while (!m_core->startDone)
        m_core->startCondition.wait(&m_core->startMutex);
    const bool ok = m_core->listenOk;
    lock.unlock();
    // run() is about to return after a failed listen. Waiting for it makes isRunning() false, so
    // that another port can be tried at once.
    if (!ok)
        m_core->wait();
    return ok;
}

void TestHttpServer::stop()
{
    if (!m_core->isRunning())
        return;
    m_core->quit();
    // Returns when run() has deleted the connections, so the counts are settled by then.
    m_core->wait();
    m_core->port = 0;
}

bool TestHttpServer::isListening() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->context != nullptr;
}

quint16 TestHttpServer::port() const
{
    return m_core->port;
}

QUrl TestHttpServer::url(const QByteArray &path, const QByteArray &host) const
{
    // The path is taken as already percent-encoded.
    return QUrl::fromEncoded(urlBytes(path, host));
}

QByteArray TestHttpServer::urlBytes(const QByteArray &path, const QByteArray &host) const
{
    return "http://" + host + ':' + QByteArray::number(port()) + (path.startsWith('/') ? path : '/' + path);
}

void TestHttpServer::setResource(const QByteArray &path, const Resource &resource)
{
    QMutexLocker lock(&m_core->mutex);
    const auto it = m_core->resources.constFind(path);
    PathState &state = m_core->paths[path];
    // A path that is in use keeps the counts whose settings stay the same; a path without a
    // resource may still have counts from before its removal or from 404 answers, so these three
    // start at zero.
    if (it != m_core->resources.constEnd()) {
        resetChangedCounts(state, *it, resource);
    } else {
        state.failsUsed = 0;
        state.closesUsed = 0;
        state.stallsUsed = 0;
    }
    m_core->resources.insert(path, resource);
}

void TestHttpServer::setContent(const QByteArray &path, const QByteArray &content, const QByteArray &contentType)
{
    // Starts from a default Resource, so faults and headers set earlier on this path are gone.
    // updateResource() keeps them.
    Resource r;
    r.content = content;
    r.contentType = contentType;
    setResource(path, r);
}

void TestHttpServer::setGenerated(const QByteArray &path, qint64 size, quint64 seed)
{
    Resource r;
    r.generatedSize = size;
    r.seed = seed;
    setResource(path, r);
}

void TestHttpServer::updateResource(const QByteArray &path, const std::function<void(Resource &)> &edit)
{
    QMutexLocker lock(&m_core->mutex);
    // An unknown path gets a default resource, which `edit` then fills in.
    Resource &r = m_core->resources[path];
    const Resource before = r;
    // Runs with the mutex held, so `edit` must not call methods of this server that lock it, which
    // would deadlock.
    edit(r);
    resetChangedCounts(m_core->paths[path], before, r);
}

TestHttpServer::Resource TestHttpServer::resource(const QByteArray &path) const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->resources.value(path);
}

void TestHttpServer::removeResource(const QByteArray &path)
{
    QMutexLocker lock(&m_core->mutex);
    // Later requests get 404. The counts of the path stay, and answers in progress finish from
    // their own copy.
    m_core->resources.remove(path);
}

void TestHttpServer::releaseStalls()
{
    QMutexLocker lock(&m_core->mutex);
    if (!m_core->context)
        return;
    Core *core = m_core.get();
    // Queued, so this returns before the stalls have ended and stalledResponses() may still count
    // them for a moment.
    QMetaObject::invokeMethod(
        m_core->context,
        [core] {
            // A copy, since a released response can end its connection and change the list. The
            // pointers stay valid during the loop because connections are deleted later, from the
            // event loop.
            const QList<Connection *> all = core->connections;
            for (Connection *c : all)
                c->releaseStall();
        },
        Qt::QueuedConnection);
}

int TestHttpServer::stalledResponses() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->stalled;
}

int TestHttpServer::requestCount(const QByteArray &path, const QByteArray &method) const
{
    QMutexLocker lock(&m_core->mutex);
    int n = 0;
    for (const RequestRecord &r : std::as_const(m_core->records)) {
        // An empty path or method matches all requests.
        if ((path.isEmpty() || r.path == path) && (method.isEmpty() || r.method == method))
            ++n;
    }
    return n;
}

QList<TestHttpServer::RequestRecord> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->records;
}

QList<TestHttpServer::RequestRecord> TestHttpServer::requests(const QByteArray &path) const
{
    QMutexLocker lock(&m_core->mutex);
    QList<RequestRecord> out;
    for (const RequestRecord &r : std::as_const(m_core->records)) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int TestHttpServer::connectionsAccepted() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->accepted;
}

int TestHttpServer::openConnections() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->open;
}

int TestHttpServer::peakConnections() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->peak;
}

int TestHttpServer::peakConcurrentResponses(const QByteArray &path) const
{
    QMutexLocker lock(&m_core->mutex);
    // An unknown path gives a default entry and so 0, without creating one.
    return m_core->paths.value(path).peakActive;
}

qint64 TestHttpServer::bodyBytesSent() const
{
    QMutexLocker lock(&m_core->mutex);
    // Counts bytes handed to the sockets; after a broken connection some of them may not have
    // reached the client.
    return m_core->bodyBytes;
}

void TestHttpServer::resetCounters()
{
    QMutexLocker lock(&m_core->mutex);
    // After five records the base is 5. An answer still running with index 4 then maps to -1 and
    // changes no record, and the next request gets index 5.
    m_core->recordBase += m_core->records.size();
    m_core->records.clear();
    m_core->accepted = 0;
    // Connections that are still open count towards the new peak. `open`, `stalled` and the active
    // counts are left alone, because the ends still to come will lower them.
    m_core->peak = m_core->open;
    m_core->bodyBytes = 0;
    for (PathState &s : m_core->paths) {
        s.failsUsed = 0;
        s.closesUsed = 0;
        s.stallsUsed = 0;
        s.staleHeadsUsed = 0;
        s.peakActive = s.active;
    }
}

QByteArray TestHttpServer::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
    }
}
