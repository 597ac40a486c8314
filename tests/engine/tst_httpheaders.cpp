// What applyForwardedHeaders puts on the wire (checked at the loopback test server), and the
// origin and redirect rules that keep credentials with their own site.

#include "httpheaders.h"
#include "testhttpserver.h"

#include <QTest>
#include <QUrl>

#include <curl/curl.h>

namespace {

// Returning the full byte count tells libcurl the body was consumed; any smaller count would make
// curl_easy_perform fail with CURLE_WRITE_ERROR. Without a write callback libcurl would print the
// body to stdout, into the test output.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

// QtTest runs the private slots in declaration order and pairs each test with the _data slot of
// the same name, calling the test once per row. The wire tests need the server and libcurl; the
// sameOrigin and redirectAllowed tests only evaluate functions on URLs.
class TestHttpHeaders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void onTheWire_data();
    void onTheWire();
    void reapplyOnSameHandle();
    void sameOrigin_data();
    void sameOrigin();
    void redirectAllowed_data();
    void redirectAllowed();

private:
    // Performs one GET of /h with the given inputs and returns the request as the server saw it. A
    // default-constructed record means failure, so callers must check that method is not empty
    // before comparing headers.
    TestHttpServer::RequestRecord send(const QString &cookies, const QString &headersJson, bool credentials);

    // Shared by all tests in the class, so each wire test resets the counters before it sends
    // anything.
    TestHttpServer server;
};

void TestHttpHeaders::initTestCase()
{
    // Global initialisation comes before any easy handle is created; cleanupTestCase balances it
    // after the last one is gone.
    QCOMPARE(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    QVERIFY(server.start());
    server.setContent("/h", "ok");
}

void TestHttpHeaders::cleanupTestCase()
{
    server.stop();
    curl_global_cleanup();
}

TestHttpServer::RequestRecord TestHttpHeaders::send(const QString &cookies, const QString &headersJson,
                                                    bool credentials)
{
    // Drops the records of earlier rows, so first() below is the request made here.
    server.resetCounters();
    CURL *handle = curl_easy_init();
    const QByteArray url = server.urlBytes("/h");
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
    curl_slist *list = applyForwardedHeaders(handle, cookies, headersJson, credentials);
    const CURLcode code = curl_easy_perform(handle);
    // libcurl does not copy a header list, it keeps the pointer. The list therefore has to outlive
    // the transfer, and it is freed only once the handle is gone.
    curl_easy_cleanup(handle);
    curl_slist_free_all(list);
    // QtTest's checking macros return without a value, so they cannot be used in a function that
    // returns a record; failure is reported through the empty record instead.
    if (code != CURLE_OK || server.requests("/h").isEmpty())
        return {};
    return server.requests("/h").first();
}

void TestHttpHeaders::onTheWire_data()
{
    QTest::addColumn<QString>("cookies");
    QTest::addColumn<QString>("headersJson");
    QTest::addColumn<bool>("credentials");
    QTest::addColumn<QByteArray>("userAgent");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("referer");
    // name=value pairs that must be present; names that must be absent.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QByteArray defaultUa(kDefaultUA);
    // Names that must not be forwarded even with credentials set to true.
    const QStringList dropped{QStringLiteral("Range"), QStringLiteral("__dm_page_url"),
                              QStringLiteral("Accept-Encoding"), QStringLiteral("Transfer-Encoding"),
                              QStringLiteral("Proxy-Connection")};

    QTest::newRow("user agent in mixed case, range and pseudo-header")
        << QString()
        << QString::fromUtf8(R"({"uSeR-aGeNt":"Custom/2","Range":"bytes=5-","__dm_page_url":"http://p/",)"
                          R"("Accept-Encoding":"gzip","Transfer-Encoding":"chunked","Proxy-Connection":"x"})")
        << true << QByteArray("Custom/2") << QByteArray() << QByteArray() << QStringList() << dropped;
    // A root that is not an object yields no headers, yet the separate cookie text is still sent
    // and the user agent falls back to kDefaultUA.
    QTest::newRow("header JSON is an array") << QStringLiteral("a=1") << QString::fromUtf8(R"([{"X-A":"1"}])") << true
                                              << defaultUa << QByteArray("a=1") << QByteArray() << QStringList()
                                              << QStringList{QStringLiteral("X-A")};
    QTest::newRow("header JSON is not JSON") << QString() << QStringLiteral("X-A: 1") << true << defaultUa
                                              << QByteArray() << QByteArray() << QStringList()
                                              << QStringList{QStringLiteral("X-A")};
    // The key "referrer" goes out as Referer. The number 5 is not converted to text, and an empty
    // string sends no header at all.
    QTest::newRow("custom headers, referrer spelling, non-string value")
        << QString()
        << QString::fromUtf8(R"({"X-Token":"abc","referrer":"http://r.test/","X-Num":5,"X-Empty":""})") << true
        << defaultUa << QByteArray() << QByteArray("http://r.test/") << QStringList{QStringLiteral("X-Token=abc")}
        << QStringList{QStringLiteral("X-Num"), QStringLiteral("X-Empty")};
    QTest::newRow("cookie header used when no cookie text")
        << QString() << QString::fromUtf8(R"({"Cookie":"from=json"})") << true << defaultUa << QByteArray("from=json")
        << QByteArray() << QStringList() << QStringList();
    QTest::newRow("cookie text wins over cookie header")
        << QStringLiteral("from=text") << QString::fromUtf8(R"({"Cookie":"from=json"})") << true << defaultUa
        << QByteArray("from=text") << QByteArray() << QStringList() << QStringList();
    // In the cookie text C++ decodes \r\n; in the raw literal the JSON parser does. Either way the
    // two characters vanish and the rest is joined: "v\r\nX-Injected: 1" becomes the single value
    // "vX-Injected: 1", not a second header.
    QTest::newRow("control characters removed")
        << QStringLiteral("a=1\r\nX-Evil: 1") << QString::fromUtf8(R"({"X-Ok":"v\r\nX-Injected: 1"})") << true
        << defaultUa << QByteArray("a=1X-Evil: 1") << QByteArray() << QStringList{QStringLiteral("X-Ok=vX-Injected: 1")}
        << QStringList{QStringLiteral("X-Evil"), QStringLiteral("X-Injected")};
    QTest::newRow("a header name that is not a token is dropped")
        << QString() << QString::fromUtf8(R"({"Host: evil.test\u0000X":"1","X Space":"2"})") << true << defaultUa
        << QByteArray() << QByteArray() << QStringList() << QStringList{QStringLiteral("X Space")};
    // With credentials false both cookie sources and X-Token are withheld, while User-Agent and
    // Referer still go out.
    QTest::newRow("another origin: no cookies, no custom headers")
        << QStringLiteral("a=1")
        << QString::fromUtf8(R"({"User-Agent":"Custom/3","Referer":"http://r.test/","X-Token":"abc","Cookie":"b=2"})")
        << false << QByteArray("Custom/3") << QByteArray() << QByteArray("http://r.test/") << QStringList()
        << QStringList{QStringLiteral("X-Token")};
}

void TestHttpHeaders::onTheWire()
{
    QFETCH(QString, cookies);
    QFETCH(QString, headersJson);
    QFETCH(bool, credentials);
    QFETCH(QByteArray, userAgent);
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, referer);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const TestHttpServer::RequestRecord request = send(cookies, headersJson, credentials);
    // Catches a failed transfer first, so the comparisons below do not run against an empty
    // record.
    QVERIFY(!request.method.isEmpty());
    QCOMPARE(request.header("User-Agent"), userAgent);
    QCOMPARE(request.header("Cookie"), cookie);
    QCOMPARE(request.header("Referer"), referer);
    QCOMPARE(request.header("Host"), "127.0.0.1:" + QByteArray::number(server.port())); // libcurl's own Host stays
    for (const QString &pair : present) {
        // Splits at the first '=', so a value may itself contain more of them: "X-Token=abc" gives
        // the name X-Token and the value abc.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        QCOMPARE(request.header(pair.left(eq).toUtf8()), pair.mid(eq + 1).toUtf8());
    }
    for (const QString &name : absent)
        QVERIFY2(!request.hasHeader(name.toUtf8()), qPrintable(name));
}

void TestHttpHeaders::reapplyOnSameHandle()
{
    // A handle re-armed for a hop to another origin loses what the first hop carried.
    server.resetCounters();
    CURL *handle = curl_easy_init();
    const QByteArray url = server.urlBytes("/h");
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
    const QString json = QString::fromUtf8(R"({"X-Token":"abc","Referer":"http://r.test/"})");
    curl_slist *first = applyForwardedHeaders(handle, QStringLiteral("a=1"), json, true);
    QCOMPARE(curl_easy_perform(handle), CURLE_OK);
    // Options stay set on an easy handle between transfers, so this call has to undo the cookie
    // and custom header of the first one, not merely skip adding them.
    curl_slist *second = applyForwardedHeaders(handle, QStringLiteral("a=1"), json, false);
    // Freed only after the second call has replaced it on the handle; freeing it earlier would
    // leave the handle pointing at released memory.
    curl_slist_free_all(first);
    QCOMPARE(curl_easy_perform(handle), CURLE_OK);
    curl_easy_cleanup(handle);
    curl_slist_free_all(second);

    const auto requests = server.requests("/h");
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("Cookie"), QByteArray("a=1"));
    QCOMPARE(requests.at(0).header("X-Token"), QByteArray("abc"));
    QVERIFY(!requests.at(1).hasHeader("Cookie"));
    QVERIFY(!requests.at(1).hasHeader("X-Token"));
    // Referer is not treated as a credential, so it survives the second hop.
    QCOMPARE(requests.at(1).header("Referer"), QByteArray("http://r.test/"));
}

void TestHttpHeaders::sameOrigin_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    QTest::newRow("same host, other path") << "http://h.test/a?x=1" << "http://h.test/b" << true;
    // A missing port counts as the scheme's default, 443 for https, so both sides have the same
    // port.
    QTest::newRow("default port written out") << "https://h.test/a" << "https://h.test:443/b" << true;
    QTest::newRow("host letter case") << "http://H.Test/a" << "http://h.test/b" << true;
    QTest::newRow("other port") << "http://h.test:8080/a" << "http://h.test/a" << false;
    QTest::newRow("other scheme") << "https://h.test/a" << "http://h.test/a" << false;
    QTest::newRow("sub-domain") << "http://h.test/a" << "http://cdn.h.test/a" << false;
    // Hosts are compared as written, without name resolution, so a loopback address and localhost
    // differ.
    QTest::newRow("other host") << "http://127.0.0.1:80/a" << "http://localhost:80/a" << false;
    // Two empty URLs are equal as values but have no origin to share.
    QTest::newRow("empty") << "" << "" << false;
}

void TestHttpHeaders::sameOrigin()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // The leading :: is required: inside the class the plain name finds this test slot, not the
    // function under test.
    QCOMPARE(::sameOrigin(QUrl(a), QUrl(b)), same);
    // The swapped call checks that the answer does not depend on argument order.
    QCOMPARE(::sameOrigin(QUrl(b), QUrl(a)), same);
}

void TestHttpHeaders::redirectAllowed_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("http to https") << "http://a.test/" << "https://b.test/f" << true;
    QTest::newRow("https to https") << "https://a.test/" << "https://b.test/f" << true;
    QTest::newRow("http to http") << "http://a.test/" << "http://b.test/f" << true;
    // The host is the same on both sides, so the refusal comes from the step down from https
    // alone.
    QTest::newRow("https to http") << "https://a.test/" << "http://a.test/f" << false;
    QTest::newRow("to ftp") << "http://a.test/" << "ftp://a.test/f" << false;
    QTest::newRow("to file") << "http://a.test/" << "file:///etc/passwd" << false;
    // Must give the same answer as the lower-case https to http row.
    QTest::newRow("scheme in capitals") << "HTTPS://a.test/" << "HTTP://a.test/f" << false;
}

void TestHttpHeaders::redirectAllowed()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, allowed);
    // Checked in one direction only, because order matters here: http to https is allowed, the
    // reverse is not.
    QCOMPARE(::redirectAllowed(QUrl(from), QUrl(to)), allowed);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHttpHeaders)
#include "tst_httpheaders.moc"
