#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests, with faults switched per resource.
//
// The server runs on its own thread with its own event loop, so the code under test may
// block the test's thread (a synchronous probe, a libcurl call) and still be answered.
// Every public method is thread-safe and may be called from the test thread at any time,
// also while transfers are in flight; a response reads its resource's settings once, when
// its request arrives (except releaseStalls(), which acts at once).
//
//     TestHttpServer server;
//     QVERIFY(server.start());
//     TestHttpServer::Resource r;
//     r.generatedSize = 10 * 1024 * 1024;          // 10 MiB of testutil::generatedBytes(…, seed 1)
//     r.etag = "\"v1\"";
//     r.closeAfterBytes = 65536; r.closeTimes = 1; // the first GET breaks after 64 KiB
//     server.setResource("/file.bin", r);
//     const QUrl url = server.url("/file.bin");     // http://127.0.0.1:<port>/file.bin
//     … download, then compare with testutil::generatedSha256(r.generatedSize, r.seed) …
//     QCOMPARE(server.requestCount("/file.bin", "GET"), 2);
//
// Behaviour without faults: GET and HEAD are answered; "Range: bytes=a-b", "bytes=a-" and
// "bytes=-n" (one range) get 206 with Content-Range; a range starting at or beyond the end
// gets 416 with "Content-Range: bytes */<size>"; several ranges in one header get 200 with
// the whole body. If-Range is honoured: when it matches neither the ETag nor Last-Modified,
// the answer is 200 with the whole body. Keep-alive is on (HTTP/1.1 default; "Connection:
// close" or HTTP/1.0 closes after the response). Unknown paths get 404. POST is answered like
// GET on a resource with acceptPost (a fixedStatus answers every method); other methods get
// 405. A request body (Content-Length) is read whole before the answer and kept in the
// request's record. Paths are matched exactly, as sent (still percent-encoded), without the
// query.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QtGlobal>

#include <functional>
#include <memory>

class TestHttpServer
{
public:
    enum class AcceptRanges {
        Bytes,  // "Accept-Ranges: bytes"
        None,   // "Accept-Ranges: none"
        Absent, // no Accept-Ranges header
    };

    enum class ContentRangeFault {
        NoFault,
        Missing,      // 206 without a Content-Range header
        WrongStart,   // 206 whose Content-Range start is one past the requested start (body is right)
        StartBefore,  // 206 whose Content-Range start is one before the requested start (body is right;
                      // a range from byte 0 is announced rightly)
        Multipart,    // 206 as "multipart/byteranges" holding the one range, no Content-Range header
        UnknownTotal, // "Content-Range: bytes a-b/*"
        Garbage,      // "Content-Range: bytes garbage"
    };

    // Everything a path serves. Copy, change, and pass to setResource() / updateResource().
    struct Resource
    {
        // Body: `content`, or when generatedSize >= 0, that many bytes of the generated
        // stream `seed` (testutil::fillGenerated), produced on the fly.
        QByteArray content;
        qint64 generatedSize = -1;
        quint64 seed = 1;
        QByteArray contentType = "application/octet-stream";

        // Validators and naming headers; empty means not sent.
        QByteArray etag;               // sent as given, quotes included: "\"v1\""
        bool etagOnHeadOnly = false;   // the ETag goes on HEAD answers only
        bool validatorsOnGetOnly = false; // ETag and Last-Modified go on GET answers only
        // Every answer carries an ETag of its own ("\"e1\"", "\"e2\"", … counted per path) in
        // place of `etag`, over the same bytes: If-Range never matches it.
        bool etagPerAnswer = false;
        QByteArray lastModified;       // an HTTP date, e.g. "Wed, 21 Oct 2015 07:28:00 GMT"
        QByteArray contentDisposition; // the header's value as given
        QList<QPair<QByteArray, QByteArray>> extraHeaders; // added to every answer of this path

        // Ranges.
        bool honourRanges = true;                       // false: Range ignored, 200 with the whole body
        AcceptRanges acceptRanges = AcceptRanges::Bytes; // what is announced (independent of the above)
        bool honourIfRange = true;                       // false: If-Range ignored
        ContentRangeFault contentRangeFault = ContentRangeFault::NoFault;
        // A 206 carries at most this many bytes of the range asked for, with an honest
        // Content-Range (-1: the whole range).
        qint64 maxRangeAnswer = -1;
        // A host that caps range connections: while this many ranged answers (206) of this
        // path are in flight, a further ranged request is answered with `overRangeCapStatus`;
        // 200 means the whole body ignoring the Range. -1: no cap.
        int maxConcurrentRanged = -1;
        int overRangeCapStatus = 200;
        // A ranged GET whose range starts at byte 0 gets 200 with the whole body.
        bool wholeForFirstRange = false;
        // A GET without a Range header gets 206 with the (honest) Content-Range of "bytes=1-",
        // or with the multipart answer of the whole body under ContentRangeFault::Multipart.
        bool faultyWholeGets = false;
        // The body of a GET answer (200 or 206) is this many bytes longer (or, negative,
        // shorter) than its headers announce: the Content-Range of a 206, the resource's size for
        // a 200. With a Content-Length framing that header gives the real body length; the
        // extra bytes continue the stream.
        qint64 bodyLengthDelta = 0;
        int bodyLengthDeltaOn = 0; // the status whose answers it changes (200 or 206); 0: both
        // The body of a GET answer (of status `cutShortOn`, 200 or 206; 0: both) stops this many
        // bytes before the end its headers announce (or at its start, when it is shorter), and
        // the connection closes: every such answer breaks off at the same byte.
        qint64 cutShortBy = 0;
        int cutShortOn = 0;

        // Fixed answers.
        int fixedStatus = 0;   // non-zero: every request gets this status (401, 403, 404, 410, 416, 400, …)
                               // with a short text body; 416 carries "Content-Range: bytes */<size>"
        bool headNotAllowed = false; // HEAD gets 405 (with "Allow: GET")
        // Non-zero: a GET carrying a Range header gets this status (a 2xx such as 203, as a
        // transforming proxy sends) with the whole body and no Content-Range; 204 has no body.
        int rangedStatus = 0;
        bool acceptPost = false;     // POST gets the answer a GET would get
        // A balancer: each GET is redirected (302) to the next of these paths in turn; HEAD is
        // answered by this resource itself.
        QList<QByteArray> balanceTo;
        // Mirrors behind one address: each GET is answered as the resource of the next of these
        // paths in turn would answer it, without a redirect; HEAD is answered by this resource.
        QList<QByteArray> serveInTurn;
        // A link to signed places: its n-th request (n = 1, 2, …; any method) is redirected
        // (302) to signTo[min(n, size) - 1] with the query "?sig=<n>", a new signature each time.
        QList<QByteArray> signTo;
        // A signed place: when positive, a request without a signature ("sig" of the query), or
        // one whose signature's answers have sent this many body bytes, gets 403 (the bytes are
        // counted when the request arrives: answers begun before then run to their end).
        qint64 signatureBytes = 0;
        QByteArray redirectTo; // non-empty: answer `redirectStatus` with this Location (absolute
                               // or relative; use url() of this or another server to build it)
        int redirectStatus = 302;
        // A place that moves on: n >= 0 serves HEAD and the first n GETs of this path itself,
        // and redirects later GETs to `redirectTo`; -1 redirects every request.
        int servedGetsBeforeRedirect = -1;
        // A redirect that leads nowhere: non-zero answers every request with this 3xx status
        // and "Location: <badLocation>" (sent even when empty), or no Location at all when
        // omitLocation is set.
        int badRedirectStatus = 0;
        QByteArray badLocation;
        bool omitLocation = false;

        // A file that changed after it was probed: the first `staleHeadTimes` HEAD answers of
        // this path (-1: every one) announce a Content-Length of `staleHeadSize`, whatever the
        // body framing; the body and every GET stay those of the resource.
        int staleHeadTimes = 0;
        qint64 staleHeadSize = -1;

        // Transient failures: the first `failTimes` requests of this path (any method) get
        // `failStatus` (503, 429, …), with "Retry-After: <retryAfterSeconds>" when >= 0.
        int failTimes = 0;
        int failStatus = 503;
        int retryAfterSeconds = -1;
        QByteArray failMethod; // non-empty: only requests of this method fail (and count)

        // Body framing. With noContentLength the body is close-delimited (no Content-Length,
        // connection closed after it). chunked sends "Transfer-Encoding: chunked".
        bool noContentLength = false;
        bool chunked = false;

        // Speed and faults during the body.
        qint64 rateLimit = 0;          // bytes per second per connection; 0 = unlimited
        int responseDelayMs = 0;       // wait this long before sending the status line
        // Close the connection after this many body bytes of a response (counted from the
        // start of that response's body). Applies to the first `closeTimes` GET answers that
        // carry a body of this path (-1: every time).
        qint64 closeAfterBytes = -1;
        int closeTimes = 1;
        // Pause after this many body bytes of a response for `stallMs` (-1: until
        // releaseStalls() or the client closes). Applies to the first `stallTimes` bodies
        // (-1: every time).
        qint64 stallAfterBytes = -1;
        int stallMs = -1;
        int stallTimes = 1;

        qint64 size() const { return generatedSize >= 0 ? generatedSize : content.size(); }
    };

    // One request as it arrived, with what the server answered.
    struct RequestRecord
    {
        int connectionId = 0; // 1, 2, … in accept order; equal ids mean a reused connection
        QByteArray method;
        QByteArray target;    // as sent, query included
        QByteArray path;      // without the query
        QList<QPair<QByteArray, QByteArray>> headers; // names as sent, in order
        int status = 0;       // the status answered
        qint64 bodyBytesSent = 0; // so far (final once the response is done)
        qint64 receivedMs = 0;    // when its header was complete (milliseconds since the epoch)
        QByteArray body;          // the request's body (its first 16 MiB)
        // The first value of a header, matched case-insensitively; empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    TestHttpServer();
    ~TestHttpServer(); // stops the server: open connections are closed, the thread joined
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    // Starts listening on 127.0.0.1 with an ephemeral port (or `port` when non-zero).
    // Blocks until listening; false when binding failed.
    bool start(quint16 port = 0);
    // Closes every connection and stops listening (the destructor calls it). Idempotent.
    void stop();
    bool isListening() const;
    quint16 port() const;

    // "http://<host>:<port><path>". `host` may be "localhost" to address this server under
    // a second host name (a cross-host redirect without a second server).
    QUrl url(const QByteArray &path, const QByteArray &host = "127.0.0.1") const;
    QByteArray urlBytes(const QByteArray &path, const QByteArray &host = "127.0.0.1") const;

    // ---- Resources (path must start with "/") ----
    void setResource(const QByteArray &path, const Resource &resource);
    // Shortcuts: fixed bytes, or `size` generated bytes of stream `seed`.
    void setContent(const QByteArray &path, const QByteArray &content,
                    const QByteArray &contentType = "application/octet-stream");
    void setGenerated(const QByteArray &path, qint64 size, quint64 seed = 1);
    // Edits a resource in place under the lock (e.g. new seed and ETag behind the same URL).
    // The resource is created with defaults when it does not exist. Per-path counters of
    // failTimes/closeTimes/stallTimes restart when the edit changes that setting.
    void updateResource(const QByteArray &path, const std::function<void(Resource &)> &edit);
    Resource resource(const QByteArray &path) const; // a copy; default Resource when absent
    void removeResource(const QByteArray &path);

    // Ends every current stall (those with stallMs < 0 included); the bodies continue.
    // Wait for stalledResponses() > 0 first when the stall may not have begun yet.
    void releaseStalls();
    int stalledResponses() const; // responses paused in a stall right now

    // ---- Counters (readable at any time) ----
    // Requests whose header was complete, optionally for one path and/or one method.
    int requestCount(const QByteArray &path = {}, const QByteArray &method = {}) const;
    QList<RequestRecord> requests() const;                       // all, in arrival order
    QList<RequestRecord> requests(const QByteArray &path) const; // of one path
    int connectionsAccepted() const; // accepted since start() or resetCounters()
    int openConnections() const;     // currently open
    int peakConnections() const;     // highest number open at once
    // Highest number of responses of one path in flight at once (from request to last byte).
    int peakConcurrentResponses(const QByteArray &path) const;
    qint64 bodyBytesSent() const;    // body bytes written to sockets, all responses
    // Clears records and counters; the peaks restart from the connections open now.
    // Per-path failTimes/closeTimes/stallTimes/staleHeadTimes counts restart too.
    void resetCounters();

    // Reason phrase of a status ("Not Found"), "Unknown" for others.
    static QByteArray reasonPhrase(int status);

    class Core; // the server thread's side; defined in the .cpp
private:
    std::unique_ptr<Core> m_core;
};
