// Self-test of the test peers: the in-tree HTTP server's behaviours as a client sees them on
// the wire, and the nginx fixture's locations.

#include "nginxfixture.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Talks to the in-tree server mostly over plain blocking sockets and compares status, headers and
// body with what the configured resource should give. A test fills in a Resource, registers it
// under a path of its own, resets the counters if it is going to count, and sends through
// connectTo() and request(); readResponse() turns the reply into a RawResponse. The server is
// started once in initTestCase() and shared, so resources and counters carry over from test to
// test unless replaced or reset. One test goes through Qt's network client instead, and the last
// one puts similar requests to nginx.
struct RawResponse
{
    // Stays 0 when no complete header block arrived or the status line held no number.
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool complete = false; // the whole body per Content-Length (or up to the close)
    // Gives the first header of that name, ignoring case. An absent header and an empty one both
    // come back empty; hasHeader() tells them apart.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

// Reads one response from a blocking socket (the test thread blocks; the server must not
// need it). Bodies are delimited by Content-Length or by the close; HEAD has none.
RawResponse readResponse(QTcpSocket &socket, bool head = false, int timeoutMs = testutil::kEventTimeoutMs)
{
    // Returned as it stands, with status 0 and complete false, if the time runs out before the
    // headers end.
    RawResponse r;
    QByteArray buf;
    qsizetype end = -1;
    while ((end = buf.indexOf("\r\n\r\n")) < 0) {
        // Bytes already buffered are looked at first: waitForReadyRead() waits for new data, and
        // none may be coming once the whole answer has arrived.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(timeoutMs))
            return r;
        buf += socket.readAll();
    }
    const QList<QByteArray> lines = buf.left(end).split('\n');
    // value(1) yields an empty array for a malformed status line, where at(1) would be out of
    // range.
    r.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at the line feed leaves the carriage return on the line; trimming takes it
        // off.
        const QByteArray l = lines.at(i).trimmed();
        // The first colon ends the name, so a value such as localhost:8080 keeps its own. Lines
        // with no colon or no name are dropped.
        const qsizetype c = l.indexOf(':');
        if (c > 0)
            r.headers.append({l.left(c).trimmed(), l.mid(c + 1).trimmed()});
    }
    // The last read may have brought part of the body along. It begins after the four bytes of the
    // blank line.
    r.body = buf.mid(end + 4);
    // Must come before Content-Length is looked at: the answer to HEAD announces a length whose
    // bytes are not sent, and waiting for them would use up the timeout.
    if (head) {
        r.complete = true;
        return r;
    }
    bool hasLength = false;
    const qint64 length = r.header("Content-Length").toLongLong(&hasLength);
    // Without a usable Content-Length this reads until a wait fails, which happens on the peer's
    // close or on the timeout.
    while (!hasLength || r.body.size() < length) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(timeoutMs))
            break;
        r.body += socket.readAll();
    }
    // Judged before the body is cut below, so one longer than announced counts as incomplete.
    // Without a length, a socket still connected means that the time ran out and not that the body
    // ended.
    r.complete = hasLength ? r.body.size() == length : socket.state() != QAbstractSocket::ConnectedState;
    // Bytes past the announced length are thrown away, not kept for the next call, so a socket may
    // have just one request under way at a time.
    if (hasLength && r.body.size() > length)
        r.body.truncate(length);
    return r;
}

// Sends a header block and no body, so a POST has to bring its own Content-Length. HTTP/1.1 keeps
// the connection open by default, which lets callers send one request after another on the same
// socket.
RawResponse request(QTcpSocket &socket, const QByteArray &method, const QByteArray &path,
                    const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QByteArray req = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &h : headers)
        req += h.first + ": " + h.second + "\r\n";
    req += "\r\n";
    socket.write(req);
    socket.waitForBytesWritten(testutil::kEventTimeoutMs);
    // The method decides how the answer is read; HEAD is matched in upper case.
    return readResponse(socket, method == "HEAD");
}

bool connectTo(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(testutil::kEventTimeoutMs);
}

} // namespace

class TestHttpServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void keepAliveAndRanges();
    void conditionalAndBrokenRanges_data();
    void conditionalAndBrokenRanges();
    void transientFailuresAndDrops();
    void fixedAnswers_data();
    void fixedAnswers();
    void mirrorsAndValidators();
    void framingThroughQtClient_data();
    void framingThroughQtClient();
    void largeBodyWhileCallerBlocks();
    void rangeCapAndConcurrency();
    void stallAndRelease();
    void rateCapIsALowerBoundOnTime();
    void generatedContentIsStable();
    void postBodiesAreRecorded();

    void nginxLocations();

private:
    TestHttpServer m_server;
};

void TestHttpServerTest::initTestCase()
{
    // The port is known only after start(), so the tests read it from the server each time.
    QVERIFY(m_server.start());
    QVERIFY(m_server.port() != 0);
}

void TestHttpServerTest::keepAliveAndRanges()
{
    TestHttpServer::Resource r;
    // The bytes follow from seed and offset, so the expected content of any slice can be worked
    // out without keeping the whole.
    r.generatedSize = 300000;
    r.seed = 7;
    r.etag = "\"e1\"";
    r.contentDisposition = "attachment; filename=\"a.bin\"";
    m_server.setResource("/k.bin", r);
    // Earlier tests use the same server, and the exact counts below hold only from a clean start.
    m_server.resetCounters();

    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    const RawResponse full = request(s, "GET", "/k.bin");
    QCOMPARE(full.status, 200);
    QVERIFY(full.complete);
    QCOMPARE(full.header("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(full.header("ETag"), QByteArray("\"e1\""));
    QCOMPARE(full.header("Content-Disposition"), QByteArray("attachment; filename=\"a.bin\""));
    QCOMPARE(testutil::sha256(full.body), testutil::generatedSha256(300000, 7));

    // The query does not hinder the match with /k.bin, while the record keeps the target as sent.
    // Both ends of a range are included, so 1000-1999 is 1000 bytes.
    const RawResponse part = request(s, "GET", "/k.bin?x=1", {{"Range", "bytes=1000-1999"}, {"Cookie", "a=b"}});
    QCOMPARE(part.status, 206);
    QCOMPARE(part.header("Content-Range"), QByteArray("bytes 1000-1999/300000"));
    QCOMPARE(part.body, testutil::generatedBytes(1000, 1000, 7));

    // An open range runs to the end: offsets 299990 to 299999, ten bytes.
    const RawResponse open = request(s, "GET", "/k.bin", {{"Range", "bytes=299990-"}});
    QCOMPARE(open.status, 206);
    QCOMPARE(open.body, testutil::generatedBytes(299990, 10, 7));
    // A suffix range counts from the end, so the last five of 300000 bytes begin at 299995.
    const RawResponse suffix = request(s, "GET", "/k.bin", {{"Range", "bytes=-5"}});
    QCOMPARE(suffix.header("Content-Range"), QByteArray("bytes 299995-299999/300000"));
    // Offset 300000 is the first one past the end. The refusal still tells the client the full
    // size.
    const RawResponse beyond = request(s, "GET", "/k.bin", {{"Range", "bytes=300000-"}});
    QCOMPARE(beyond.status, 416);
    QCOMPARE(beyond.header("Content-Range"), QByteArray("bytes */300000"));
    const RawResponse head = request(s, "HEAD", "/k.bin");
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("Content-Length"), QByteArray("300000"));
    QVERIFY(head.body.isEmpty());
    // Sent after HEAD on purpose: body bytes wrongly sent for HEAD would turn up in front of this
    // answer and spoil it. 0-0 is the smallest range, one byte.
    const RawResponse after = request(s, "GET", "/k.bin", {{"Range", "bytes=0-0"}});
    QCOMPARE(after.body, testutil::generatedBytes(0, 1, 7));

    // One connection carried all of them, and the records hold what was sent.
    const QList<TestHttpServer::RequestRecord> recs = m_server.requests("/k.bin");
    // Full, part, open, suffix, beyond, head and after: six GETs and one HEAD. The query did not
    // give its request a separate path.
    QCOMPARE(recs.size(), 7);
    for (const auto &rec : recs)
        QCOMPARE(rec.connectionId, recs.first().connectionId);
    QCOMPARE(m_server.connectionsAccepted(), 1);
    QCOMPARE(recs.at(1).header("cookie"), QByteArray("a=b"));
    QCOMPARE(recs.at(1).target, QByteArray("/k.bin?x=1"));
    QCOMPARE(recs.at(1).status, 206);
    QCOMPARE(recs.at(1).bodyBytesSent, 1000);
    QCOMPARE(m_server.requestCount("/k.bin", "HEAD"), 1);
    QCOMPARE(m_server.requestCount("/k.bin", "GET"), 6);
    // The 26-byte text of the 416 answer counts as body and HEAD adds nothing, so the total is
    // 301042.
    QCOMPARE(m_server.bodyBytesSent(), 300000 + 1000 + 10 + 5 + QByteArray("416 Range Not Satisfiable\n").size() + 1);
    QCOMPARE(m_server.openConnections(), 1);
    s.disconnectFromHost();
    // Polled because the server learns of the close a little later than the client makes it.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, testutil::kEventTimeoutMs);

    QTcpSocket unknown;
    // A new socket, as the first has been closed. An unknown path gives 404; a known one that does
    // not accept POST gives 405.
    QVERIFY(connectTo(unknown, m_server.port()));
    QCOMPARE(request(unknown, "GET", "/missing").status, 404);
    QCOMPARE(request(unknown, "POST", "/k.bin").status, 405);
}

void TestHttpServerTest::conditionalAndBrokenRanges_data()
{
    QTest::addColumn<int>("mode");
    // An empty value means that the request carries no If-Range header.
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("acceptRanges");
    QTest::addColumn<QByteArray>("contentRange");

    // mode 0: defaults; 1: ranges ignored, "none"; 2: ranges ignored, nothing announced;
    // 3..7: the Content-Range faults (kRangeFaults); 8: If-Range ignored.
    QTest::newRow("if-range etag match") << 0 << QByteArray("\"v1\"") << 206 << QByteArray("bytes") << QByteArray("bytes 10-19/1000");
    QTest::newRow("if-range date match") << 0 << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << 206 << QByteArray("bytes") << QByteArray("bytes 10-19/1000");
    // A validator that no longer matches turns the range request into one for the whole file:
    // status 200 and no Content-Range.
    QTest::newRow("if-range mismatch") << 0 << QByteArray("\"old\"") << 200 << QByteArray("bytes") << QByteArray();
    QTest::newRow("ranges off, none") << 1 << QByteArray() << 200 << QByteArray("none") << QByteArray();
    QTest::newRow("ranges off, silent") << 2 << QByteArray() << 200 << QByteArray() << QByteArray();
    QTest::newRow("content-range missing") << 3 << QByteArray() << 206 << QByteArray("bytes") << QByteArray();
    // In the fault rows only the header is wrong. The body is still bytes 10 to 19, as the last
    // comparison of the test checks.
    QTest::newRow("content-range wrong start") << 4 << QByteArray() << 206 << QByteArray("bytes") << QByteArray("bytes 11-19/1000");
    QTest::newRow("content-range start before") << 5 << QByteArray() << 206 << QByteArray("bytes") << QByteArray("bytes 9-19/1000");
    QTest::newRow("content-range unknown total") << 6 << QByteArray() << 206 << QByteArray("bytes") << QByteArray("bytes 10-19/*");
    QTest::newRow("content-range garbage") << 7 << QByteArray() << 206 << QByteArray("bytes") << QByteArray("bytes garbage");
    // The same outdated tag as in the mismatch row, but here it is disregarded and the range is
    // served.
    QTest::newRow("if-range ignored") << 8 << QByteArray("\"old\"") << 206 << QByteArray("bytes") << QByteArray("bytes 10-19/1000");
}

void TestHttpServerTest::conditionalAndBrokenRanges()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, ifRange);
    QFETCH(int, status);
    QFETCH(QByteArray, acceptRanges);
    QFETCH(QByteArray, contentRange);

    // Built afresh for every row and set under the same path, so a fault from one row does not
    // reach the next.
    TestHttpServer::Resource r;
    r.generatedSize = 1000;
    r.etag = "\"v1\"";
    r.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    if (mode == 1) {
        r.honourRanges = false;
        r.acceptRanges = TestHttpServer::AcceptRanges::None;
    } else if (mode == 2) {
        r.honourRanges = false;
        r.acceptRanges = TestHttpServer::AcceptRanges::Absent;
    } else if (mode >= 3 && mode <= 7) {
        using Fault = TestHttpServer::ContentRangeFault;
        // The order has to follow the modes of the data rows: mode 5 minus 3 is index 2,
        // StartBefore.
        constexpr Fault kRangeFaults[] = {Fault::Missing, Fault::WrongStart, Fault::StartBefore, Fault::UnknownTotal,
                                          Fault::Garbage};
        r.contentRangeFault = kRangeFaults[mode - 3];
    } else if (mode == 8) {
        r.honourIfRange = false;
    }
    m_server.setResource("/c.bin", r);

    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    QList<QPair<QByteArray, QByteArray>> headers{{"Range", "bytes=10-19"}};
    if (!ifRange.isEmpty())
        headers.append({"If-Range", ifRange});
    const RawResponse resp = request(s, "GET", "/c.bin", headers);
    QCOMPARE(resp.status, status);
    QCOMPARE(resp.header("Accept-Ranges"), acceptRanges);
    QCOMPARE(resp.header("Content-Range"), contentRange);
    // The comparison above cannot tell a missing header from an empty one, and the missing case
    // must really be missing.
    QCOMPARE(resp.hasHeader("Content-Range"), !contentRange.isEmpty());
    // A 200 has to bring all 1000 bytes even though ten were asked for.
    QCOMPARE(resp.body, status == 206 ? testutil::generatedBytes(10, 10) : testutil::generatedBytes(0, 1000));
}

void TestHttpServerTest::transientFailuresAndDrops()
{
    TestHttpServer::Resource r;
    r.generatedSize = 200000;
    // The faults are used up in turn: two GETs answered 429, then one answer cut after 5000 bytes,
    // then normal service.
    r.failTimes = 2;
    r.failStatus = 429;
    r.retryAfterSeconds = 3;
    r.closeAfterBytes = 5000;
    r.closeTimes = 1;
    m_server.setResource("/t.bin", r);
    m_server.resetCounters();

    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    // Both refusals come over the same socket, so a busy answer must leave the connection open for
    // the next try.
    for (int i = 0; i < 2; ++i) {
        const RawResponse busy = request(s, "GET", "/t.bin");
        QCOMPARE(busy.status, 429);
        QCOMPARE(busy.header("Retry-After"), QByteArray("3"));
    }
    // The first full answer breaks after 5000 body bytes: the peer closes the connection.
    const RawResponse broken = request(s, "GET", "/t.bin");
    QCOMPARE(broken.status, 200);
    // The full size is promised although 5000 bytes are sent; that gap is how a client notices the
    // break.
    QCOMPARE(broken.header("Content-Length"), QByteArray("200000"));
    QVERIFY(!broken.complete);
    QCOMPARE(broken.body, testutil::generatedBytes(0, 5000));
    // Lets the socket take note of the close. It cannot carry another request, hence the new one
    // below.
    QTRY_COMPARE_WITH_TIMEOUT(s.state(), QAbstractSocket::UnconnectedState, testutil::kEventTimeoutMs);

    QTcpSocket again;
    QVERIFY(connectTo(again, m_server.port()));
    // Picks up where the break happened: 200000 less 5000 leaves 195000 bytes. closeTimes was 1,
    // so this answer is not cut.
    const RawResponse whole = request(again, "GET", "/t.bin", {{"Range", "bytes=5000-"}});
    QCOMPARE(whole.status, 206);
    QVERIFY(whole.complete);
    QCOMPARE(whole.body, testutil::generatedBytes(5000, 195000));
    // One for the two refusals and the broken answer, one for the resumed download.
    QCOMPARE(m_server.connectionsAccepted(), 2);

    // Changing the setting re-arms it.
    m_server.updateResource("/t.bin", [](TestHttpServer::Resource &res) { res.failTimes = 1; res.failStatus = 503; });
    QCOMPARE(request(again, "GET", "/t.bin").status, 503);
    // The single failure was spent on the GET before it.
    QCOMPARE(request(again, "HEAD", "/t.bin").status, 200);
}

void TestHttpServerTest::fixedAnswers_data()
{
    QTest::addColumn<int>("fixed");
    QTest::addColumn<bool>("headNotAllowed");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");

    // These rows expect the very status they configure; a fixed status of 0 in the later rows
    // leaves the answer to the usual handling.
    for (int code : {400, 401, 403, 404, 410, 416})
        QTest::addRow("%d", code) << code << false << QByteArray("GET") << code;
    QTest::newRow("HEAD 405") << 0 << true << QByteArray("HEAD") << 405;
    // Guards against the HEAD refusal spilling over to GET.
    QTest::newRow("GET with HEAD 405") << 0 << true << QByteArray("GET") << 200;
}

void TestHttpServerTest::fixedAnswers()
{
    QFETCH(int, fixed);
    QFETCH(bool, headNotAllowed);
    QFETCH(QByteArray, method);
    QFETCH(int, status);

    TestHttpServer::Resource r;
    r.content = "payload";
    r.fixedStatus = fixed;
    r.headNotAllowed = headNotAllowed;
    m_server.setResource("/f", r);
    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    const RawResponse resp = request(s, method, "/f");
    QCOMPARE(resp.status, status);
    // The content is the seven bytes of "payload", so the refusal must name 7 as the size.
    if (status == 416)
        QCOMPARE(resp.header("Content-Range"), QByteArray("bytes */7"));
    if (status == 200)
        QCOMPARE(resp.body, QByteArray("payload"));
    // The connection stays usable after an error answer.
    QCOMPARE(request(s, "GET", "/nothing-here").status, 404);
}

// Places that move on, mirrors behind one address, validators on GET only and an ETag new
// on every answer.
void TestHttpServerTest::mirrorsAndValidators()
{
    TestHttpServer::Resource place;
    place.content = "place";
    place.redirectTo = "/stale";
    // Counts GETs: the HEAD sent first below does not use up the one direct answer.
    place.servedGetsBeforeRedirect = 1;
    m_server.setResource("/place", place);
    TestHttpServer::Resource stale;
    stale.content = "stale";
    m_server.setResource("/stale", stale);
    TestHttpServer::Resource fresh;
    fresh.content = "fresh";
    fresh.etag = "\"f\"";
    fresh.lastModified = "Tue, 08 Dec 2026 10:00:00 GMT";
    fresh.validatorsOnGetOnly = true;
    m_server.setResource("/fresh", fresh);
    TestHttpServer::Resource proxy;
    proxy.content = "proxy";
    proxy.serveInTurn = {"/stale", "/fresh"};
    m_server.setResource("/proxy", proxy);
    TestHttpServer::Resource tagged;
    tagged.content = "tagged";
    tagged.etagPerAnswer = true;
    m_server.setResource("/tagged", tagged);

    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    // HEAD and the first GET are the place's own; later GETs are sent on.
    QCOMPARE(request(s, "HEAD", "/place").status, 200);
    QCOMPARE(request(s, "GET", "/place").body, QByteArray("place"));
    // request() does not follow redirects, so the 302 itself can be looked at.
    const RawResponse moved = request(s, "GET", "/place");
    QCOMPARE(moved.status, 302);
    QCOMPARE(moved.header("Location"), QByteArray("/stale"));

    const RawResponse head = request(s, "HEAD", "/fresh");
    // Left out for HEAD, while the GET that follows gets both validators.
    QVERIFY(!head.hasHeader("ETag") && !head.hasHeader("Last-Modified"));
    const RawResponse get = request(s, "GET", "/fresh");
    QCOMPARE(get.header("ETag"), QByteArray("\"f\""));
    QCOMPARE(get.header("Last-Modified"), fresh.lastModified);

    // The mirrors answer in turn without a redirect; HEAD is the proxy's own.
    QCOMPARE(request(s, "HEAD", "/proxy").header("Content-Length"), QByteArray("5"));
    // The HEAD before did not take a turn, so the first mirror answers first; the third GET comes
    // round to it again.
    QCOMPARE(request(s, "GET", "/proxy").body, QByteArray("stale"));
    QCOMPARE(request(s, "GET", "/proxy").body, QByteArray("fresh"));
    QCOMPARE(request(s, "GET", "/proxy").body, QByteArray("stale"));

    const RawResponse first = request(s, "GET", "/tagged");
    // The tags are numbered by answer, beginning with e1.
    QCOMPARE(first.header("ETag"), QByteArray("\"e1\""));
    // If-Range with the tag just seen gets the whole file: the next answer has its own.
    const RawResponse second = request(s, "GET", "/tagged", {{"Range", "bytes=1-"}, {"If-Range", "\"e1\""}});
    QCOMPARE(second.status, 200);
    QCOMPARE(second.header("ETag"), QByteArray("\"e2\""));
    QCOMPARE(second.body, QByteArray("tagged"));
}

void TestHttpServerTest::framingThroughQtClient_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("noLength");
    QTest::addColumn<bool>("redirectCrossHost");

    QTest::newRow("content-length") << false << false << false;
    QTest::newRow("chunked") << true << false << false;
    QTest::newRow("close-delimited") << false << true << false;
    QTest::newRow("redirect to localhost") << false << false << true;
}

void TestHttpServerTest::framingThroughQtClient()
{
    QFETCH(bool, chunked);
    QFETCH(bool, noLength);
    QFETCH(bool, redirectCrossHost);

    TestHttpServer::Resource r;
    // An odd length is no multiple of an even block size, so the handling of a short last piece is
    // tested too.
    r.generatedSize = 700001;
    r.seed = 3;
    r.chunked = chunked;
    r.noContentLength = noLength;
    m_server.setResource("/q.bin", r);
    TestHttpServer::Resource hop;
    hop.redirectTo = m_server.urlBytes("/q.bin", "localhost");
    m_server.setResource("/hop", hop);
    m_server.resetCounters();

    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(m_server.url(redirectCrossHost ? "/hop" : "/q.bin")));
    // Set up before the event loop runs again, so the finished signal cannot slip by. The wait
    // runs the loop that the network client needs.
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(testutil::kEventTimeoutMs));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // Qt has already removed any chunk framing, so the plain content is compared whichever way it
    // was sent.
    QCOMPARE(testutil::sha256(reply->readAll()), testutil::generatedSha256(700001, 3));
    if (chunked)
        QCOMPARE(m_server.requests("/q.bin").first().status, 200);
    if (redirectCrossHost) {
        // Qt's client sometimes sends the first request twice on its connection.
        QVERIFY(m_server.requestCount("/hop") >= 1);
        // The Host header shows that the client went to the new name and did not reuse the old
        // one.
        QCOMPARE(m_server.requests("/q.bin").first().header("Host"), "localhost:" + QByteArray::number(m_server.port()));
    }
    delete reply;
}

void TestHttpServerTest::largeBodyWhileCallerBlocks()
{
    // 100 MiB + 1 generated on the fly; the test thread only blocks in waitForReadyRead.
    const qint64 size = 100 * 1024 * 1024 + 1;
    m_server.setGenerated("/big.bin", size, 11);
    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    s.write("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    // Read by hand instead of with readResponse(), so the body can be hashed piece by piece
    // without being held in memory whole.
    QByteArray buf;
    qsizetype end = -1;
    while ((end = buf.indexOf("\r\n\r\n")) < 0) {
        QVERIFY(s.waitForReadyRead(testutil::kEventTimeoutMs));
        buf += s.readAll();
    }
    QVERIFY(buf.startsWith("HTTP/1.1 200"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Body bytes that came with the headers count too: all that follows the four bytes of the
    // blank line.
    qint64 got = buf.size() - end - 4;
    hash.addData(QByteArrayView(buf.constData() + end + 4, buf.size() - end - 4));
    while (got < size) {
        if (!s.bytesAvailable())
            QVERIFY(s.waitForReadyRead(testutil::kEventTimeoutMs));
        // At most 4 MiB at a time, which bounds the size of a piece.
        const QByteArray chunk = s.read(4 * 1024 * 1024);
        got += chunk.size();
        hash.addData(chunk);
    }
    // The loop ends at or beyond the size, so surplus bytes in the last piece would show here.
    QCOMPARE(got, size);
    QCOMPARE(hash.result().toHex(), testutil::generatedSha256(size, 11));
}

void TestHttpServerTest::rangeCapAndConcurrency()
{
    // Ranged answers stall after 1 byte so they stay in flight; the cap is 2.
    TestHttpServer::Resource r;
    r.generatedSize = 100000;
    r.maxConcurrentRanged = 2;
    r.stallAfterBytes = 1;
    // -1 sets no limit on how many answers stall, and -1 for the time holds them until
    // releaseStalls(). With a limit of one, the later answers would finish and free their slots.
    r.stallTimes = -1;
    r.stallMs = -1;
    m_server.setResource("/cap.bin", r);
    m_server.setGenerated("/free.bin", 10);
    m_server.resetCounters();

    QList<QTcpSocket *> sockets;
    for (int i = 0; i < 4; ++i) {
        // The test object is the parent, so the sockets are still freed if a check fails and the
        // function returns early.
        auto *s = new QTcpSocket(this);
        sockets.append(s);
        QVERIFY(connectTo(*s, m_server.port()));
        s->write("GET /cap.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=" + QByteArray::number(i * 100) + "-\r\n\r\n");
        s->flush();
        // The next request waits until this one is recorded. That fixes the order, and with it
        // which two requests get the ranged slots.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/cap.bin"), i + 1, testutil::kEventTimeoutMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server.stalledResponses(), 4, testutil::kEventTimeoutMs);
    const QList<TestHttpServer::RequestRecord> recs = m_server.requests("/cap.bin");
    QCOMPARE(recs.at(0).status, 206);
    QCOMPARE(recs.at(1).status, 206);
    // Over the cap a range is not refused but answered with the whole file, so a client has to
    // expect 200 here.
    QCOMPARE(recs.at(2).status, 200);
    QCOMPARE(recs.at(3).status, 200);
    QCOMPARE(m_server.peakConcurrentResponses("/cap.bin"), 4);

    // Many more connections at once, answered while the others are held.
    QList<QTcpSocket *> more;
    // Sixteen idle connections beside the four held ones make twenty.
    for (int i = 0; i < 16; ++i) {
        auto *s = new QTcpSocket(this);
        more.append(s);
        QVERIFY(connectTo(*s, m_server.port()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 20, testutil::kEventTimeoutMs);
    for (QTcpSocket *s : more)
        QCOMPARE(request(*s, "GET", "/free.bin").body, testutil::generatedBytes(0, 10));
    QCOMPARE(m_server.peakConnections(), 20);

    m_server.releaseStalls();
    for (int i = 0; i < 4; ++i) {
        const RawResponse resp = readResponse(*sockets.at(i));
        QVERIFY(resp.complete);
        // The second request began at 100 and so gets 99900 bytes; the third and fourth asked for
        // 200 and 300 but get the file from the start.
        QCOMPARE(resp.body, i < 2 ? testutil::generatedBytes(i * 100, 100000 - i * 100) : testutil::generatedBytes(0, 100000));
    }
    QCOMPARE(m_server.stalledResponses(), 0);
    qDeleteAll(sockets);
    qDeleteAll(more);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, testutil::kEventTimeoutMs);

    // With the slots free again, a ranged request gets 206.
    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    // The stall has no limit, so without switching it off this answer would be held after its
    // first byte as well.
    m_server.updateResource("/cap.bin", [](TestHttpServer::Resource &res) { res.stallAfterBytes = -1; });
    QCOMPARE(request(s, "GET", "/cap.bin", {{"Range", "bytes=5-9"}}).status, 206);
}

void TestHttpServerTest::stallAndRelease()
{
    TestHttpServer::Resource r;
    r.generatedSize = 50000;
    r.stallAfterBytes = 20000;
    r.stallMs = -1;
    m_server.setResource("/s.bin", r);
    m_server.resetCounters();

    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    s.write("GET /s.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    // The count is exact once the answer is known to be held, so waiting for the stall has to come
    // before reading bodyBytesSent().
    QTRY_COMPARE_WITH_TIMEOUT(m_server.stalledResponses(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(m_server.bodyBytesSent(), 20000);
    m_server.releaseStalls();
    // The first 20000 bytes have been sent already and the rest follows the release; the client
    // sees one unbroken body.
    const RawResponse resp = readResponse(s);
    QVERIFY(resp.complete);
    QCOMPARE(resp.body, testutil::generatedBytes(0, 50000));
    // Only the first body stalls (stallTimes 1); a timed stall ends by itself.
    m_server.updateResource("/s.bin", [](TestHttpServer::Resource &res) { res.stallMs = 100; });
    QVERIFY(request(s, "GET", "/s.bin").complete);
    QVERIFY(request(s, "GET", "/s.bin").complete);
}

void TestHttpServerTest::rateCapIsALowerBoundOnTime()
{
    TestHttpServer::Resource r;
    r.generatedSize = 120000;
    r.rateLimit = 200000;
    m_server.setResource("/slow.bin", r);
    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    // Started after connecting, so only the request and its answer are timed. The check allows 10
    // ms less than the computed time and sets no upper limit, as a busy machine can only make it
    // longer.
    QElapsedTimer t;
    t.start();
    const RawResponse resp = request(s, "GET", "/slow.bin");
    QVERIFY(resp.complete);
    // 120000 bytes at 200000 B/s with a 10000-byte burst cannot arrive in under 550 ms.
    QVERIFY2(t.elapsed() >= 540, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(resp.body, testutil::generatedBytes(0, 120000));
}

void TestHttpServerTest::generatedContentIsStable()
{
    // Slices agree with the whole at unaligned offsets, seeds differ, files match the stream.
    const QByteArray whole = testutil::generatedBytes(0, 1000, 5);
    // The offset and length are odd on purpose, so the slice starts and ends in the middle of any
    // larger unit the generator may work in.
    QCOMPARE(testutil::generatedBytes(3, 17, 5), whole.mid(3, 17));
    QCOMPARE(testutil::generatedBytes(997, 3, 5), whole.mid(997, 3));
    QVERIFY(testutil::generatedBytes(0, 1000, 6) != whole);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("g.bin"));
    // The five extra bytes keep the size from being a multiple of a round buffer, so the last
    // write and the last read are short.
    QVERIFY(testutil::writeGeneratedFile(path, 3 * 1024 * 1024 + 5, 5));
    QCOMPARE(testutil::fileSha256(path), testutil::generatedSha256(3 * 1024 * 1024 + 5, 5));
    // Ties the streamed hash to that of the bytes in memory; without it the two sides of the file
    // comparison could agree on the same wrong content.
    QCOMPARE(testutil::generatedSha256(1000, 5), testutil::sha256(whole));
}

void TestHttpServerTest::postBodiesAreRecorded()
{
    TestHttpServer::Resource relay;
    relay.content = "ok";
    relay.acceptPost = true;
    m_server.setResource("/relay", relay);
    m_server.setContent("/plain", "x");
    TestHttpServer::Resource empty;
    empty.acceptPost = true;
    empty.fixedStatus = 204;
    m_server.setResource("/empty", empty);
    m_server.resetCounters();

    // The body comes in two writes; the answer waits for all of it, and the connection is
    // kept for the next request.
    QTcpSocket s;
    QVERIFY(connectTo(s, m_server.port()));
    const QByteArray body = "{\"title\":\"t\",\"body\":\"line\\nline\"}";
    // Announces the full length but sends the first five bytes only, so the server has to wait for
    // the rest.
    s.write("POST /relay?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(5));
    s.waitForBytesWritten(testutil::kEventTimeoutMs);
    QTest::qWait(50); // no answer before the whole body
    // A request enters the records only when its body is complete.
    QCOMPARE(m_server.requestCount("/relay"), 0);
    s.write(body.mid(5));
    const RawResponse answer = readResponse(s);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("ok"));

    // The length is given as 0 because request() sends no body, and the server should not wait for
    // one.
    const RawResponse refused = request(s, "POST", "/plain", {{"Content-Length", "0"}});
    QCOMPARE(refused.status, 405);
    const RawResponse noContent = request(s, "POST", "/empty", {{"Content-Length", "0"}});
    QCOMPARE(noContent.status, 204);
    QVERIFY(noContent.body.isEmpty());

    const QList<TestHttpServer::RequestRecord> records = m_server.requests();
    // Asked without a path, the records of the three resources come in the order of arrival:
    // /relay, /plain, /empty.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0).method, QByteArray("POST"));
    QCOMPARE(records.at(0).target, QByteArray("/relay?q=1"));
    // The two writes must be joined again with nothing lost at the seam.
    QCOMPARE(records.at(0).body, body);
    QCOMPARE(records.at(0).header("Content-Type"), QByteArray("application/json"));
    QVERIFY(records.at(1).body.isEmpty());
    // The refused POST in between did not cost the connection.
    QCOMPARE(records.at(2).connectionId, records.at(0).connectionId);
}

void TestHttpServerTest::nginxLocations()
{
    if (!NginxFixture::isAvailable())
        QSKIP("nginx is not installed");
    QTemporaryDir served;
    QVERIFY(testutil::writeGeneratedFile(served.filePath(QStringLiteral("f.bin")), 100000, 2));
    NginxFixture nginx(served.path(), 400000);
    QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));

    struct Case
    {
        NginxFixture::Location location;
        int status;
        QByteArray acceptRanges;
    };
    const QList<Case> cases{
        {NginxFixture::Location::Plain, 206, "bytes"},
        {NginxFixture::Location::Limited, 206, "bytes"},
        {NginxFixture::Location::NoRanges, 200, "none"},
        {NginxFixture::Location::NoRangesQuiet, 200, {}},
    };
    QTcpSocket s;
    QVERIFY(connectTo(s, nginx.port()));
    for (const Case &c : cases) {
        // Only the path is taken from the URL, since the requests go over the socket that is
        // already connected.
        const QByteArray path = nginx.url(c.location, QStringLiteral("f.bin")).path(QUrl::FullyEncoded).toLatin1();
        // nginx announces Accept-Ranges on whole answers only.
        QCOMPARE(request(s, "HEAD", path).header("Accept-Ranges"), c.acceptRanges);
        // From offset 100 of 100000 bytes, 99900 are left; a location that ignores ranges sends
        // the whole file.
        const RawResponse resp = request(s, "GET", path, {{"Range", "bytes=100-"}});
        QCOMPARE(resp.status, c.status);
        QCOMPARE(resp.body, testutil::generatedBytes(c.status == 206 ? 100 : 0, c.status == 206 ? 99900 : 100000, 2));
    }
    // nginx logs a request after its answer went out: the last line may lag behind.
    QTRY_COMPARE_WITH_TIMEOUT(nginx.accessLog().size(), 8, testutil::kEventTimeoutMs);
    QList<NginxFixture::AccessEntry> log = nginx.accessLog();
    QCOMPARE(log.first().method, QByteArray("HEAD"));
    // Drops the HEAD of the first location, which brings its GET to the front. The order is
    // certain because the requests went one after another over one connection.
    log.removeFirst();
    QCOMPARE(log.first().uri, QByteArray("/plain/f.bin"));
    QCOMPARE(log.first().method, QByteArray("GET"));
    QCOMPARE(log.first().range, QByteArray("bytes=100-"));
    QCOMPARE(log.first().bodyBytesSent, 99900);
    // The total includes the response headers, so it must exceed the body alone.
    QVERIFY(log.first().bytesSent > 99900);
    QCOMPARE(nginx.distinctConnections(), 1);
    // The HEAD and the GET of this location. The quiet variant's lines must not be counted in.
    QCOMPARE(nginx.accessLog("/noranges/f.bin").size(), 2);
}

QTEST_GUILESS_MAIN(TestHttpServerTest)
#include "tst_testhttpserver.moc"
