// The intercept protocol without sockets: trust tests, decoding of intercept messages, the
// answer builder, the per-connection reader (form choice, framing, bounds) and line batches.

#include "interceptprotocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace intercept;
using Result = ConnectionReader::Result;
// Result is used as the type of a test table column, which stores its cells as QVariant, so the
// enum has to be known to Qt's type system before addColumn and QFETCH can name it.
Q_DECLARE_METATYPE(ConnectionReader::Result)

namespace {

// Ends right after the id, with no slash. The tables append to it ("/", ".evil") to make the
// neighbouring cases, so a trailing slash added here would change what those rows test.
const QByteArray kStoreOrigin = QByteArray("chrome-extension://") + kStoreExtensionId;

} // namespace

// Each slot with a "_data" partner runs once per row of that table, and the slot fetches the row's
// columns by name. The tests call the protocol code directly with byte arrays; no event loop or
// server takes part.
class TestInterceptProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void loopbackHost_data();
    void loopbackHost();
    void trustedOrigin_data();
    void trustedOrigin();
    void decodeIntercept_data();
    void decodeIntercept();
    void responseBuilder_data();
    void responseBuilder();
    void pingObject();

    void formChoice_data();
    void formChoice();
    void httpFramingIgnoresChunking_data();
    void httpFramingIgnoresChunking();
    void contentLength_data();
    void contentLength();
    void bufferCap();
    void lineBounds_data();
    void lineBounds();
    void lineBatchesFollowTheReads();
    void lineBatchActions_data();
    void lineBatchActions();
    void rateWindow();
};

// Runs once, ahead of the first test. The handler stays in place for the rest of the run, so a
// test added here must not count on seeing a log message. Failed checks are reported by QTest
// itself and do not pass through it.
void TestInterceptProtocol::initTestCase()
{
    // The trust tests log every refusal; none of it matters here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// The rows pin what a Host value may look like: one of a few exact names, in either case and with
// blanks around it, then optionally a colon and a port made of digits.
void TestInterceptProtocol::loopbackHost_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ip with port") << QByteArray("127.0.0.1:17832") << true;
    QTest::newRow("localhost") << QByteArray("localhost") << true;
    QTest::newRow("capitals with port") << QByteArray("LOCALHOST:8080") << true;
    QTest::newRow("ipv6 with port") << QByteArray("[::1]:17832") << true;
    QTest::newRow("ipv6") << QByteArray("[::1]") << true;
    QTest::newRow("padded") << QByteArray("  localhost  ") << true;
    // 123456 is longer than five digits and also above 65535, the highest TCP port, so a limit on
    // the length and one on the value both refuse it.
    QTest::newRow("six-digit port") << QByteArray("localhost:123456") << false;
    // A colon promises a port; with no digit after it the value is refused instead of being read
    // as a plain "localhost".
    QTest::newRow("bare colon") << QByteArray("localhost:") << false;
    QTest::newRow("port not digits") << QByteArray("127.0.0.1:1a") << false;
    QTest::newRow("another host") << QByteArray("evil.example:17832") << false;
    // A comparison of just the beginning would let this pass. After the name nothing but a port
    // may follow.
    QTest::newRow("suffix") << QByteArray("localhost.evil.example") << false;
    QTest::newRow("unclosed bracket") << QByteArray("[::1") << false;
    QTest::newRow("ipv6 other") << QByteArray("[::2]:80") << false;
    QTest::newRow("other loopback ip") << QByteArray("127.0.0.2") << false;
}

void TestInterceptProtocol::loopbackHost()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, accepted);
    QCOMPARE(isLoopbackHost(host), accepted);
}

// Each row feeds two functions. Finding an id says nothing about trust: "another id" yields its id
// and is refused, while the Firefox row is accepted and yields no id.
void TestInterceptProtocol::trustedOrigin_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("extensionId");
    const QString store = QLatin1String(kStoreExtensionId);
    QTest::newRow("store") << kStoreOrigin << true << store;
    // The slash is not part of the id: both spellings of the origin must give the same
    // extensionId, or one extension would be reported under two names.
    QTest::newRow("store, trailing slash") << kStoreOrigin + "/" << true << store;
    QTest::newRow("unpacked") << QByteArray("chrome-extension://") + kUnpackedExtensionId << true
                              << QString::fromLatin1(kUnpackedExtensionId);
    QTest::newRow("edge form") << QByteArray("extension://") + kStoreExtensionId << true << store;
    // The extractor hands back the whole text behind the scheme, ".evil" included. The id
    // therefore has to be compared in full; a comparison of its first characters would accept this
    // origin.
    QTest::newRow("store id plus .evil") << kStoreOrigin + ".evil" << false << store + QStringLiteral(".evil");
    QTest::newRow("another id") << QByteArray("chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh") << false
                                << QStringLiteral("aaaabbbbccccddddeeeeffffgggghhhh");
    QTest::newRow("null") << QByteArray("null") << false << QString();
    QTest::newRow("empty") << QByteArray() << false << QString();
    // Names that pass as a Host value do not pass as an Origin: a page served from this machine is
    // refused like a page from elsewhere.
    QTest::newRow("http localhost") << QByteArray("http://localhost:8080") << false << QString();
    QTest::newRow("https 127.0.0.1") << QByteArray("https://127.0.0.1") << false << QString();
    QTest::newRow("http [::1]") << QByteArray("http://[::1]:17832") << false << QString();
    QTest::newRow("web site") << QByteArray("https://evil.example") << false << QString();
    // Accepted by its scheme alone, since the part behind it is an arbitrary text here. The id
    // stays empty because the extractor serves the Chromium schemes.
    QTest::newRow("firefox") << QByteArray("moz-extension://0b3c-uuid") << true << QString();
    // The scheme is compared with its case, unlike the host name in the table above, where
    // capitals are accepted.
    QTest::newRow("firefox in capitals") << QByteArray("MOZ-EXTENSION://0b3c-uuid") << false << QString();
    QTest::newRow("safari") << QByteArray("safari-web-extension://abc") << true << QString();
}

void TestInterceptProtocol::trustedOrigin()
{
    QFETCH(QByteArray, origin);
    QFETCH(bool, trusted);
    QFETCH(QString, extensionId);
    QCOMPARE(isTrustedOrigin(origin), trusted);
    QCOMPARE(chromiumExtensionId(origin), extensionId);
}

// The file name, size and headers are checked on refused rows too: decoding fills them in whatever
// it thinks of the link. That is why the refused rows still expect "x" and -1. A size of -1 stands
// for "not known".
void TestInterceptProtocol::decodeIntercept_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<qlonglong>("sizeHint");
    QTest::addColumn<QString>("headersJson");

    QTest::newRow("plain") << QByteArray(R"({"url":"https://h/f.zip","filename":"f.zip","size":1234})") << true
                           << QStringLiteral("f.zip") << 1234LL << QString();
    // Nothing precedes the suffix, so the title takes the place of the name: "  a/b:c  " is
    // trimmed, "/" and ":" each become "_", and ".webm" is put back behind it, giving
    // "a_b_c.webm".
    QTest::newRow("title for a suffix-only name")
        << QByteArray(R"({"url":"https://h/v","filename":".webm","title":"  a/b:c  "})") << true
        << QStringLiteral("a_b_c.webm") << -1LL << QString();
    // With neither a name nor a title the fixed word "video" is used, without a suffix.
    QTest::newRow("no name, no title") << QByteArray(R"({"url":"http://h/"})") << true << QStringLiteral("video") << -1LL
                                       << QString();
    // Two blanks before ".mp4" count as no name. The title "T?*" then becomes "T__", one
    // underscore for each character that is replaced, and the suffix follows.
    QTest::newRow("blank base name") << QByteArray(R"({"url":"http://h/","filename":"  .mp4","title":"T?*"})") << true
                                     << QStringLiteral("T__.mp4") << -1LL << QString();
    // A size in quotes is not parsed, although "12" would be a valid number; it counts as unknown
    // and the link is still accepted.
    QTest::newRow("size as text") << QByteArray(R"({"url":"http://h/","filename":"x","size":"12"})") << true
                                  << QStringLiteral("x") << -1LL << QString();
    // The fraction is cut off, not rounded: 1.9 gives 1.
    QTest::newRow("size truncated") << QByteArray(R"({"url":"http://h/","filename":"x","size":1.9})") << true
                                    << QStringLiteral("x") << 1LL << QString();
    // 1e300 is far above the largest 64-bit integer, about 9.2e18, and converting such a double
    // has no defined result in C++. It must be caught before the conversion and comes out as
    // unknown.
    QTest::newRow("size beyond 64 bits") << QByteArray(R"({"url":"http://h/","filename":"x","size":1e300})") << true
                                         << QStringLiteral("x") << -1LL << QString();
    // An empty pageUrl counts as absent, so the referer fills "__dm_page_url". The expected text
    // has its keys in sorted order, "U" before "_", and is compared as text, so a different order
    // fails. The two raw literals join into one JSON object.
    QTest::newRow("referer and quality")
        << QByteArray(R"({"url":"http://h/","filename":"x","pageUrl":"","referer":"https://p/","quality":"720p",)"
                      R"("headers":{"User-Agent":"UA"}})")
        << true << QStringLiteral("x") << -1LL
        << QStringLiteral("{\"User-Agent\":\"UA\",\"__dm_page_url\":\"https://p/\",\"__dm_quality\":\"720p\"}");
    QTest::newRow("page wins over referer")
        << QByteArray(R"({"url":"http://h/","filename":"x","pageUrl":"https://a/","referer":"https://b/"})") << true
        << QStringLiteral("x") << -1LL << QStringLiteral("{\"__dm_page_url\":\"https://a/\"}");
    // A headers value of the wrong type is dropped without costing the link its acceptance.
    QTest::newRow("headers not an object") << QByteArray(R"({"url":"http://h/","filename":"x","headers":[1]})") << true
                                           << QStringLiteral("x") << -1LL << QString();
    // The link's scheme is matched without regard to case, so "MAGNET:" is as good as "magnet:".
    QTest::newRow("magnet in capitals") << QByteArray(R"({"url":"MAGNET:?xt=urn:btih:abc","filename":"x"})") << true
                                        << QStringLiteral("x") << -1LL << QString();
    QTest::newRow("ftp refused") << QByteArray(R"({"url":"ftp://h/f","filename":"x"})") << false << QStringLiteral("x")
                                 << -1LL << QString();
    // Browsers send these percent-encoded; raw, anywhere in a link, they make it unusable.
    const QList<std::pair<const char *, QByteArray>> raw{
        {"NUL inside", R"({"url":"https://h.example/a\u0000b","filename":"x"})"},
        {"tab inside", R"({"url":"https://h.example/a\tb","filename":"x"})"},
        {"space inside", R"({"url":"https://h.example/a b","filename":"x"})"},
        {"leading space", R"({"url":" https://h.example/ab","filename":"x"})"},
        {"trailing newline", R"({"url":"https://h.example/ab\n","filename":"x"})"},
        {"U+001F inside", R"({"url":"https://h.example/a\u001fb","filename":"x"})"},
        {"DEL inside", R"({"url":"https://h.example/a\u007fb","filename":"x"})"},
        {"magnet with a space", R"({"url":"magnet:?xt=urn:btih:abc&dn=a b","filename":"x"})"},
        {"audio link with a line break", R"({"url":"https://h.example/v","audioUrl":"https://h.example/a\r\nb","filename":"x"})"},
        // Invisible beyond ASCII: C1 controls, other spaces, separators, format characters.
        {"U+0080 inside", R"({"url":"https://h.example/a\u0080b","filename":"x"})"},
        {"U+0085 (next line) inside", R"({"url":"https://h.example/a\u0085b","filename":"x"})"},
        {"U+009B (CSI) inside", R"({"url":"https://h.example/a\u009b31mb","filename":"x"})"},
        {"U+00A0 (no-break space) inside", R"({"url":"https://h.example/a\u00a0b","filename":"x"})"},
        {"U+202F (narrow no-break space) inside", R"({"url":"https://h.example/a\u202fb","filename":"x"})"},
        {"U+3000 (ideographic space) inside", R"({"url":"https://h.example/a\u3000b","filename":"x"})"},
        {"U+2028 (line separator) inside", R"({"url":"https://h.example/a\u2028b","filename":"x"})"},
        {"U+2029 (paragraph separator) inside", R"({"url":"https://h.example/a\u2029b","filename":"x"})"},
        {"U+200B (zero-width space) inside", R"({"url":"https://h.example/a\u200bb","filename":"x"})"},
        {"U+202E (right-to-left override) inside", R"({"url":"https://h.example/a\u202eb","filename":"x"})"},
        {"U+FEFF in front", R"({"url":"\ufeffhttps://h.example/ab","filename":"x"})"},
        {"no-break space at the end", R"({"url":"https://h.example/ab\u00a0","filename":"x"})"},
        {"half a surrogate pair", R"({"url":"https://h.example/a\ud800b","filename":"x"})"},
        {"magnet with U+0085", R"({"url":"magnet:?xt=urn:btih:abc&dn=a\u0085b","filename":"x"})"},
        {"audio link with U+2028", R"({"url":"https://h.example/v","audioUrl":"https://h.example/a\u2028b","filename":"x"})"},
    };
    for (const auto &[name, json] : raw)
        QTest::newRow(name) << json << false << QStringLiteral("x") << -1LL << QString();
    // The counterpart of the refused rows: a complete surrogate pair passes where half of one does
    // not, and "%20", "%00" and "%C2%85" pass because the check looks at the characters as they
    // stand and does not decode them first.
    QTest::newRow("visible letters beyond ASCII and encoded bytes kept")
        << QByteArray(R"({"url":"https://h.example/\u00e9\u65e5\ud83d\ude00%20%00%C2%85b","filename":"x"})") << true
        << QStringLiteral("x") << -1LL << QString();
    QTest::newRow("url not a string") << QByteArray(R"({"url":5,"filename":"x"})") << false << QStringLiteral("x")
                                      << -1LL << QString();
    QTest::newRow("8193 characters") << QByteArray(R"({"url":"https://)") + QByteArray(8193 - 8, 'a')
                                            + QByteArray(R"(","filename":"x"})")
                                     << false << QStringLiteral("x") << -1LL << QString();
    // The longest link that is accepted, 8192 characters with its scheme. Together with the row
    // above it fixes the limit from both sides.
    QTest::newRow("8192 characters") << QByteArray(R"({"url":"https://)") + QByteArray(8192 - 8, 'a')
                                            + QByteArray(R"(","filename":"x"})")
                                     << true << QStringLiteral("x") << -1LL << QString();
}

// Compares the return value first and then the decoded fields, whether the link was accepted or
// not.
void TestInterceptProtocol::decodeIntercept()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    QFETCH(QString, filename);
    QFETCH(qlonglong, sizeHint);
    QFETCH(QString, headersJson);
    InterceptValues values;
    // The qualified name is needed: inside the class the plain name would find this test method,
    // which hides the function of the namespace.
    QCOMPARE(intercept::decodeIntercept(QJsonDocument::fromJson(json).object(), &values), accepted);
    QCOMPARE(values.filename, filename);
    QCOMPARE(values.sizeHint, sizeHint);
    QCOMPARE(values.headersJson, headersJson);
}

// The expected heads are complete and compared byte for byte, so the order of the header lines
// counts as well. The Content-Length of 2 in the shared part belongs to the body "{}" which the
// test passes in.
void TestInterceptProtocol::responseBuilder_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allowOrigin");
    QTest::addColumn<QByteArray>("expectedHead");
    const QByteArray common = "Access-Control-Allow-Headers: Content-Type\r\n"
                              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                              "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n";
    // Without an origin to allow there is no Access-Control-Allow-Origin line, but "Vary: Origin"
    // stays, since another origin would get another answer.
    QTest::newRow("no origin") << 200 << QByteArray() << "HTTP/1.1 200 OK\r\nVary: Origin\r\n" + common;
    // With "*" the header is the same for each caller, so the Vary line is left out.
    QTest::newRow("star") << 403 << QByteArray("*") << "HTTP/1.1 403 Forbidden\r\nAccess-Control-Allow-Origin: *\r\n" + common;
    QTest::newRow("echoed") << 400 << QByteArray("moz-extension://x")
                            << "HTTP/1.1 400 Bad Request\r\nAccess-Control-Allow-Origin: moz-extension://x\r\nVary: Origin\r\n"
            + common;
    // Copied as it is, a carriage return would put a line-ending byte in the middle of a header.
    // The whole value is replaced by "null" instead of having the byte removed.
    QTest::newRow("carriage return") << 204 << QByteArray("moz-extension://a\rb")
                                     << "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: null\r\nVary: Origin\r\n"
            + common;
    QTest::newRow("delete byte") << 503 << QByteArray("moz-extension://a\x7f")
                                 << "HTTP/1.1 503 Service Unavailable\r\nAccess-Control-Allow-Origin: null\r\nVary: Origin\r\n"
            + common;
    // A status without a reason phrase of its own is sent as 500: the number 418 passed in does
    // not reach the status line.
    QTest::newRow("other status") << 418 << QByteArray() << "HTTP/1.1 500 Server Error\r\nVary: Origin\r\n" + common;
}

// The expected text is the row's head with the body directly behind it, so a missing blank line or
// an extra byte after the body fails too.
void TestInterceptProtocol::responseBuilder()
{
    QFETCH(int, status);
    QFETCH(QByteArray, allowOrigin);
    QFETCH(QByteArray, expectedHead);
    QCOMPARE(buildHttpResponse(status, "{}", "application/json", allowOrigin), expectedHead + "{}");
}

// The first argument fills both "version" and "version_label", the second one "build". Because the
// bytes are compared, the order of the keys and the absence of blanks are part of what is tested.
void TestInterceptProtocol::pingObject()
{
    QCOMPARE(pingBody(QStringLiteral("1.3.4"), QStringLiteral("2026103101")),
             QByteArray(R"({"build":"2026103101","status":"ok","version":"1.3.4","version_label":"1.3.4"})"));
}

// The form depends on how a connection begins. Up to sixteen capital letters and then a blank mean
// HTTP; anything that can no longer become that is the line form, whose first visible character
// has to be "{". The form is kept as an int so that no second metatype is needed.
void TestInterceptProtocol::formChoice_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("form");
    QTest::addColumn<Result>("result");
    using F = ConnectionReader::Form;
    QTest::newRow("method token") << QByteArray("GET /ping HTTP/1.1\r\n") << int(F::Http) << Result::NeedMore;
    QTest::newRow("sixteen letters") << QByteArray("ABCDEFGHIJKLMNOP / x") << int(F::Http) << Result::NeedMore;
    // One letter too many for a method, so it is taken for the line form. The result is still
    // NeedMore, not Abort, because no newline has completed a line yet.
    QTest::newRow("seventeen letters") << QByteArray("ABCDEFGHIJKLMNOPQ / x") << int(F::Line) << Result::NeedMore;
    // "GE" may still grow into "GET ", so the reader commits to neither form and waits.
    QTest::newRow("incomplete token") << QByteArray("GE") << int(F::Undecided) << Result::NeedMore;
    QTest::newRow("lower case") << QByteArray("get /ping\n") << int(F::Line) << Result::Abort;
    QTest::newRow("leading space") << QByteArray(" GET /\n") << int(F::Line) << Result::Abort;
    QTest::newRow("json") << QByteArray("{\"cmd\":\"show\"}\n") << int(F::Line) << Result::LineBatch;
    // Blanks and line ends before the first object are passed over; the object behind them makes
    // the batch.
    QTest::newRow("white space, then json") << QByteArray(" \t\r\n{\"cmd\":\"show\"}\n") << int(F::Line)
                                            << Result::LineBatch;
    QTest::newRow("array") << QByteArray("[1]\n") << int(F::Line) << Result::Abort;
    QTest::newRow("only a newline") << QByteArray("\n") << int(F::Line) << Result::Abort;
    // The newline arrives where the blank was needed, which rules out HTTP. As a line it begins
    // with "G" instead of "{" and ends the connection.
    QTest::newRow("token then newline") << QByteArray("GET\n") << int(F::Line) << Result::Abort;
}

// The form is read after feed(), which is what decides it, and it can still be asked for when the
// result was Abort.
void TestInterceptProtocol::formChoice()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, form);
    QFETCH(Result, result);
    ConnectionReader reader;
    QCOMPARE(reader.feed(bytes), result);
    QCOMPARE(int(reader.form()), form);
}

// Inputs that each hold at least one complete request. The test compares readers with one another,
// so a row needs no expected values of its own.
void TestInterceptProtocol::httpFramingIgnoresChunking_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("get") << QByteArray("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:17832\r\nOrigin: " + kStoreOrigin + "\r\n\r\n");
    // The JSON is 25 bytes long and the line end behind it 2, which makes the announced 27: bytes
    // after the object still belong to the body when the length covers them.
    QTest::newRow("post with body") << QByteArray("POST /intercept HTTP/1.1\r\nContent-Length: 27\r\n\r\n"
                                                  "{\"url\":\"https://h/f.zip\"}\r\n");
    // Two Host lines and two lengths, one of them in odd case with a blank before the colon. Which
    // one counts must not depend on where the bytes are cut.
    QTest::newRow("last header wins") << QByteArray("POST /clip HTTP/1.1\r\nHost: evil\r\nhOsT : localhost\r\n"
                                                    "Content-Length: 1\r\ncontent-length: 3\r\n\r\nabcdef");
    // The bytes after the first request must not lead to a second HttpRequest, however they
    // arrive.
    QTest::newRow("two requests") << QByteArray("GET /ping HTTP/1.1\r\n\r\nGET /show HTTP/1.1\r\n\r\n");
}

void TestInterceptProtocol::httpFramingIgnoresChunking()
{
    QFETCH(QByteArray, bytes);
    ConnectionReader whole;
    // This reader gets the bytes in one piece and serves as the reference for the ones below.
    QCOMPARE(whole.feed(bytes), Result::HttpRequest);
    // Every split into two parts, and byte by byte, gives the same request once.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        // A new reader for each cut, as a reader handles one request. The cuts 0 and size() give
        // an empty first or second part, so feeding nothing is covered as well.
        ConnectionReader split;
        Result first = split.feed(QByteArrayView(bytes).first(cut));
        Result second = split.feed(QByteArrayView(bytes).sliced(cut));
        // Exactly one of the two feeds may report the request. If the first part already contained
        // it, the second feed has to return something else. On failure the position of the cut is
        // printed.
        QVERIFY2((first == Result::HttpRequest) != (second == Result::HttpRequest), qPrintable(QString::number(cut)));
        QCOMPARE(split.request().method, whole.request().method);
        QCOMPARE(split.request().path, whole.request().path);
        QCOMPARE(split.request().host, whole.request().host);
        QCOMPARE(split.request().body, whole.request().body);
    }
    ConnectionReader bytewise;
    int completions = 0;
    for (char c : bytes)
        completions += bytewise.feed(QByteArrayView(&c, 1)) == Result::HttpRequest;
    // Each feed that reports a request is counted, so a reader that reported it again on later
    // bytes would give more than 1.
    QCOMPARE(completions, 1);
    QCOMPARE(bytewise.request().body, whole.request().body);
    QCOMPARE(bytewise.request().body.size(), whole.request().contentLength);
}

// The head is complete and no body follows, so a length of 0 finishes the request at once, a
// permitted length above 0 waits, and a forbidden one aborts with the stored length still at 0.
void TestInterceptProtocol::contentLength_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<Result>("result");
    QTest::addColumn<qint64>("length");
    QTest::newRow("absent") << QByteArray() << Result::HttpRequest << 0LL;
    // Text that is no number counts as 0, the same as a missing header, and does not abort.
    QTest::newRow("not a number") << QByteArray("abc") << Result::HttpRequest << 0LL;
    QTest::newRow("zero") << QByteArray("0") << Result::HttpRequest << 0LL;
    QTest::newRow("negative") << QByteArray("-1") << Result::Abort << 0LL;
    // 4194304 is 4 * 1024 * 1024. The cap itself is still allowed: the reader accepts the length
    // and waits for the body.
    QTest::newRow("cap") << QByteArray("4194304") << Result::NeedMore << 4194304LL;
    QTest::newRow("cap + 1") << QByteArray("4194305") << Result::Abort << 0LL;
    // Cut down to 32 bits this value would be 0 and look like an empty body, so the row makes sure
    // that the comparison is done in the wider type.
    QTest::newRow("2^32") << QByteArray("4294967296") << Result::Abort << 0LL;
    // Too many digits for 64 bits. Unlike "abc" this must not fall back to 0, since the number is
    // valid and merely huge.
    QTest::newRow("too long to parse") << QByteArray("99999999999999999999999") << Result::Abort << 0LL;
}

// A null value leaves the header out altogether. The blank line that ends the head is added in the
// call to feed().
void TestInterceptProtocol::contentLength()
{
    QFETCH(QByteArray, value);
    QFETCH(Result, result);
    QFETCH(qint64, length);
    QByteArray head = "POST /intercept HTTP/1.1\r\n";
    if (!value.isNull())
        head += "Content-Length: " + value + "\r\n";
    ConnectionReader reader;
    QCOMPARE(reader.feed(head + "\r\n"), result);
    QCOMPARE(reader.request().contentLength, length);
}

void TestInterceptProtocol::bufferCap()
{
    // A head that never ends: at the cap the reader still waits, one byte more aborts.
    ConnectionReader reader;
    QCOMPARE(reader.feed("GET /ping HTTP/1.1\r\nX: "), Result::NeedMore);
    // The size of the filling comes from what the reader has stored so far, 23 bytes, so the
    // buffer ends at exactly kMaxBufferedBytes whatever the first piece contains.
    QCOMPARE(reader.feed(QByteArray(kMaxBufferedBytes - reader.bufferedBytes(), 'a')), Result::NeedMore);
    QCOMPARE(reader.feed("a"), Result::Abort);
    // Abort is final: the reader reports that it has stopped reading.
    QVERIFY(!reader.isReading());
}

// Two limits are tested on both sides: the number of lines in one batch, and the length of a line,
// which applies to finished lines and to an unfinished rest alike.
void TestInterceptProtocol::lineBounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Result>("result");
    QByteArray lines32;
    // Each object is followed by an empty line, which makes 64 line ends but 32 lines that count.
    // Were the empty ones counted, the first row would already be over the limit.
    for (int i = 0; i < 32; ++i)
        lines32 += "{\"cmd\":\"show\"}\n\n";
    QTest::newRow("32 lines") << lines32 << Result::LineBatch;
    QTest::newRow("33 lines") << lines32 + "{}\n" << Result::Abort;
    // The text around the filling, {"x":" and "}, takes 6 + 2 = 8 bytes, so the line is exactly
    // kMaxLineBytes long. The check below guards this sum against a change of the literal.
    const QByteArray longLine = "{\"x\":\"" + QByteArray(kMaxLineBytes - 8, 'a') + "\"}";
    QCOMPARE(longLine.size(), kMaxLineBytes);
    QTest::newRow("line of 2 MiB") << longLine + "\n" << Result::LineBatch;
    // The blank before the newline is the one byte too many: white space at the end of a line
    // counts towards its length.
    QTest::newRow("line of 2 MiB + 1") << longLine + " \n" << Result::Abort;
    QTest::newRow("tail of 2 MiB") << "{}\n" + longLine << Result::LineBatch;
    // The complete "{}" in front does not save the batch; a rest that is too long aborts although
    // a finished line is waiting.
    QTest::newRow("tail of 2 MiB + 1") << "{}\n" + longLine + "a" << Result::Abort;
    // The limit does not wait for the newline, or a line without an end could go on filling the
    // buffer.
    QTest::newRow("no newline, 2 MiB + 1") << longLine + "a" << Result::Abort;
}

// A new reader receives the row's bytes in a single feed, so the limits are tested within one
// read.
void TestInterceptProtocol::lineBounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Result, result);
    ConnectionReader reader;
    QCOMPARE(reader.feed(bytes), result);
}

void TestInterceptProtocol::lineBatchesFollowTheReads()
{
    // Each read with complete lines is one batch; an incomplete line waits for the next.
    ConnectionReader reader;
    QCOMPARE(reader.feed("{\"a\":1}\n{\"b\""), Result::LineBatch);
    // Taking the lines empties the batch but not the buffer: the beginning of the second object
    // stays with the reader for the feeds that follow.
    QCOMPARE(reader.takeLines(), QList<QByteArray>{"{\"a\":1}"});
    // The object is complete now, yet its newline is missing. Lines are ended by newlines and not
    // by matching braces, so the reader goes on waiting.
    QCOMPARE(reader.feed(":2}"), Result::NeedMore);
    QCOMPARE(reader.feed("\r\n{\"c\":3}\n"), Result::LineBatch);
    // The line begun two feeds ago and the new one come out together, and the carriage return
    // before the newline is not part of the line. The extra parentheses keep the commas of the
    // list from splitting the macro's arguments.
    QCOMPARE(reader.takeLines(), (QList<QByteArray>{"{\"b\":2}", "{\"c\":3}"}));
    // A later batch must begin with an object too.
    QCOMPARE(reader.feed("GET / HTTP/1.1\n"), Result::Abort);
}

// Each row gives the lines of one batch, the kinds of action expected in order, one text for each
// action, and the single acknowledgement for the whole batch.
void TestInterceptProtocol::lineBatchActions_data()
{
    using K = LineAction::Kind;
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QStringList>("texts"); // id, joined arguments or url per action
    QTest::addColumn<QByteArray>("ack");
    const QByteArray ok = lineAckOk();
    const QByteArray refused = lineAckRefused();
    // The link in a "show" line is not decoded: one action results, and its url is empty.
    QTest::newRow("show") << QByteArray(R"({"cmd":"show","url":"https://h/"})") << QList<int>{int(K::Show)}
                          << QStringList{QString()} << ok;
    // The number in the list becomes an empty text instead of being dropped, so the positions are
    // kept: "a" and "" joined give "a|".
    QTest::newRow("arguments") << QByteArray(R"({"cmd":"args","args":["a",1]})") << QList<int>{int(K::Arguments)}
                               << QStringList{QStringLiteral("a|")} << ok;
    QTest::newRow("arguments missing") << QByteArray(R"({"cmd":"args"})") << QList<int>{int(K::Arguments)}
                                       << QStringList{QString()} << ok;
    // Commands are compared with their case. "SHOW" is not a known one, so the line is treated as
    // a link to intercept.
    QTest::newRow("other command is an intercept")
        << QByteArray(R"({"cmd":"SHOW","url":"https://h/f"})") << QList<int>{int(K::Intercept)}
        << QStringList{QStringLiteral("https://h/f")} << ok;
    // One line can give two actions, the extension first. The id is reported with its slash
    // removed and need not be one of the known ones.
    QTest::newRow("origin first")
        << QByteArray(R"({"origin":"chrome-extension://anyid/","url":"https://h/f"})")
        << QList<int>{int(K::ExtensionDetected), int(K::Intercept)}
        << QStringList{QStringLiteral("anyid"), QStringLiteral("https://h/f")} << ok;
    QTest::newRow("junk skipped") << QByteArray("not json\n[1]\n{\"cmd\":\"show\"}") << QList<int>{int(K::Show)}
                                  << QStringList{QString()} << ok;
    // Nothing was done and the answer is still the positive one: a refusal is sent for a refused
    // link, not for lines that cannot be read.
    QTest::newRow("everything skipped") << QByteArray("nope") << QList<int>{} << QStringList{} << ok;
    QTest::newRow("refused only") << QByteArray(R"({"url":"ftp://h/f"})") << QList<int>{} << QStringList{} << refused;
    // One accepted link is enough for the positive answer, although the line before it was
    // refused.
    QTest::newRow("refused and accepted")
        << QByteArray("{\"url\":\"ftp://h/f\"}\n{\"url\":\"magnet:?xt=1\"}") << QList<int>{int(K::Intercept)}
        << QStringList{QStringLiteral("magnet:?xt=1")} << ok;
    QTest::newRow("control character refused")
        << QByteArray(R"({"url":"https://h.example/a\u0000b"})") << QList<int>{} << QStringList{} << refused;
    // The command is carried out, but it does not make up for the refused link: the
    // acknowledgement remains the refusal.
    QTest::newRow("refused and a command") << QByteArray("{\"url\":\"\"}\n{\"cmd\":\"show\"}") << QList<int>{int(K::Show)}
                                           << QStringList{QString()} << refused;
}

void TestInterceptProtocol::lineBatchActions()
{
    QFETCH(QByteArray, lines);
    QFETCH(QList<int>, kinds);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, ack);
    const LineBatchResult result = processLineBatch(lines.split('\n'));
    QCOMPARE(result.ack, ack);
    // Has to come before the loop: a failed check returns, so the indexing below cannot run past
    // the end of a shorter list.
    QCOMPARE(result.actions.size(), kinds.size());
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        const LineAction &a = result.actions.at(i);
        QCOMPARE(int(a.kind), kinds.at(i));
        // Picks the field that belongs to the kind of action. For a show action it is the url,
        // which must have stayed empty.
        const QString text = a.kind == LineAction::Kind::ExtensionDetected ? a.extensionId
            : a.kind == LineAction::Kind::Arguments                        ? a.arguments.join(QLatin1Char('|'))
                                                                           : a.values.url;
        QCOMPARE(text, texts.at(i));
    }
}

// Fills the window at 5000 and tries again at 5999 and 6000: the first is still refused, the
// second, a full 1000 ms later, is admitted.
void TestInterceptProtocol::rateWindow()
{
    qint64 clock = 5000;
    // The limiter is one object for the whole process, so a clock put in here stays until it is
    // taken out.
    LineFormRateLimiter &limiter = LineFormRateLimiter::instance();
    limiter.setClock([&clock] { return clock; });
    for (int i = 0; i < kMaxBatchesPerSecond; ++i)
        QVERIFY(limiter.admit());
    QVERIFY(!limiter.admit());
    clock += 999;
    QVERIFY(!limiter.admit());
    clock += 1;
    QVERIFY(limiter.admit());
    // A clock that stands still (or a wall clock set back) keeps the window shut, never open.
    for (int i = 1; i < kMaxBatchesPerSecond; ++i)
        QVERIFY(limiter.admit());
    // The admission at 6000 was the first of the new window and the loop starting at 1 added the
    // rest, so the window is full again and the clock has not moved since.
    QVERIFY(!limiter.admit());
    // The lambda refers to a local variable, so it must leave the shared limiter before this
    // function returns.
    limiter.setClock(nullptr);
}

// A core application is enough, since nothing here draws. The generated code is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInterceptProtocol)
#include "tst_interceptprotocol.moc"
