// URL probe against the loopback test server: what a server's answers turn into, how
// redirects are followed and where cookies may go, and how an abort ends a probe.

#include "testhttpserver.h"
#include "testutil.h"
#include "urlprobe.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QTest>

#include <curl/curl.h>

#include <atomic>
#include <memory>

using Resource = TestHttpServer::Resource;
// Gives Resource a place in Qt's meta-type system, so that serverAnswers_data can carry a whole
// server configuration as one test column and QFETCH can take it out again. The macro has to stand
// at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(Resource)

namespace {

// Passed to the probe as the cookie string. The credential tests compare it byte for byte with the
// Cookie header the server received.
const char kCookies[] = "session=abc123";
// Three entries with three different fates: X-Token is expected at the link's own origin and
// nowhere else, User-Agent at every hop, and __dm_page_url must not reach the wire at all.
const char kHeadersJson[] = R"({"X-Token":"secret","User-Agent":"ProbeTest/1.0","__dm_page_url":"http://x/"})";

// Sets the body size and leaves every other field at its default, so each test states just the
// behaviour it changes. As the first row of serverAnswers_data shows, a default resource answers
// HEAD with its length, accepts ranges and has the type application/octet-stream.
Resource bytesResource(qint64 size)
{
    Resource r;
    r.generatedSize = size;
    return r;
}

} // namespace

// Each test registers resources on the shared loopback server, calls probeUrl, and then checks two
// things: the ProbeResult and the requests the server recorded. The second check matters as much
// as the first, because a right result can still come from too many requests or from credentials
// sent to the wrong host. contentDisposition is the exception: it calls the header parser
// directly, without the server.
class TestProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so
    // the two names must be changed together.
    void serverAnswers_data();
    void serverAnswers();
    void busyServerIsAskedAgain_data();
    void busyServerIsAskedAgain();
    void contentDisposition_data();
    void contentDisposition();
    void redirects_data();
    void redirects();
    void refusedRedirect_data();
    void refusedRedirect();
    void credentialsFollowTheOrigin();
    void explicitOriginWithholdsCredentials();
    void abortBeforeStartSendsNothing();
    void abortDuringRequestEndsProbe();

private:
    // Lives for the whole run, so the tests use different paths to stay out of each other's way.
    TestHttpServer server;
};

// libcurl's global state is set up once, before any probe and before abortDuringRequestEndsProbe
// starts a second thread that uses it.
void TestProbe::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    QVERIFY(server.start());
}

// Undoes initTestCase in reverse order.
void TestProbe::cleanupTestCase()
{
    server.stop();
    curl_global_cleanup();
}

// Runs before every test function and before every data row. Exact counts such as the 3 in
// refusedRedirect hold because requests of earlier rows are wiped here.
void TestProbe::init()
{
    server.resetCounters();
}

// Each row pairs a server behaviour with the full expected result and the exact request sequence.
// A total of -1 means the size is unknown, which is different from 0, a file known to be empty.
void TestProbe::serverAnswers_data()
{
    QTest::addColumn<Resource>("resource");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<bool>("supportsRanges");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("validator");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("reachable"); // effectiveUrl is the probed URL
    QTest::addColumn<QByteArrayList>("methods"); // the requests made, in order

    // The probe goes no further than it must: HEAD alone when that gives a positive length, a
    // ranged GET when it does not, and a second ranged GET when the size is still unknown after
    // the first.
    const QByteArrayList headOnly{"HEAD"};
    const QByteArrayList headThenGet{"HEAD", "GET"};
    const QByteArrayList allThree{"HEAD", "GET", "GET"};
    const QString octet = QStringLiteral("application/octet-stream");

    {
        Resource r = bytesResource(1000);
        QTest::newRow("HEAD 200 with length and ranges") << r << qint64(1000) << true << QString() << QString() << octet
                                                           << true << headOnly;
    }
    {
        Resource r = bytesResource(5000);
        // With HEAD refused, the size has to come from the ranged GET. Its 206 answer carries a
        // single byte, so 5000 is read from the total in Content-Range, as in "bytes 0-0/5000",
        // and not from the length of the body.
        r.headNotAllowed = true;
        QTest::newRow("HEAD 405, ranged GET 206") << r << qint64(5000) << true << QString() << QString() << octet
                                                  << true << headThenGet;
    }
    {
        Resource r = bytesResource(1000);
        // The one row that expects supportsRanges to be false: the header says "none" and no later
        // answer contradicts it, as the length from HEAD already ends the probe.
        r.acceptRanges = TestHttpServer::AcceptRanges::None;
        r.honourRanges = false;
        QTest::newRow("Accept-Ranges none") << r << qint64(1000) << false << QString() << QString() << octet << true
                                            << headOnly;
    }
    {
        Resource r = bytesResource(5000);
        r.headNotAllowed = true;
        // The header denies ranges, yet the server answers the ranged GET with 206. The answer
        // itself counts for more than the header, so ranges are reported as supported.
        r.acceptRanges = TestHttpServer::AcceptRanges::None;
        QTest::newRow("Accept-Ranges none, then a Content-Range total")
            << r << qint64(5000) << true << QString() << QString() << octet << true << headThenGet;
    }
    {
        Resource r = bytesResource(5000);
        r.headNotAllowed = true;
        // A 206 proves that ranges work but here leaves the size open. The last GET meets the same
        // fault, so the result stays at -1; taking the length of the one-byte body instead would
        // wrongly report a size of 1.
        r.contentRangeFault = TestHttpServer::ContentRangeFault::UnknownTotal;
        QTest::newRow("206 with an unknown total") << r << qint64(-1) << true << QString() << QString() << octet
                                                   << true << allThree;
    }
    {
        Resource r = bytesResource(5000);
        r.headNotAllowed = true;
        r.contentRangeFault = TestHttpServer::ContentRangeFault::Missing;
        QTest::newRow("206 without Content-Range") << r << qint64(-1) << true << QString() << QString() << octet
                                                   << true << allThree;
    }
    {
        Resource r = bytesResource(5000);
        r.headNotAllowed = true;
        // A value that cannot be parsed must end as unknown, the same as a missing header, and not
        // as 0 or some partial number.
        r.contentRangeFault = TestHttpServer::ContentRangeFault::Garbage;
        QTest::newRow("206 with a garbage Content-Range") << r << qint64(-1) << true << QString() << QString() << octet
                                                          << true << allThree;
    }
    {
        Resource r = bytesResource(4000);
        r.headNotAllowed = true;
        // None of the three answers tells a size or mentions ranges. supportsRanges still comes
        // out true: a missing Accept-Ranges header is not taken as a refusal.
        r.noContentLength = true;
        r.honourRanges = false;
        r.acceptRanges = TestHttpServer::AcceptRanges::Absent;
        QTest::newRow("no length, no ranges") << r << qint64(-1) << true << QString() << QString() << octet << true
                                              << allThree;
    }
    {
        // The ranged GET gets the whole 8 MiB body; the probe keeps the headers and stops reading.
        Resource r = bytesResource(8 * 1024 * 1024);
        r.headNotAllowed = true;
        // The answer to the ranged request is then a plain 200, whose Content-Length describes the
        // whole file. That is why 8388608 is accepted as the size here, while the length of a 206
        // body is not.
        r.honourRanges = false;
        r.acceptRanges = TestHttpServer::AcceptRanges::Absent;
        r.rateLimit = 1024 * 1024; // the whole body would take 8 s, the probe's time limit
        QTest::newRow("ranges ignored on a large body") << r << qint64(8 * 1024 * 1024) << true << QString() << QString()
                                                        << octet << true << headThenGet;
    }
    {
        Resource r = bytesResource(100);
        // A weak tag promises equivalent content, not identical bytes, which is too little for
        // joining byte ranges of one file. The modification date is therefore preferred when both
        // are present.
        r.etag = "W/\"weak\"";
        r.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
        QTest::newRow("weak ETag gives Last-Modified") << r << qint64(100) << true << QString()
                                                       << QStringLiteral("Wed, 21 Oct 2015 07:28:00 GMT") << octet
                                                       << true << headOnly;
    }
    {
        // Nothing better to tell the versions apart by: the weak tag is kept.
        Resource r = bytesResource(100);
        r.etag = "W/\"weak\"";
        QTest::newRow("weak ETag alone") << r << qint64(100) << true << QString() << QStringLiteral("W/\"weak\"")
                                         << octet << true << headOnly;
    }
    {
        Resource r = bytesResource(100);
        // Together with the two rows above, this fixes the order of preference for the validator:
        // strong tag, then Last-Modified, then weak tag.
        r.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
        r.etag = "\"strong-1\"";
        QTest::newRow("strong ETag wins") << r << qint64(100) << true << QString() << QStringLiteral("\"strong-1\"")
                                          << octet << true << headOnly;
    }
    {
        Resource r = bytesResource(100);
        // The content type is kept whole, with its charset parameter, while the file name ends at
        // its closing quote and the size parameter after it is ignored.
        r.contentType = "text/html; charset=utf-8";
        r.contentDisposition = "attachment; filename=\"a.pdf\"; size=100";
        QTest::newRow("name and type from the headers") << r << qint64(100) << true << QStringLiteral("a.pdf")
                                                        << QString() << QStringLiteral("text/html; charset=utf-8")
                                                        << true << headOnly;
    }
    {
        // A length of 0 from HEAD does not settle the matter, so the ranged GET is made as well.
        // After it the size is reported as 0, not as unknown.
        Resource r = bytesResource(0);
        QTest::newRow("empty file") << r << qint64(0) << true << QString() << QString() << octet << true
                                    << QByteArrayList{"HEAD", "GET"};
    }
    {
        Resource r = bytesResource(100);
        // When every request fails, the result keeps its starting values: size -1, ranges true,
        // and empty strings, including the content type and the effective URL.
        r.fixedStatus = 404;
        QTest::newRow("404 everywhere") << r << qint64(-1) << true << QString() << QString() << QString() << false
                                        << allThree;
    }
}

void TestProbe::serverAnswers()
{
    QFETCH(Resource, resource);
    QFETCH(qint64, totalBytes);
    QFETCH(bool, supportsRanges);
    QFETCH(QString, fileName);
    QFETCH(QString, validator);
    QFETCH(QString, contentType);
    QFETCH(bool, reachable);
    QFETCH(QByteArrayList, methods);

    // A path per row keeps the recorded requests apart. Blanks and commas are replaced to keep the
    // URL plain: "HEAD 405, ranged GET 206" becomes /answers/HEAD-405--ranged-GET-206.
    QByteArray path = "/answers/" + QByteArray(QTest::currentDataTag());
    for (char &c : path) {
        if (c == ' ' || c == ',')
            c = '-';
    }
    server.setResource(path, resource);
    const QString url = server.url(path).toString();

    // The two empty strings stand where the credential tests pass cookies and the JSON of custom
    // headers.
    const ProbeResult result = probeUrl(url, QString(), QString());
    QCOMPARE(result.totalBytes, totalBytes);
    QCOMPARE(result.supportsRanges, supportsRanges);
    QCOMPARE(result.fileName, fileName);
    QCOMPARE(result.validator, validator);
    QCOMPARE(result.contentType, contentType);
    QCOMPARE(result.effectiveUrl, reachable ? url : QString());

    QByteArrayList made;
    for (const auto &request : server.requests(path))
        made << request.method;
    QCOMPARE(made, methods);
    // The two GETs ask for one byte, the first by a header line, the last by libcurl's range.
    for (const auto &request : server.requests(path)) {
        if (request.method == "GET")
            QCOMPARE(request.header("Range"), QByteArray("bytes=0-0"));
    }
}

void TestProbe::busyServerIsAskedAgain_data()
{
    QTest::addColumn<int>("failStatus");
    QTest::addColumn<bool>("headAllowed");
    QTest::addColumn<QByteArrayList>("methods");

    // Three busy answers with "Retry-After: 1" (as many as the probe has requests), then the
    // file's own answer: the probe waits the second each time asks and learns the size and
    // the ranges from the same request.
    QTest::newRow("503 to HEAD") << 503 << true << QByteArrayList{"HEAD", "HEAD", "HEAD", "HEAD"};
    QTest::newRow("429 to HEAD") << 429 << true << QByteArrayList{"HEAD", "HEAD", "HEAD", "HEAD"};
    // A server that refuses HEAD once it is no longer busy: the ranged GET then tells.
    QTest::newRow("503, then HEAD refused") << 503 << false
                                            << QByteArrayList{"HEAD", "HEAD", "HEAD", "HEAD", "GET"};
}

void TestProbe::busyServerIsAskedAgain()
{
    QFETCH(int, failStatus);
    QFETCH(bool, headAllowed);
    QFETCH(QByteArrayList, methods);

    QByteArray path = "/busy/" + QByteArray(QTest::currentDataTag());
    path.replace(' ', '-');
    Resource r = bytesResource(50000);
    // With three failures and a one-second wait after each, every row takes at least about three
    // seconds.
    r.failTimes = 3;
    r.failStatus = failStatus;
    r.retryAfterSeconds = 1;
    // Takes effect after the busy answers are used up: the fourth HEAD is refused and the probe
    // moves on to the ranged GET, the fifth request.
    r.headNotAllowed = !headAllowed;
    server.setResource(path, r);

    const ProbeResult result = probeUrl(server.url(path).toString(), QString(), QString());
    QCOMPARE(result.totalBytes, qint64(50000));
    QVERIFY(result.supportsRanges);

    const QList<TestHttpServer::RequestRecord> requests = server.requests(path);
    QByteArrayList made;
    for (const auto &request : requests)
        made << request.method;
    QCOMPARE(made, methods);
    // A busy answer is asked again only after the wait it named.
    for (qsizetype k = 1; k < requests.size(); ++k) {
        if (requests.at(k - 1).status != failStatus)
            continue;
        const qint64 gap = requests.at(k).receivedMs - requests.at(k - 1).receivedMs;
        // The server's own receive times are compared; 10 ms of the named second are left as
        // tolerance for timing.
        QVERIFY2(gap >= 990, qPrintable(QString::number(gap)));
    }
}

// Each row gives a raw Content-Disposition value and the bare file name expected from it; an empty
// name means that the header offers nothing usable.
void TestProbe::contentDisposition_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("name");

    QTest::newRow("quoted, more parameters") << QStringLiteral("attachment; filename=\"a.pdf\"; size=10")
                                             << QStringLiteral("a.pdf");
    // Parameter names are matched without regard to case, and a value may come without quotes.
    QTest::newRow("token") << QStringLiteral("attachment; FILENAME=plain.bin") << QStringLiteral("plain.bin");
    // The extended form is charset'language'percent-encoded text. Here %E2%82%AC is the three-byte
    // UTF-8 form of U+20AC and %20 is a blank.
    QTest::newRow("extended UTF-8") << QStringLiteral("attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf")
                                    << QStringLiteral("\u20AC rates.pdf");
    QTest::newRow("extended with language") << QStringLiteral("attachment; filename*=utf-8'en'na%C3%AFve.txt")
                                            << QStringLiteral("na\u00EFve.txt");
    // The named charset must be obeyed: the single byte E9 is U+00E9 in ISO-8859-1 but an
    // incomplete sequence in UTF-8.
    QTest::newRow("extended ISO-8859-1") << QStringLiteral("attachment; filename*=ISO-8859-1''caf%E9.txt")
                                         << QStringLiteral("caf\u00E9.txt");
    // The plain name comes last here, so a parser that simply kept the latest match would return
    // fallback.txt.
    QTest::newRow("extended wins whatever the order")
        << QStringLiteral("attachment; filename*=UTF-8''real.txt; filename=\"fallback.txt\"") << QStringLiteral("real.txt");
    QTest::newRow("empty extended falls back") << QStringLiteral("attachment; filename=\"fallback.txt\"; filename*=UTF-8''")
                                               << QStringLiteral("fallback.txt");
    // After the C++ escapes are resolved, the header holds a backslash before each inner quote.
    // Such a quote belongs to the name and does not end it.
    QTest::newRow("escaped quote") << QStringLiteral("attachment; filename=\"say \\\"hi\\\".txt\"")
                                   << QStringLiteral("say \"hi\".txt");
    // Splitting the header at every semicolon would cut this name down to its first letter, so
    // quotes have to be tracked while splitting.
    QTest::newRow("semicolon inside quotes") << QStringLiteral("attachment; filename=\"a;b.txt\"; size=3")
                                             << QStringLiteral("a;b.txt");
    QTest::newRow("folder part, slashes") << QStringLiteral("attachment; filename=\"../../etc/passwd\"")
                                          << QStringLiteral("passwd");
    // A backslash before an ordinary letter has to survive unquoting. If it were dropped, the
    // folder could no longer be recognised and the name would become "C:tempx.txt".
    QTest::newRow("folder part, backslashes") << QStringLiteral("attachment; filename=\"C:\\temp\\x.txt\"")
                                              << QStringLiteral("x.txt");
    // %2F turns into a slash only through decoding, so the folder part has to be removed after the
    // percent-decoding, not before.
    QTest::newRow("encoded folder part") << QStringLiteral("attachment; filename*=UTF-8''..%2F..%2Fevil.sh")
                                         << QStringLiteral("evil.sh");
    QTest::newRow("no name") << QStringLiteral("inline") << QString();
    QTest::newRow("empty name") << QStringLiteral("attachment; filename=\"\"") << QString();
}

void TestProbe::contentDisposition()
{
    QFETCH(QString, value);
    QFETCH(QString, name);
    QCOMPARE(fileNameFromContentDisposition(value), name);
}

// The rows sit on both sides of the limit: ten redirects are still followed, the eleventh is not.
void TestProbe::redirects_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("followed");

    QTest::newRow("one hop") << 1 << true;
    QTest::newRow("ten hops") << 10 << true;
    QTest::newRow("eleven hops") << 11 << false;
}

// A chain of relative redirects /chainN/0 -> /chainN/1 -> ... -> /chainN/target.
void TestProbe::redirects()
{
    QFETCH(int, hops);
    QFETCH(bool, followed);

    const QByteArray base = "/chain" + QByteArray::number(hops) + '/';
    for (int i = 0; i < hops; ++i) {
        Resource hop;
        // The last hop points at the target and the others at the next number. With one hop,
        // /chain1/0 leads straight to /chain1/target; with ten, /chain10/0 leads to /chain10/1 and
        // /chain10/9 to the target.
        hop.redirectTo = base + (i + 1 == hops ? QByteArray("target") : QByteArray::number(i + 1));
        // Alternates 302 and 301, beginning with 302, so the longer chains mix temporary and
        // permanent redirects.
        hop.redirectStatus = i % 2 ? 301 : 302;
        // Headers of the redirect answers say nothing about the file at the end.
        hop.extraHeaders = {{"ETag", "\"hop\""}, {"Accept-Ranges", "none"}, {"Content-Disposition", "attachment; filename=hop.txt"}};
        server.setResource(base + QByteArray::number(i), hop);
    }
    Resource target = bytesResource(777);
    // The target is silent about ranges, so supportsRanges can be true below only if the "none"
    // sent by the hops was dropped. The empty validator and file name prove the same for their
    // headers.
    target.acceptRanges = TestHttpServer::AcceptRanges::Absent;
    server.setResource(base + "target", target);

    const ProbeResult result = probeUrl(server.url(base + "0").toString(), QString(), QString());
    if (followed) {
        QCOMPARE(result.totalBytes, qint64(777));
        QCOMPARE(result.effectiveUrl, server.url(base + "target").toString());
        QVERIFY(result.supportsRanges);
        QVERIFY(result.validator.isEmpty());
        QVERIFY(result.fileName.isEmpty());
        // One request at the target means that a single HEAD went through the whole chain and
        // already told everything.
        QCOMPARE(server.requestCount(base + "target"), 1);
    } else {
        // Too long a chain gives no partial result, neither a size nor the address of the last hop
        // reached, and the target is never contacted.
        QCOMPARE(result.totalBytes, qint64(-1));
        QCOMPARE(result.effectiveUrl, QString());
        QCOMPARE(server.requestCount(base + "target"), 0);
    }
}

// Two rows have a scheme that must not be followed; the third has an accepted scheme but an
// address without a host.
void TestProbe::refusedRedirect_data()
{
    QTest::addColumn<QByteArray>("location");

    QTest::newRow("file") << QByteArray("file:///etc/passwd");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:21/file.bin");
    QTest::newRow("no host") << QByteArray("http:///file.bin");
}

// Only http and https are followed; nothing is read from a refused chain.
void TestProbe::refusedRedirect()
{
    QFETCH(QByteArray, location);
    Resource r;
    r.redirectTo = location;
    const QByteArray path = "/refused/" + QByteArray(QTest::currentDataTag()).replace(' ', '-');
    server.setResource(path, r);

    const ProbeResult result = probeUrl(server.url(path).toString(), QString(), QString());
    QCOMPARE(result.totalBytes, qint64(-1));
    QVERIFY(result.effectiveUrl.isEmpty());
    // The count covers all paths: HEAD and both GETs each reach the link, get the same redirect
    // and stop there.
    QCOMPARE(server.requestCount(), 3);
}

// Cookies and custom headers go to the link's own origin only; the user agent goes everywhere.
// The chain leaves the origin (another host name for the same server) and comes back.
void TestProbe::credentialsFollowTheOrigin()
{
    Resource away;
    away.redirectTo = server.urlBytes("/cred/back");
    server.setResource("/cred/away", away);
    Resource start;
    start.redirectTo = server.urlBytes("/cred/away", "localhost");
    server.setResource("/cred/start", start);
    server.setResource("/cred/back", bytesResource(321));

    const ProbeResult result = probeUrl(server.url("/cred/start").toString(), QString::fromLatin1(kCookies),
                                        QString::fromLatin1(kHeadersJson));
    QCOMPARE(result.totalBytes, qint64(321));
    QCOMPARE(result.effectiveUrl, server.url("/cred/back").toString());

    const auto records = server.requests();
    // One HEAD passes through start, away and back and finds the size, so there is exactly one
    // record for each stop.
    QCOMPARE(records.size(), 3);
    for (const auto &request : records) {
        const bool atOrigin = request.header("Host").startsWith("127.0.0.1");
        // Makes sure that the chain really left the origin and returned; without this, the header
        // checks below could pass on a chain that never changed hosts.
        QCOMPARE(atOrigin, request.path != "/cred/away");
        QCOMPARE(request.header("Cookie"), atOrigin ? QByteArray(kCookies) : QByteArray());
        QCOMPARE(request.header("X-Token"), atOrigin ? QByteArray("secret") : QByteArray());
        QCOMPARE(request.header("User-Agent"), QByteArray("ProbeTest/1.0"));
        QVERIFY(!request.hasHeader("__dm_page_url"));
    }
}

// A link that already points elsewhere (a stored effective URL) keeps the credentials of the
// link they came with to that link's origin.
void TestProbe::explicitOriginWithholdsCredentials()
{
    Resource r = bytesResource(50);
    // A relative target stays on the host it came from, so the second request goes to localhost as
    // well and neither of the two is at the origin.
    r.redirectTo = "/cred/final";
    server.setResource("/cred/elsewhere", r);
    server.setResource("/cred/final", bytesResource(50));

    const ProbeResult result =
        probeUrl(server.url("/cred/elsewhere", "localhost").toString(), QString::fromLatin1(kCookies),
                 QString::fromLatin1(kHeadersJson), nullptr, server.url("/cred/start").toString());
    QCOMPARE(result.totalBytes, qint64(50));
    QCOMPARE(server.requestCount(), 2);
    for (const auto &request : server.requests()) {
        QVERIFY(!request.hasHeader("Cookie"));
        QVERIFY(!request.hasHeader("X-Token"));
    }
}

void TestProbe::abortBeforeStartSendsNothing()
{
    server.setResource("/abort/early", bytesResource(10));
    // The flag is set before the call, so the probe has to look at it before its first request and
    // not just while one is running.
    const std::atomic<bool> abortFlag{true};
    const ProbeResult result = probeUrl(server.url("/abort/early").toString(), QString(), QString(), &abortFlag);
    QCOMPARE(result.totalBytes, qint64(-1));
    QVERIFY(result.supportsRanges);
    QVERIFY(result.effectiveUrl.isEmpty());
    QCOMPARE(server.requestCount(), 0);
}

// The server holds its answer far longer than the probe's time limits; an abort set while the
// first request waits ends the whole probe at once, without the remaining requests.
void TestProbe::abortDuringRequestEndsProbe()
{
    Resource r = bytesResource(10);
    r.responseDelayMs = 600000;
    server.setResource("/abort/slow", r);
    // Raised to the same ten minutes as the server's delay, so that a timeout cannot end the
    // request within the test and be mistaken for the abort.
    setProbeRequestTimeoutMs(600000);
    // A failed check returns from the function early; the guard resets the limit on that path too,
    // so later probes do not inherit ten minutes.
    const auto restoreLimit = qScopeGuard([] { setProbeRequestTimeoutMs(0); });

    // The flags and the result are held by shared pointers that the thread's lambda copies, so
    // they stay alive for as long as the worker may use them.
    auto abortFlag = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<ProbeResult>();
    const QString url = server.url("/abort/slow").toString();
    std::unique_ptr<QThread> thread(QThread::create([=] {
        *result = probeUrl(url, QString(), QString(), abortFlag.get());
        done->store(true);
    }));
    thread->start();
    // Declared after the thread, so it runs before the thread object is destroyed: a QThread must
    // not be deleted while it is running. Setting the flag first keeps the wait short when a check
    // above has failed.
    const auto joinThread = qScopeGuard([&] {
        abortFlag->store(true, std::memory_order_release);
        thread->wait();
    });

    // Waits until the server has seen the request. An abort set earlier could stop the probe
    // before it sends anything, which is the case abortBeforeStartSendsNothing covers.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/abort/slow"), 1, testutil::kEventTimeoutMs);
    abortFlag->store(true, std::memory_order_release);
    // The requests' own limit is far beyond the wait: only the abort can end the probe here.
    QVERIFY(thread->wait(testutil::kEventTimeoutMs));
    // The thread has ended by now, so the result can be read without further locking.
    QVERIFY(done->load());
    QCOMPARE(result->totalBytes, qint64(-1));
    QCOMPARE(server.requestCount("/abort/slow"), 1);
}

// Supplies main with a QCoreApplication and no GUI. The moc output is included after it because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
