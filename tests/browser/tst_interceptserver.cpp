// The intercept server on real loopback sockets: trust and routes, HTTP framing and its
// bounds, the line form, the connection limit and time limits, and the NativeHost around it.

#include "browsertestutil.h"
#include "interceptserver.h"
#include "nativehost.h"
#include "socketowner.h"
#include "testutil.h"

#include <QHostAddress>
#include <QProcess>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace browsertest;

namespace {

const QByteArray kStoreOrigin = QByteArray("chrome-extension://") + intercept::kStoreExtensionId;
// Accepted like the store origin but without an "extension:" signal, so tests that use it find
// just the signals of the route itself in the log.
const QByteArray kFirefoxOrigin = "moz-extension://3f1c9a2e-firefox";
// The complete body expected from "/ping". Version and build are written out, so they have to
// follow when the ones the server reports change.
const QByteArray kPing = R"({"build":"2026103101","status":"ok","version":"1.3.4","version_label":"1.3.4"})";

// Builds a request as raw bytes. A null argument leaves its header out, while an empty one still
// writes it: QByteArray("") as body gives "Content-Length: 0", a null body gives no length at all.
QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &host, const QByteArray &origin,
                   const QByteArray &body)
{
    QByteArray r = method + ' ' + path + " HTTP/1.1\r\n";
    if (!host.isNull())
        r += "Host: " + host + "\r\n";
    if (!origin.isNull())
        r += "Origin: " + origin + "\r\n";
    if (!body.isNull())
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// Keeps the two header lines that depend on the origin, in the order they were sent. Comparing the
// list therefore also catches a line that is missing, doubled or out of order.
QList<QByteArray> corsLines(const HttpAnswer &answer)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : answer.headerLines) {
        if (line.startsWith("Access-Control-Allow-Origin:") || line.startsWith("Vary:"))
            lines << line;
    }
    return lines;
}

// A blocking loopback client socket for a thread of its own; a read gives up after the shared
// time-out. -1 when it cannot connect.
int connectBlocking(quint16 port)
{
    // SOCK_CLOEXEC keeps the descriptor out of child processes; a child holding a copy would keep
    // the connection open after this side closed it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Whole seconds only: the division drops any remainder of the time-out in milliseconds.
    timeval limit{testutil::kEventTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        // The descriptor is closed before returning, so a caller that gets -1 has nothing to clean
        // up.
        return -1;
    }
    return fd;
}

// send() may take fewer bytes than it was given, so the loop goes on from where the last call
// stopped. MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise
// SIGPIPE would end the test program.
bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Everything until the server closes (or resets, or the time-out passes).
QByteArray receiveAll(int fd)
{
    // A close, a reset and the time-out all end the loop in the same way and return what has come
    // so far. The caller has to judge by the content whether the answer is complete.
    QByteArray received;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return received;
        received.append(chunk, qsizetype(n));
    }
}

// A client thread that is joined however the test function returns (a failed check returns
// at once; a thread still joinable then would end the whole program). The server it talks to
// lives on this thread, so the event loop keeps running while the client finishes.
class JoiningThread
{
public:
    // The body is moved into the thread's own lambda, which is mutable so that a body with
    // changing state can be called. m_done is set after the body has returned; if it were set
    // earlier, join() would leave the event loop while the client still needs the server.
    template <typename Body>
    explicit JoiningThread(Body body)
        : m_thread([this, body = std::move(body)]() mutable {
            body();
            m_done = true;
        })
    {
    }
    // The running thread holds the address of this object through "this", so the object must not
    // be copied.
    JoiningThread(const JoiningThread &) = delete;
    JoiningThread &operator=(const JoiningThread &) = delete;
    ~JoiningThread() { join(); }

    // May be called more than once: after the first join the thread is no longer joinable, so the
    // call from the destructor does nothing.
    void join()
    {
        if (!m_thread.joinable())
            return;
        // Waits with the event loop running, up to twice the shared time-out. A plain join at this
        // point could block for good: the client would wait for an answer that the server, on this
        // same thread, could not give.
        if (!QTest::qWaitFor([this] { return m_done.load(); }, 2 * testutil::kEventTimeoutMs))
            qWarning("The client thread is still running; waiting for it without the event loop.");
        m_thread.join();
    }

private:
    // Declared before the thread because members are initialised in this order: the flag has to
    // exist before the thread that sets it can start.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace

// Each test, and each row of a table, gets a NativeHost of its own on a free port. Clients on this
// thread work through the event loop that also drives the server; a client that blocks needs a
// thread of its own, or it would stop the server it waits for.
class TestInterceptServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void trustAndRoutes_data();
    void trustAndRoutes();
    void curlClient_data();
    void curlClient();
    void playlistState();

    void bodyInSeveralWrites();
    void twoRequestsInOneWrite();
    void clientLeavingStillDelivers();
    void silentAborts_data();
    void silentAborts();

    void lineFormBatches();
    void lineFormRefusedBatch();
    void lineFormAborts_data();
    void lineFormAborts();
    void rateLimitOverTwoConnections();
    void slowReceiverGetsArgumentsOnce();

    void pingBesideIdleConnections_data();
    void pingBesideIdleConnections();
    void pingAnsweredBeforeWhatItTells();
    void burstOfCompleteRequests_data();
    void burstOfCompleteRequests();
    void timeLimits();
    void receiverEndsServerOrSocket_data();
    void receiverEndsServerOrSocket();

    void peerClosedWhileTheServerWasBusy_data();
    void peerClosedWhileTheServerWasBusy();
    void refusedPeers();
    void startStopAndPortOverride();
    void busyPort();

private:
    std::unique_ptr<NativeHost> host;
    // Records the signals of the current host as texts, in the order they come. It is built on
    // that host and replaced together with it.
    SignalLog *log = nullptr;
    // The port the system gave when init() started the host. A test that starts the host again has
    // to ask it for the new one.
    quint16 port = 0;
};

// A failed check here ends the run before the first test, so a missing curl shows up at once and
// not as a strange failure further down.
void TestInterceptServer::initTestCase()
{
    quietLogs();
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty());
}

// Runs before each test function and each row, so connections, signals and limits of one row do
// not reach the next.
void TestInterceptServer::init()
{
    intercept::LineFormRateLimiter::instance().setClock(nullptr);
    host = std::make_unique<NativeHost>();
    log = new SignalLog(host.get());
    // Port 0 lets the system choose a free one, so parallel runs do not collide.
    QVERIFY(host->start(0));
    port = host->port();
    QVERIFY(port != 0);
    // 17832 is the port used by default. Landing on it could mean a clash with an application that
    // is running on the same machine.
    QVERIFY(port != 17832);
}

// Runs after failed tests as well. The host goes first, so no server is left that could still ask
// the limiter for the time.
void TestInterceptServer::cleanup()
{
    host.reset();
    log = nullptr;
    // The rate limit test gives the shared limiter a lambda over its local clock and leaves it
    // there. That variable is gone by now, so the lambda has to be dropped before the limiter is
    // used again.
    intercept::LineFormRateLimiter::instance().setClock(nullptr);
}

// Each row is one request and everything that must follow from it: the status, the lines that
// depend on the origin, the exact body and the complete list of signals. An empty list is a check
// too: refused requests must not set anything off.
void TestInterceptServer::trustAndRoutes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("hostHeader");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<QByteArray>>("cors");
    QTest::addColumn<QByteArray>("answerBody");
    QTest::addColumn<QStringList>("signalsEmitted");

    // The port in this header is not the one the server listens on in these tests, and the
    // requests are still accepted: the Host value is checked for its form, not against the
    // server's own port.
    const QByteArray host = "127.0.0.1:17832";
    const QByteArray none; // no such header
    const QList<QByteArray> vary{"Vary: Origin"};
    // Sent with a refusal when the request named no origin. A refused origin gets the Vary line
    // alone and is not told that it is allowed.
    const QList<QByteArray> star{"Access-Control-Allow-Origin: *"};
    // What an accepted origin receives: its own name back, and the note that the answer depends on
    // it.
    const auto echo = [](const QByteArray &origin) {
        return QList<QByteArray>{"Access-Control-Allow-Origin: " + origin, "Vary: Origin"};
    };
    const QByteArray forbidden = R"({"error":"forbidden origin"})";
    const QString storeSeen = QStringLiteral("extension:") + QLatin1String(intercept::kStoreExtensionId);
    const QByteArray zip = R"({"url":"https://files.example/f.zip","filename":"f.zip","size":5,"cookies":"c=1"})";
    // The layout of an intercept in the log: link, file name, size and cookies, separated by bars.
    // The fields behind them are empty because the request does not set them.
    const QString zipSignal = QStringLiteral("url:https://files.example/f.zip|f.zip|5|c=1|||");

    // The store extension is also reported by its id, even though a ping asks for nothing to be
    // done.
    QTest::newRow("ping, store extension") << QByteArray("GET") << QByteArray("/ping") << host << kStoreOrigin << none
                                           << 200 << echo(kStoreOrigin) << kPing << QStringList{storeSeen};
    QTest::newRow("ping, no origin") << QByteArray("GET") << QByteArray("/ping") << host << none << none << 403 << star
                                     << forbidden << QStringList{};
    QTest::newRow("ping, web site") << QByteArray("POST") << QByteArray("/ping") << host
                                    << QByteArray("https://evil.example") << none << 403 << vary << forbidden
                                    << QStringList{};
    QTest::newRow("ping, local page http") << QByteArray("GET") << QByteArray("/ping") << host
                                           << QByteArray("http://localhost:8080") << none << 403 << vary << forbidden
                                           << QStringList{};
    QTest::newRow("ping, local page https") << QByteArray("GET") << QByteArray("/ping") << host
                                            << QByteArray("https://127.0.0.1") << none << 403 << vary << forbidden
                                            << QStringList{};
    QTest::newRow("ping, store id plus .evil") << QByteArray("GET") << QByteArray("/ping") << host
                                               << kStoreOrigin + ".evil" << none << 403 << vary << forbidden
                                               << QStringList{};
    QTest::newRow("ping, another id") << QByteArray("GET") << QByteArray("/ping") << host
                                      << QByteArray("chrome-extension://abcdefghijklmnopabcdefghijklmnop") << none
                                      << 403 << vary << forbidden << QStringList{};
    QTest::newRow("ping, null") << QByteArray("GET") << QByteArray("/ping") << host << QByteArray("null") << none << 403
                                << vary << forbidden << QStringList{};
    // An accepted origin does not make up for a foreign Host. The refusal is complete: the origin
    // is not echoed and the extension is not reported.
    QTest::newRow("ping, foreign host") << QByteArray("GET") << QByteArray("/ping") << QByteArray("evil.example:17832")
                                        << kStoreOrigin << none << 403 << vary << forbidden << QStringList{};
    // A missing Host is let through, unlike a wrong one.
    QTest::newRow("ping, no host") << QByteArray("GET") << QByteArray("/ping") << none << kFirefoxOrigin << none << 200
                                   << echo(kFirefoxOrigin) << kPing << QStringList{};
    // The lone carriage return does not end the header line, so it arrives as part of the origin.
    // The origin is accepted by its scheme, but its text is not written back; "null" takes its
    // place.
    QTest::newRow("ping, control byte in origin")
        << QByteArray("GET") << QByteArray("/ping") << host << kFirefoxOrigin + "\rx" << none << 200
        << QList<QByteArray>{"Access-Control-Allow-Origin: null", "Vary: Origin"} << kPing << QStringList{};
    // A preflight gets 204 for any path and origin. What the browser goes by is the missing
    // Access-Control-Allow-Origin line, which tells it not to let the page go on.
    QTest::newRow("options, any origin") << QByteArray("OPTIONS") << QByteArray("/whatever") << host
                                         << QByteArray("https://evil.example") << none << 204 << vary << QByteArray()
                                         << QStringList{};
    QTest::newRow("options, store extension") << QByteArray("OPTIONS") << QByteArray("/intercept") << host
                                              << kStoreOrigin << none << 204 << echo(kStoreOrigin) << QByteArray()
                                              << QStringList{storeSeen};
    QTest::newRow("show") << QByteArray("GET") << QByteArray("/show") << host << kFirefoxOrigin << none << 200
                          << echo(kFirefoxOrigin) << QByteArray(R"({"ok":true})") << QStringList{QStringLiteral("show")};
    QTest::newRow("show, untrusted") << QByteArray("GET") << QByteArray("/show") << host << none << none << 403 << star
                                     << forbidden << QStringList{};
    // Method and path together make the route: "/show" exists for GET, so a POST to it is unknown
    // and shows nothing.
    QTest::newRow("post to show") << QByteArray("POST") << QByteArray("/show") << host << kFirefoxOrigin << none << 400
                                  << echo(kFirefoxOrigin) << QByteArray(R"({"error":"unknown route"})") << QStringList{};
    QTest::newRow("put to ping") << QByteArray("PUT") << QByteArray("/ping") << host << kFirefoxOrigin << none << 400
                                 << echo(kFirefoxOrigin) << QByteArray(R"({"error":"unknown route"})") << QStringList{};
    // The path is compared with its query still attached, so "/ping?x=1" is not "/ping".
    QTest::newRow("ping with a query") << QByteArray("GET") << QByteArray("/ping?x=1") << host << kFirefoxOrigin << none
                                       << 400 << echo(kFirefoxOrigin) << QByteArray(R"({"error":"unknown route"})")
                                       << QStringList{};
    // Two signals in a fixed order: the extension is reported before the link it sent.
    QTest::newRow("intercept") << QByteArray("POST") << QByteArray("/intercept") << host << kStoreOrigin << zip << 200
                               << echo(kStoreOrigin) << QByteArray(R"({"ok":true})")
                               << QStringList{storeSeen, zipSignal};
    QTest::newRow("intercept, ftp link") << QByteArray("POST") << QByteArray("/intercept") << host << kFirefoxOrigin
                                         << QByteArray(R"({"url":"ftp://files.example/f.zip"})") << 400
                                         << echo(kFirefoxOrigin)
                                         << QByteArray(R"({"ok":false,"error":"unsupported url"})") << QStringList{};
    QTest::newRow("intercept, raw NUL in the link")
        << QByteArray("POST") << QByteArray("/intercept") << host << kFirefoxOrigin
        << QByteArray(R"({"url":"https://h.example/a\u0000b"})") << 400 << echo(kFirefoxOrigin)
        << QByteArray(R"({"ok":false,"error":"unsupported url"})") << QStringList{};
    QTest::newRow("intercept, C1 control in the link")
        << QByteArray("POST") << QByteArray("/intercept") << host << kFirefoxOrigin
        << QByteArray(R"({"url":"https://h.example/a\u0085b"})") << 400 << echo(kFirefoxOrigin)
        << QByteArray(R"({"ok":false,"error":"unsupported url"})") << QStringList{};
    QTest::newRow("intercept, untrusted") << QByteArray("POST") << QByteArray("/intercept") << host
                                          << QByteArray("http://localhost") << zip << 403 << vary << forbidden
                                          << QStringList{};
    // QByteArray("") is empty but not null, so the request carries "Content-Length: 0" and reaches
    // the route, which answers for the missing body itself.
    QTest::newRow("intercept, empty body") << QByteArray("POST") << QByteArray("/intercept") << host << kFirefoxOrigin
                                           << QByteArray("") << 400 << echo(kFirefoxOrigin)
                                           << QByteArray(R"({"error":"empty post body"})") << QStringList{};
    // "[1]" is valid JSON, so the parser has no error to name and the details say so. The request
    // fails because the value is not an object.
    QTest::newRow("intercept, array") << QByteArray("POST") << QByteArray("/intercept") << host << kFirefoxOrigin
                                      << QByteArray("[1]") << 400 << echo(kFirefoxOrigin)
                                      << QByteArray(R"({"error":"bad json","details":"no error occurred"})")
                                      << QStringList{};
    // The window is asked to show itself before the clip page receives the link.
    QTest::newRow("clip") << QByteArray("POST") << QByteArray("/clip") << host << kFirefoxOrigin
                          << QByteArray(R"({"url":"https://video.example/v"})") << 200 << echo(kFirefoxOrigin)
                          << QByteArray(R"({"ok":true})")
                          << QStringList{QStringLiteral("show"), QStringLiteral("clip:https://video.example/v")};
    // A link "/clip" refuses gets the refusal of "/intercept", and the clip page stays shut.
    const QList<QByteArray> refusedClips{
        R"({"url":"ftp://video.example/v"})",          R"({"url":"https://h.example/v\u0000x"})",
        R"({"url":"https://h.example/v\nx"})",         R"({"url":"https://h.example/v\u007fx"})",
        R"({"url":"https://h.example/v x"})",          R"({"url":" https://h.example/v"})",
        R"({"url":""})",                               R"({"url":7})",
        R"({"link":"https://h.example/v"})",           R"({"url":"magnet:?xt=urn:btih:0123456789abcdef"})",
        R"({"url":"https://h.example/v\u0085x"})",    R"({"url":"https://h.example/v\u009bx"})",
        R"({"url":"https://h.example/v\u2028x"})",    R"({"url":"https://h.example/v\u00a0x"})",
    };
    // A missing link, a number and an empty text get the same answer as an unusable link. The
    // magnet row differs from "/intercept": a magnet link is fine there and refused here.
    for (const QByteArray &body : refusedClips) {
        QTest::addRow("clip refused: %s", body.constData())
            << QByteArray("POST") << QByteArray("/clip") << host << kFirefoxOrigin << body << 400
            << echo(kFirefoxOrigin) << QByteArray(R"({"ok":false,"error":"unsupported url"})") << QStringList{};
    }
    // Here the error comes without the "details" that "/intercept" adds, so the two routes need
    // separate expectations.
    QTest::newRow("clip, bad json") << QByteArray("POST") << QByteArray("/clip") << host << kFirefoxOrigin
                                    << QByteArray("{") << 400 << echo(kFirefoxOrigin)
                                    << QByteArray(R"({"error":"bad json"})") << QStringList{};
    // This route has its own form of error: "success" is false in each of them, even in the
    // refusal for the origin that the other routes word differently.
    QTest::newRow("extract, untrusted") << QByteArray("POST") << QByteArray("/extract") << host << none
                                        << QByteArray(R"({"url":"https://v/"})") << 403 << star
                                        << QByteArray(R"({"success":false,"error":"forbidden origin"})")
                                        << QStringList{};
    QTest::newRow("extract, empty body") << QByteArray("POST") << QByteArray("/extract") << host << kFirefoxOrigin
                                         << QByteArray("") << 400 << echo(kFirefoxOrigin)
                                         << QByteArray(R"({"success":false,"error":"empty post body"})")
                                         << QStringList{};
    QTest::newRow("extract, bad json") << QByteArray("POST") << QByteArray("/extract") << host << kFirefoxOrigin
                                       << QByteArray("nope") << 400 << echo(kFirefoxOrigin)
                                       << QByteArray(R"({"success":false,"error":"bad json"})") << QStringList{};
    // The test host has nothing connected that could extract a video, and the route then answers
    // as it would for a link it cannot handle, instead of leaving the client waiting.
    QTest::newRow("extract, no extractor wired") << QByteArray("POST") << QByteArray("/extract") << host
                                                 << kFirefoxOrigin << QByteArray(R"({"url":"https://v/"})") << 400
                                                 << echo(kFirefoxOrigin)
                                                 << QByteArray(R"({"success":false,"error":"invalid or unsupported URL"})")
                                                 << QStringList{};
}

// Sends the row's request on a connection of its own and requires the server to close it, as the
// "Connection: close" header announces.
void TestInterceptServer::trustAndRoutes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, hostHeader);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QList<QByteArray>, cors);
    QFETCH(QByteArray, answerBody);
    QFETCH(QStringList, signalsEmitted);

    bool closed = false;
    const HttpAnswer answer = parseAnswer(httpExchange(port, request(method, path, hostHeader, origin, body), &closed));
    QVERIFY(closed);
    QVERIFY(answer.valid);
    QCOMPARE(answer.status, status);
    QCOMPARE(corsLines(answer), cors);
    QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(answer.header("Connection"), QByteArray("close"));
    QCOMPARE(answer.body, answerBody);
    // The lists are compared as a whole, so a signal too many, a missing one and a wrong order
    // each fail the row.
    QCOMPARE(log->entries, signalsEmitted);
}

// The same server seen through a real HTTP client, whose own headers and way of writing differ
// from the hand-made requests. The first argument of a row is the path, the rest are options for
// curl.
void TestInterceptServer::curlClient_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answerBody");
    QTest::addColumn<int>("signalCount");
    QTest::newRow("ping") << QStringList{QStringLiteral("/ping")} << kPing << 1;
    // "--data-binary" makes curl send a POST. Two signals are expected: the extension named by the
    // Origin header, and the link.
    QTest::newRow("intercept") << QStringList{QStringLiteral("/intercept"), QStringLiteral("--data-binary"),
                                              QStringLiteral("{\"url\":\"https://h/a.iso\",\"filename\":\"a.iso\"}")}
                               << QByteArray(R"({"ok":true})") << 2;
}

void TestInterceptServer::curlClient()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answerBody);
    QFETCH(int, signalCount);
    QProcess curl;
    // takeFirst() removes the path from the list, so what remains can be handed to curl as options
    // below.
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port) + arguments.takeFirst();
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("-H"),
                                                   QStringLiteral("Origin: ") + QString::fromLatin1(kStoreOrigin), url}
                                           + arguments);
    // The server answers from this thread, so the wait has to keep the event loop going; otherwise
    // curl would get no answer.
    QVERIFY(waitForProcess(curl));
    QCOMPARE(curl.exitCode(), 0);
    // Compared byte for byte: "-s" suppresses the progress display while "-S" still lets curl
    // report an error.
    QCOMPARE(curl.readAllStandardOutput(), answerBody);
    QCOMPARE(log->entries.size(), signalCount);
}

// Asks the same question three times: before the state is set, after it is set, and after a
// restart of the server.
void TestInterceptServer::playlistState()
{
    const QByteArray ask = request("GET", "/playlist_state", "localhost", kFirefoxOrigin, QByteArray());
    QCOMPARE(parseAnswer(httpExchange(port, ask)).body, QByteArray(R"({"open":false})"));
    host->setPlaylistWizardOpen(true);
    QCOMPARE(parseAnswer(httpExchange(port, ask)).body, QByteArray(R"({"open":true})"));
    // A new server begins closed.
    host->stop();
    QVERIFY(host->start(0));
    // The restarted server may have been given another port, so the stored one cannot be used.
    QCOMPARE(parseAnswer(httpExchange(host->port(), ask)).body, QByteArray(R"({"open":false})"));
}

// The request reaches the server in pieces of 7 bytes, which cuts through header names, the blank
// line and the body. Nothing may happen until the last byte is there.
void TestInterceptServer::bodyInSeveralWrites()
{
    const QByteArray whole = request("POST", "/intercept", "localhost", kFirefoxOrigin,
                                     R"({"url":"https://h/big.bin","filename":"big.bin"})");
    RawClient client(port);
    QVERIFY(client.waitConnected());
    const qsizetype step = 7;
    // Stops short of the end on purpose: at least one byte stays back, so the checks after the
    // loop see an unfinished request.
    for (qsizetype at = 0; at + step < whole.size(); at += step) {
        client.send(whole.mid(at, step));
        // The pause runs the event loop, which lets the server read the pieces one after another
        // instead of all in one go.
        QTest::qWait(5);
    }
    QVERIFY(client.received.isEmpty());
    QVERIFY(log->entries.isEmpty());
    // Sends exactly what the loop left over. With 143 bytes the loop sends 140 and 143 % 7 = 3
    // remain; with 140 it sends 133, the remainder is 0, and a full step of 7 is still due.
    client.send(whole.mid(whole.size() - (whole.size() % step == 0 ? step : whole.size() % step)));
    QVERIFY(client.waitClosed());
    const HttpAnswer answer = parseAnswer(client.received);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray(R"({"ok":true})"));
    QCOMPARE(log->entries.size(), 1);
}

void TestInterceptServer::twoRequestsInOneWrite()
{
    // One request per connection: the first is answered, the connection closed, the second
    // never looked at.
    const QByteArray first = request("GET", "/show", "localhost", kFirefoxOrigin, QByteArray());
    const QByteArray second = request("POST", "/intercept", "localhost", kFirefoxOrigin, R"({"url":"https://h/x"})");
    const QByteArray received = httpExchange(port, first + second);
    // With the blank behind the version the text matches status lines, so the count is the number
    // of answers on this connection.
    QCOMPARE(received.count("HTTP/1.1 "), 1);
    QCOMPARE(parseAnswer(received).status, 200);
    QCOMPARE(log->entries, QStringList{QStringLiteral("show")});
}

void TestInterceptServer::clientLeavingStillDelivers()
{
    // A client that sends its intercept and leaves at once: the link is not lost.
    {
        RawClient client(port);
        QVERIFY(client.waitConnected());
        QTRY_COMPARE_WITH_TIMEOUT(host->server()->connectionCount(), 1, testutil::kEventTimeoutMs); // accepted while it was still open
        client.send(request("POST", "/intercept", "localhost", kFirefoxOrigin, R"({"url":"https://h/gone.zip"})"));
        client.socket.abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(log->entries.size(), 1, testutil::kEventTimeoutMs);
    QVERIFY(log->entries.first().startsWith(QStringLiteral("url:https://h/gone.zip|")));
    // The connection of a client that has left must be given up too; otherwise it would go on
    // counting towards the limit.
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->connectionCount(), 0, testutil::kEventTimeoutMs);
}

// Inputs that break the framing or its limits. They are not answered with an error status; the
// connection is simply closed.
void TestInterceptServer::silentAborts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("negative length") << QByteArray("POST /intercept HTTP/1.1\r\nContent-Length: -1\r\n\r\n{}");
    // One byte over the cap of 4 MiB. The two bytes of body do not matter: the announced length
    // alone decides.
    QTest::newRow("length over the cap") << QByteArray("POST /intercept HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n{}");
    // The padding by itself is already one byte over 4 MiB, and no line end follows it, so the
    // server has to stop in the middle of the head.
    QTest::newRow("4 MiB + 1 buffered") << "POST /intercept HTTP/1.1\r\nX-Pad: " + QByteArray(4 * 1024 * 1024 + 1, 'p');
}

void TestInterceptServer::silentAborts()
{
    QFETCH(QByteArray, bytes);
    bool closed = false;
    // httpExchange returns what was received, so an empty result means that not even a status line
    // was sent.
    QCOMPARE(httpExchange(port, bytes, &closed), QByteArray());
    QVERIFY(closed);
    QVERIFY(log->entries.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->connectionCount(), 0, testutil::kEventTimeoutMs);
}

void TestInterceptServer::lineFormBatches()
{
    RawClient client(port);
    QVERIFY(client.waitConnected());
    // Two lines in one write: both handled, one acknowledgement.
    client.send("{\"cmd\":\"show\"}\n{\"origin\":\"chrome-extension://someid/\",\"cmd\":\"args\",\"args\":[\"a\",1]}\n");
    // Both lines are handled before the checks, but they form one batch, so waiting for a second
    // answer line would time out.
    QVERIFY(client.waitForLines(1));
    QCOMPARE(client.received, QByteArray("{\"ok\":true}\n"));
    // The second line gives two entries, the extension before its command. The number in the
    // arguments becomes an empty text, hence "args:a|".
    QCOMPARE(log->entries, (QStringList{QStringLiteral("show"), QStringLiteral("extension:someid"), QStringLiteral("args:a|")}));
    // Then in two writes, the second completing a line: two acknowledgements in all.
    client.send("{\"url\":\"magnet:?xt=urn:btih:1\",\"filename\":\"m\"}\n{\"cmd\":");
    // The link's line is complete and is answered at once, although the same write ended in the
    // middle of the next line.
    QVERIFY(client.waitForLines(2));
    client.send("\"show\"}\n");
    QVERIFY(client.waitForLines(3));
    QCOMPARE(client.received, QByteArray("{\"ok\":true}\n{\"ok\":true}\n{\"ok\":true}\n"));
    // Three entries from the first write, then one for the link and one for the completed command.
    QCOMPARE(log->entries.size(), 5);
    QVERIFY(log->entries.at(3).startsWith(QStringLiteral("url:magnet:")));
    QVERIFY(!client.closed); // the connection stays open between batches
}

// The first batch holds one refused link, the second a refused and an accepted one. The accepted
// link makes the second answer positive, and it is the single entry in the log.
void TestInterceptServer::lineFormRefusedBatch()
{
    RawClient client(port);
    QVERIFY(client.waitConnected());
    client.send("{\"url\":\"ftp://h/f\"}\n");
    QVERIFY(client.waitForLines(1));
    QCOMPARE(client.received, QByteArray("{\"ok\":false,\"error\":\"unsupported url\"}\n"));
    client.send("{\"url\":\"ftp://h/f\"}\n{\"url\":\"https://h/f\"}\n");
    QVERIFY(client.waitForLines(2));
    QVERIFY(client.received.endsWith("{\"ok\":true}\n"));
    QCOMPARE(log->entries.size(), 1);
}

// The limits of the line form on a real connection: one line over the 32 allowed, a first
// character that is not "{", and a line that grows too long without ever ending.
void TestInterceptServer::lineFormAborts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray lines33;
    for (int i = 0; i < 33; ++i)
        lines33 += "{\"cmd\":\"show\"}\n";
    QTest::newRow("33 lines") << lines33;
    QTest::newRow("array") << QByteArray("[\"show\"]\n");
    QTest::newRow("unfinished line of 2 MiB + 1") << "{\"cmd\":\"" + QByteArray(2 * 1024 * 1024 + 1, 's');
}

void TestInterceptServer::lineFormAborts()
{
    QFETCH(QByteArray, bytes);
    bool closed = false;
    QCOMPARE(httpExchange(port, bytes, &closed), QByteArray());
    QVERIFY(closed);
    // A batch over the limit is dropped whole. The first 32 lines are valid commands and are still
    // not carried out.
    QVERIFY(log->entries.isEmpty());
}

// The limit belongs to the process and not to a connection, so two clients taking turns use up the
// same window.
void TestInterceptServer::rateLimitOverTwoConnections()
{
    qint64 clock = 100000;
    // With a clock that stands still, all batches fall into one window, however slowly the machine
    // runs.
    intercept::LineFormRateLimiter::instance().setClock([&clock] { return clock; });
    RawClient a(port);
    RawClient b(port);
    QVERIFY(a.waitConnected());
    QVERIFY(b.waitConnected());
    for (int i = 0; i < intercept::kMaxBatchesPerSecond; ++i) {
        RawClient &client = (i % 2) ? b : a;
        client.send("{\"cmd\":\"show\"}\n");
        QVERIFY(client.waitForLines(i / 2 + 1));
    }
    QCOMPARE(log->entries.size(), intercept::kMaxBatchesPerSecond);
    // The 22nd batch of the window closes its connection unanswered; the other stays.
    const QByteArray before = b.received;
    b.send("{\"cmd\":\"show\"}\n");
    QVERIFY(b.waitClosed());
    QCOMPARE(b.received, before);
    QCOMPARE(log->entries.size(), intercept::kMaxBatchesPerSecond);
    clock += 1000;
    a.send("{\"cmd\":\"show\"}\n");
    // Client a has 11 answers from the 21 turns, as it had the even ones, so the batch in the new
    // window brings the 12th. It also shows that its connection outlived the full window.
    QVERIFY(a.waitForLines(12));
    QCOMPARE(log->entries.size(), intercept::kMaxBatchesPerSecond + 1);
}

void TestInterceptServer::slowReceiverGetsArgumentsOnce()
{
    // A receiver that does not return before the sender has its acknowledgement, and a sender
    // that would give up and send again: the acknowledgement goes out before the receiver runs,
    // so the arguments arrive once. Were it sent after the receiver, the receiver would wait in
    // vain.
    int received = 0;
    bool acknowledgedWhileReceiving = false;
    std::atomic<int> attempts{0};
    std::atomic<bool> acknowledged{false};
    // Runs on the server's thread and keeps it busy until the client reports its acknowledgement
    // or the time-out passes. Nothing can be written from there meanwhile, so an acknowledgement
    // that arrives must have been sent before.
    connect(host.get(), &NativeHost::argumentsReceived, this, [&] {
        ++received;
        QDeadlineTimer deadline(testutil::kEventTimeoutMs);
        while (!acknowledged && !deadline.hasExpired())
            QThread::msleep(5);
        acknowledgedWhileReceiving = acknowledged;
    });
    // A copy for the client thread, so that it does not read a member of the test object.
    const quint16 p = port;
    JoiningThread sender([&] {
        // Each attempt uses a new connection. A sender without an acknowledgement tries again, up
        // to five times, which is how the arguments would arrive more than once.
        for (int attempt = 0; attempt < 5 && !acknowledged; ++attempt) {
            ++attempts;
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, p);
            if (!socket.waitForConnected(testutil::kEventTimeoutMs))
                continue;
            socket.write("{\"cmd\":\"args\",\"args\":[\"magnet:?xt=urn:btih:abc\"]}\n");
            socket.waitForBytesWritten(testutil::kEventTimeoutMs);
            if (socket.waitForReadyRead(testutil::kEventTimeoutMs) && socket.readAll().contains("\"ok\""))
                acknowledged = true;
            socket.disconnectFromHost();
        }
    });
    const bool done = QTest::qWaitFor([&] { return acknowledged || attempts >= 5; }, testutil::kEventTimeoutMs);
    // Comes before the checks, so that the results are read when the client no longer changes
    // them.
    sender.join();
    QVERIFY(done);
    QVERIFY(acknowledged);
    // A second attempt would mean that the first acknowledgement came too late or not at all.
    QCOMPARE(attempts.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(received, 1, testutil::kEventTimeoutMs);
    QVERIFY(acknowledgedWhileReceiving);
    QTest::qWait(50); // and nothing arrives a second time
    QCOMPARE(received, 1);
}

// A request whose answer waits for nothing (a ping) is answered in the turn it is read, before
// the extension it names is told: a frame of the window or a batch's work queued meanwhile does
// not hold the answer. The client is read from inside the extension's signal: had the answer
// waited for the signal, nothing would have come.
void TestInterceptServer::pingAnsweredBeforeWhatItTells()
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(testutil::kEventTimeoutMs));
    int told = 0;
    bool answeredFirst = false;
    connect(host.get(), &NativeHost::extensionDetected, this, [&] {
        ++told;
        // waitForReadyRead() serves this one socket and does not run the event loop, so the server
        // gets no turn in here. Bytes can appear only if they were written before the signal.
        answeredFirst = client.bytesAvailable() > 0 || client.waitForReadyRead(2000);
    });
    // The store origin is needed here: a Firefox origin is accepted too but does not emit the
    // signal that this test hangs on.
    client.write(request("GET", "/ping", "127.0.0.1:17832", kStoreOrigin, QByteArray()));
    QVERIFY(client.waitForBytesWritten(testutil::kEventTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(told, 1, testutil::kEventTimeoutMs);
    QVERIFY(answeredFirst);
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState || client.bytesAvailable() > 0,
                             testutil::kEventTimeoutMs);
    QByteArray received = client.readAll();
    // The answer may arrive in several pieces, so reading goes on until the server closes the
    // connection.
    while (client.state() != QAbstractSocket::UnconnectedState && client.waitForReadyRead(testutil::kEventTimeoutMs))
        received += client.readAll();
    const HttpAnswer answer = parseAnswer(received);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, kPing);
}

void TestInterceptServer::pingBesideIdleConnections_data()
{
    QTest::addColumn<bool>("sameMillisecond");
    QTest::newRow("clock running") << false;
    // A busy server takes many waiting connections within one millisecond: still the oldest go.
    QTest::newRow("all in one millisecond") << true;
}

void TestInterceptServer::pingBesideIdleConnections()
{
    // 200 connections that never finish their head: the oldest give way, a ping is answered.
    QFETCH(bool, sameMillisecond);
    InterceptServer::Limits limits;
    limits.httpRequestMs = 600000; // only eviction closes them here, however slow the machine
    if (sameMillisecond) {
        // With a clock that stands still no connection gets any older, so a grace period above 0
        // would not run out and nothing could be pushed out.
        limits.evictionGraceMs = 0;
        // All connections now carry the same time, so their age cannot tell them apart; the order
        // in which they came has to.
        host->server()->setClock([] { return qint64(500000); });
    }
    host->server()->setLimits(limits);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        QVERIFY(idle.back()->waitConnected());
        // The blank line that would end the head is left out, so each connection stays an
        // unfinished request.
        idle.back()->send("GET /ping HTTP/1.1\r\nHost: localhost\r\n");
    }
    // 128 is the number of connections the server keeps under its default limits; 200 were opened,
    // so 72 have to go.
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->connectionCount(), 128, testutil::kEventTimeoutMs);
    const QByteArray received = httpExchange(port, request("GET", "/ping", "localhost", kFirefoxOrigin, QByteArray()));
    QCOMPARE(parseAnswer(received).status, 200);
    // The 72 oldest made room for the newer idle ones, one more for the ping.
    auto closedCount = [&idle] {
        return std::count_if(idle.cbegin(), idle.cend(), [](const auto &client) { return client->closed; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(closedCount(), 73, testutil::kEventTimeoutMs);
    QVERIFY(idle.front()->closed);
    QVERIFY(!idle.back()->closed);
    // The connections that stay are left alone: the ping's answer goes to its own connection and
    // nothing is written to an idle one.
    QVERIFY(idle.back()->received.isEmpty());
}

// Three ways of going over the connection limit. The grace period is the time a new connection is
// spared before it may be pushed out for another.
void TestInterceptServer::burstOfCompleteRequests_data()
{
    QTest::addColumn<int>("idleBefore"); // idle connections opened before each request
    QTest::addColumn<bool>("writeWhenTaken"); // connect all first, write once the server took them
    QTest::addColumn<int>("graceMs");
    QTest::newRow("300 requests at once") << 0 << false << InterceptServer::Limits().evictionGraceMs;
    // The short grace period lets the idle connections give way quickly. With the default one the
    // 300 requests would have to wait longer for room.
    QTest::newRow("300 requests among 300 idle connections") << 1 << false << 50;
    // As browsers and most HTTP libraries do: the connection is made, the request follows a
    // moment later. None may be pushed out before it had its chance to write.
    QTest::newRow("300 connections, then their requests") << 0 << true << 600000;
}

void TestInterceptServer::burstOfCompleteRequests()
{
    // Far more connections than the server keeps, each sending a whole request, none reading
    // its answer before all are sent: every request is answered and delivered once; only idle
    // connections give way.
    QFETCH(int, idleBefore);
    QFETCH(bool, writeWhenTaken);
    QFETCH(int, graceMs);
    InterceptServer::Limits limits;
    limits.httpRequestMs = 600000; // only the connection limit acts here, however slow the machine
    limits.evictionGraceMs = graceMs;
    host->server()->setLimits(limits);
    constexpr int kRequests = 300;
    // One place for each request, fixed in size before the thread starts. The client writes the
    // places and the test reads them after the join, so no lock is needed.
    std::vector<QByteArray> answers(kRequests);
    std::atomic<int> finished{0};
    std::atomic<int> failedConnects{0};
    std::atomic<bool> connected{false};
    // Starts as true when requests are written right after connecting. Otherwise the client holds
    // its requests back until the server has taken in the connections.
    std::atomic<bool> mayWrite{!writeWhenTaken};
    JoiningThread client([&] {
        std::vector<int> requests;
        std::vector<int> idle;
        // The number in the link makes each request different, so a lost one and a doubled one can
        // be told apart at the end.
        const auto body = [](int i) {
            return request("POST", "/intercept", "localhost", kFirefoxOrigin,
                           R"({"url":"https://h.example/burst/)" + QByteArray::number(i) + R"(.bin"})");
        };
        for (int i = 0; i < kRequests; ++i) {
            for (int k = 0; k < idleBefore; ++k)
                idle.push_back(connectBlocking(port));
            const int fd = connectBlocking(port);
            // While writing is held back the second half is skipped and just a failed connect
            // counts. The descriptor is stored even when it is -1, which keeps the index equal to
            // the request number.
            if (fd < 0 || (mayWrite && !sendAll(fd, body(i))))
                ++failedConnects;
            requests.push_back(fd);
        }
        connected = true;
        while (!mayWrite)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (writeWhenTaken) {
            for (int i = 0; i < kRequests; ++i) {
                if (requests[size_t(i)] >= 0 && !sendAll(requests[size_t(i)], body(i)))
                    ++failedConnects;
            }
        }
        // Reading starts when all requests have been sent, so the server has to hold its answers
        // for clients that are not reading yet.
        for (int i = 0; i < kRequests; ++i) {
            if (requests[size_t(i)] >= 0) {
                answers[size_t(i)] = receiveAll(requests[size_t(i)]);
                ::close(requests[size_t(i)]);
            }
            // Counted for failed connections too; without that the wait on the test's thread could
            // not reach 300 and would hide the real cause behind a time-out.
            ++finished;
        }
        for (int fd : idle) {
            if (fd >= 0)
                ::close(fd);
            else
                ++failedConnects;
        }
    });
    if (writeWhenTaken) {
        // Every connection accepted, and kept, waiting for room or pushed out; the server has
        // taken in as many as it keeps (the acceptor hands them over in turns of the event loop).
        InterceptServer *server = host->server();
        const bool taken = QTest::qWaitFor(
            [&] {
                // The three numbers have to add up to 300: each connection is kept, waits for room
                // or was pushed out. If the server keeps 128, as by default, 172 are left for the
                // other two.
                return connected && server->acceptedByAcceptor() == kRequests
                       && server->connectionCount() == server->limits().maxConnections
                       && server->connectionCount() + server->waitingCount() + server->evictedCount() == kRequests;
            },
            testutil::kEventTimeoutMs);
        // Set before the check on purpose. If the check fails and returns, the client thread is
        // still released from its waiting loop and can be joined.
        mayWrite = true;
        QVERIFY2(taken, qPrintable(QStringLiteral("kept %1, waiting %2, pushed out %3")
                                       .arg(server->connectionCount())
                                       .arg(server->waitingCount())
                                       .arg(server->evictedCount())));
        // The grace period of ten minutes cannot have passed, so the surplus has to wait and no
        // connection may have been pushed out.
        QCOMPARE(server->evictedCount(), 0);
    }
    const bool done = QTest::qWaitFor([&finished] { return finished.load() == kRequests; }, 2 * testutil::kEventTimeoutMs);
    // The idle sockets are closed after the last answer is counted and can still raise
    // failedConnects, so the thread must have ended before that number is read.
    client.join();
    QVERIFY(done);
    QCOMPARE(failedConnects.load(), 0);
    for (int i = 0; i < kRequests; ++i) {
        const HttpAnswer answer = parseAnswer(answers[size_t(i)]);
        QVERIFY2(answer.valid && answer.status == 200, qPrintable(QStringLiteral("request %1 not answered").arg(i)));
        QCOMPARE(answer.body, QByteArray(R"({"ok":true})"));
    }
    QStringList links;
    // The log entry begins with the link and separates its fields by bars, so the first section is
    // what tells the requests apart.
    for (const QString &entry : std::as_const(log->entries))
        links << entry.section(QLatin1Char('|'), 0, 0);
    QCOMPARE(links.size(), kRequests);
    links.sort();
    links.removeDuplicates();
    // 300 entries before removing duplicates and 300 after: none is missing and none was delivered
    // twice.
    QCOMPARE(links.size(), kRequests);
}

// Three connections under short limits: an unfinished HTTP request, a line client that falls
// silent and one that keeps sending.
void TestInterceptServer::timeLimits()
{
    InterceptServer::Limits limits;
    limits.httpRequestMs = 300;
    limits.lineIdleMs = 2000;
    host->server()->setLimits(limits);

    RawClient partial(port);
    RawClient silentLine(port);
    RawClient talkingLine(port);
    QVERIFY(partial.waitConnected() && silentLine.waitConnected() && talkingLine.waitConnected());
    partial.send("GET /ping HTTP/1.1\r\n");
    silentLine.send("{\"cmd\":\"show\"}\n");
    talkingLine.send("{\"cmd\":\"show\"}\n");
    QVERIFY(partial.waitClosed());
    // The request that ran out of time is closed without an answer, not even an error status.
    QCOMPARE(partial.received, QByteArray());
    // The line-form connection that keeps talking outlives the one that falls silent.
    QElapsedTimer since;
    since.start();
    while (!silentLine.closed) {
        // A command about every 100 ms is well inside the idle limit of 2000 ms and also stays
        // below the number of batches allowed per second, so neither limit should end the talking
        // client.
        QTest::qWait(100);
        talkingLine.send("{\"cmd\":\"show\"}\n");
        // Ends the loop with a failure if the silent connection is not closed within the time-out.
        QVERIFY(since.elapsed() < testutil::kEventTimeoutMs);
    }
    QVERIFY(!talkingLine.closed);
    QCOMPARE(silentLine.received, QByteArray("{\"ok\":true}\n"));
}

// The line form sends a link and then a command, so two signals are possible. With the server gone
// the command is not emitted any more, which leaves 1; with just the socket gone both come.
void TestInterceptServer::receiverEndsServerOrSocket_data()
{
    QTest::addColumn<bool>("endServer");
    QTest::addColumn<bool>("lineForm");
    QTest::addColumn<int>("emitted");
    // A server that is gone emits nothing more; a batch whose connection is gone is still
    // delivered whole (it was acknowledged).
    QTest::newRow("server gone, http") << true << false << 1;
    QTest::newRow("socket gone, http") << false << false << 1;
    QTest::newRow("server gone, line form") << true << true << 1;
    QTest::newRow("socket gone, line form") << false << true << 2;
}

void TestInterceptServer::receiverEndsServerOrSocket()
{
    QFETCH(bool, endServer);
    QFETCH(bool, lineForm);
    QFETCH(int, emitted);
    // The receiver takes the server or the connection away inside the emission; nothing may
    // be written afterwards and nothing may break.
    connect(host.get(), &NativeHost::urlIntercepted, this, [this, endServer] {
        InterceptServer *server = host->server();
        if (endServer) {
            // The server is deleted while its own code is still emitting, so that code must not
            // touch its members after the signal returns. The host's pointer must be empty
            // afterwards, which the end of the test checks.
            delete server;
            return;
        }
        // findChildren returns a list of its own, so deleting the sockets does not disturb the
        // loop.
        const auto sockets = server->findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets)
            delete socket;
    });
    RawClient client(port);
    QVERIFY(client.waitConnected());
    if (lineForm)
        client.send("{\"url\":\"https://h/f\"}\n{\"cmd\":\"show\"}\n");
    else
        client.send(request("POST", "/intercept", "localhost", kFirefoxOrigin, R"({"url":"https://h/f"})"));
    QVERIFY(client.waitClosed());
    // The line form acknowledges before it emits; the HTTP answer is never written.
    QCOMPARE(client.received, lineForm ? QByteArray("{\"ok\":true}\n") : QByteArray());
    QCOMPARE(log->entries.size(), emitted);
    // Losing a connection in the middle of its request must leave the server usable: a new
    // connection still gets its answer.
    if (!endServer) {
        const QByteArray ping = request("GET", "/ping", "localhost", kFirefoxOrigin, QByteArray());
        QCOMPARE(parseAnswer(httpExchange(port, ping)).status, 200);
    } else {
        QVERIFY(!host->server());
    }
}

void TestInterceptServer::peerClosedWhileTheServerWasBusy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("http") << request("POST", "/intercept", "localhost", kFirefoxOrigin, R"({"url":"https://h/late.zip"})");
    // Two literals joined: in the raw one a newline would have to be typed as such, so the "\n"
    // that ends the line stands in an ordinary literal.
    QTest::newRow("line form") << QByteArray(R"({"url":"https://h/late.zip"})" "\n");
}

void TestInterceptServer::peerClosedWhileTheServerWasBusy()
{
    // The server's thread is busy (no event loop runs here) while a client connects, sends
    // a whole message and closes. The acceptor has taken the connection and named its owner
    // meanwhile; once the thread is free again the message is served.
    QFETCH(QByteArray, bytes);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(testutil::kEventTimeoutMs));
    QDeadlineTimer accepted(60000);
    // Sleeping does not run the event loop, so this count can rise only because connections are
    // accepted outside the server's thread.
    while (host->server()->acceptedByAcceptor() < 1 && !accepted.hasExpired())
        QThread::msleep(5);
    QCOMPARE(host->server()->acceptedByAcceptor(), 1);
    // Written after the connection was accepted, and still without a turn for the server; the
    // bytes wait in the system's buffer.
    client.write(bytes);
    QVERIFY(client.waitForBytesWritten(testutil::kEventTimeoutMs));
    client.disconnectFromHost();
    // The close may be done before the wait begins, and waitForDisconnected() must not be called
    // on a socket that is already unconnected.
    QVERIFY(client.state() == QAbstractSocket::UnconnectedState || client.waitForDisconnected(testutil::kEventTimeoutMs));
    QThread::msleep(100); // and the server's thread stays busy a little longer

    // The first point at which the event loop runs again: connection, message and close are all
    // waiting for the server together.
    QTRY_COMPARE_WITH_TIMEOUT(log->entries.size(), 1, testutil::kEventTimeoutMs);
    QVERIFY(log->entries.first().startsWith(QStringLiteral("url:https://h/late.zip|")));
    // The owner was found while the client was still there. A lookup made only now would come
    // after the client had closed its end.
    QCOMPARE(host->server()->refusedPeerCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->connectionCount(), 0, testutil::kEventTimeoutMs);
}

void TestInterceptServer::refusedPeers()
{
    // A peer whose owner is unknown, or another user: refused before it counts, and an unknown
    // owner logged at most once a minute.
    qint64 clock = 500000;
    host->server()->setClock([&clock] { return clock; });
    // Without a value the owner is unknown. The lookup holds a reference, so assigning to this
    // variable below changes the answer for the next connection.
    std::optional<quint32> owner;
    host->server()->setOwnerLookup([&owner](qintptr) { return owner; });
    // A failed check inside the lambda leaves just the lambda, but it still marks the test as
    // failed. The request would be accepted from a known owner, so an empty answer can be put down
    // to the owner.
    auto attempt = [this] {
        RawClient client(port);
        client.waitConnected();
        client.send("GET /show HTTP/1.1\r\nOrigin: moz-extension://x\r\n\r\n");
        QVERIFY(client.waitClosed(30000));
        QCOMPARE(client.received, QByteArray());
    };
    // Also demands the message: the test fails if the warning announced here does not come.
    QTest::ignoreMessage(QtWarningMsg, "[InterceptServer] Rejected: peer owner unknown");
    attempt();
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->refusedPeerCount(), 1, testutil::kEventTimeoutMs);
    // A full 60000 ms after the first warning, so this refusal is logged again.
    clock += 60000;
    QTest::ignoreMessage(QtWarningMsg, "[InterceptServer] Rejected: peer owner unknown");
    attempt();
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->refusedPeerCount(), 2, testutil::kEventTimeoutMs);
    // 59999 ms after the second warning, one short of the minute: the peer is refused and counted,
    // but the log stays quiet.
    clock += 59999;
    QTest::failOnWarning(QRegularExpression(QStringLiteral("peer owner unknown")));
    attempt();
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->refusedPeerCount(), 3, testutil::kEventTimeoutMs);
    // Any number other than the current user's will do. From here on the owner is known but wrong,
    // and that refusal must not be logged as an unknown owner.
    owner = platform::currentUserId() + 1;
    attempt();
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->refusedPeerCount(), 4, testutil::kEventTimeoutMs);
    QVERIFY(log->entries.isEmpty());
    // Four peers were turned away and none of them is held as a connection.
    QCOMPARE(host->server()->connectionCount(), 0);
    // The counterpart: with the right owner the same route answers, so the refusals above came
    // from the owner and nothing else.
    owner = platform::currentUserId();
    QCOMPARE(parseAnswer(httpExchange(port, request("GET", "/show", "localhost", kFirefoxOrigin, QByteArray()))).status,
             200);
}

void TestInterceptServer::startStopAndPortOverride()
{
    const quint16 first = host->port();
    // A second start reports success and keeps the running server, its port included, so callers
    // need not ask first whether it is listening.
    QVERIFY(host->start(0)); // already listening: nothing changes
    QCOMPARE(host->port(), first);
    host->stop();
    QCOMPARE(host->port(), quint16(0));
    QVERIFY(!host->server());

    const quint16 chosen = testutil::freeLoopbackPort();
    QVERIFY(chosen != 0);
    qputenv("TOVARO_INTERCEPT_PORT", QByteArray::number(chosen));
    // Removes the variable however the function returns. Left behind, it would change the default
    // port for the tests that follow.
    auto restore = qScopeGuard([] { qunsetenv("TOVARO_INTERCEPT_PORT"); });
    QCOMPARE(NativeHost::defaultPort(), chosen);
    // Without an argument the host takes the default port, which the variable has just moved.
    QVERIFY(host->start());
    QCOMPARE(host->port(), chosen);
    QCOMPARE(parseAnswer(httpExchange(chosen, request("GET", "/ping", "localhost", kFirefoxOrigin, QByteArray()))).status,
             200);
    qputenv("TOVARO_INTERCEPT_PORT", "notaport");
    // A value that is not a number is ignored in favour of the built-in port; it does not turn
    // into 0, which would mean a random one.
    QCOMPARE(NativeHost::defaultPort(), quint16(17832));
}

// A second host tries to listen on a port that is already taken.
void TestInterceptServer::busyPort()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    NativeHost other;
    // The pattern asks for a quoted text that is not empty, so the reason given by the system has
    // to be in the message, whatever its wording.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[NativeHost\\] listen failed: \"[^\"]+\"$")));
    QVERIFY(!other.start(holder.serverPort()));
    // A failed start leaves the host as if it had not been started: no server object and port 0.
    QVERIFY(!other.server());
    QCOMPARE(other.port(), quint16(0));
}

// A core application provides the event loop that the sockets need, without a display.
QTEST_GUILESS_MAIN(TestInterceptServer)
#include "tst_interceptserver.moc"
