// Usage telemetry against the loopback test server: the switch, the first launch, the install
// ping's retry chain and network wait, and the heartbeat's day, on short injected waits and an
// injected clock.

#include "telemetry.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

namespace {

// Build and version appear literally in the request targets that firstLaunch() expects, so a
// change here must be made there too.
constexpr char kBuild[] = "2026103101";
constexpr char kVersion[] = "1.3.4";
constexpr qint64 kDay = 86400;
// A fixed time in seconds lets the stored heartbeat time be compared exactly. It is far larger
// than two days, so the earlier times derived from it stay positive.
constexpr qint64 kNow = 1900000000;

} // namespace

// Each case sets the stored state through QSettings, builds a client with client(), triggers it
// and then looks at the signals, the requests the server recorded and the settings left behind.
// Timers and HTTP are real but short, while the time of day and the return of the network are
// under the test's control. init() resets the shared members before every case and every table
// row.
class TelemetryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void switchTable_data();
    void switchTable();
    void firstLaunch();
    void sameBuildSendsNoInstallPing();
    void failedPingsRetryThenWaitForTheNetwork();
    void heartbeatOncePerDay_data();
    void heartbeatOncePerDay();
    void offOrWithoutAddressNothingHappens_data();
    void offOrWithoutAddressNothingHappens();

private:
    std::unique_ptr<services::TelemetryClient> client(bool disabled = false);

    TestHttpServer m_server;
    // Clients only get a pointer to this manager. They are locals of the test functions, so it
    // outlives them.
    QNetworkAccessManager m_network;
    // The client's clock function reads this member on each call, so a new value also reaches a
    // client that already exists.
    qint64 m_clock = kNow;
    int m_waiterCalls = 0;
    // Holds the callback the client hands to the network waiter. Calling it plays the part of the
    // machine coming back online.
    std::function<void()> m_onOnline;
};

void TelemetryTest::initTestCase()
{
    // A default-constructed QSettings finds its storage by these two names, so they must be set
    // before the first use. They also keep the test away from the settings of the real program.
    QCoreApplication::setOrganizationName(QStringLiteral("TelemetryTest"));
    QCoreApplication::setApplicationName(QStringLiteral("TelemetryTest"));
    QVERIFY(m_server.start());
}

void TelemetryTest::init()
{
    // Clearing has to come before the address is written, or it would remove the address too.
    QSettings().clear();
    // The address ends in a slash and the resources below lie under /base/api, so the client must
    // join the two without doubling the slash.
    QSettings().setValue(QStringLiteral("telemetry/baseUrl"), m_server.url("/base/").toString());
    TestHttpServer::Resource answer;
    answer.acceptPost = true;
    m_server.setResource("/base/api/install", answer);
    m_server.setResource("/base/api/heartbeat", answer);
    // Several cases compare exact request counts, and the server lives through all of them.
    m_server.resetCounters();
    m_clock = kNow;
    m_waiterCalls = 0;
    // An empty function here lets a case prove that the client really handed over a callback.
    m_onOnline = nullptr;
}

void TelemetryTest::cleanup()
{
    // Runs after a failed case as well, so no test settings stay behind on the machine.
    QSettings().clear();
}

// Builds a client wired to the members of this class. The settings are not touched, so a case can
// prepare them before or after this call.
std::unique_ptr<services::TelemetryClient> TelemetryTest::client(bool disabled)
{
    auto telemetry = std::make_unique<services::TelemetryClient>([this] { return &m_network; }, QLatin1String(kVersion),
                                                                 QLatin1String(kBuild), disabled);
    services::TelemetryClient::Timing timing;
    // The install ping is due 70 ms before the heartbeat. firstLaunch() depends on that order when
    // it reads the recorded requests by position.
    timing.installPingDelay = 50;
    timing.heartbeatDelay = 120;
    timing.firstRetryDelay = 200;
    timing.secondRetryDelay = 600;
    telemetry->setTiming(timing);
    telemetry->setClock([this] { return m_clock; });
    // Nothing watches the real network. The callback is kept until a test calls it, and the
    // counter shows how often the client asked to wait.
    telemetry->setNetworkWaiter([this](QObject *, std::function<void()> onOnline) {
        ++m_waiterCalls;
        m_onOnline = std::move(onOnline);
        return true;
    });
    return telemetry;
}

void TelemetryTest::switchTable_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("disabled");
    QTest::newRow("nothing set") << QStringList() << QStringLiteral("xcb") << false;
    // The presence of the variable counts, not its value: an empty one switches telemetry off as
    // well.
    QTest::newRow("TVQ_DISABLE_TELEMETRY empty") << QStringList{QStringLiteral("TVQ_DISABLE_TELEMETRY=")} << QStringLiteral("xcb") << true;
    QTest::newRow("GITHUB_ACTIONS") << QStringList{QStringLiteral("GITHUB_ACTIONS=true")} << QStringLiteral("wayland") << true;
    QTest::newRow("CI empty") << QStringList{QStringLiteral("CI=")} << QStringLiteral("xcb") << true;
    QTest::newRow("CI=true") << QStringList{QStringLiteral("CI=true")} << QStringLiteral("xcb") << true;
    QTest::newRow("offscreen platform") << QStringList() << QStringLiteral("offscreen") << true;
    // The platform argument is empty here, so the result must come from the variable, and from a
    // value that has options after the platform name.
    QTest::newRow("QT_QPA_PLATFORM holds offscreen") << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen:size=1x1")}
                                                    << QString() << true;
    // Names have to match in full; sharing a prefix with CI or TVQ_DISABLE_TELEMETRY is not
    // enough.
    QTest::newRow("similar names") << QStringList{QStringLiteral("CI_X=1"), QStringLiteral("TVQ=1")} << QStringLiteral("xcb") << false;
}

void TelemetryTest::switchTable()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, platform);
    QFETCH(bool, disabled);
    // Starts out empty rather than as a copy of the process environment. Otherwise the rows
    // expecting false would fail on a build server that sets CI.
    QProcessEnvironment environment;
    for (const QString &variable : variables) {
        // Only the first equals sign separates name and value: QT_QPA_PLATFORM=offscreen:size=1x1
        // keeps offscreen:size=1x1 as its value, and CI= gives an empty one.
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    QCOMPARE(services::telemetryDisabled(environment, platform), disabled);
}

void TelemetryTest::firstLaunch()
{
    // The install ping is answered late: the heartbeat goes out meanwhile, with the same id.
    m_server.updateResource("/base/api/install", [](TestHttpServer::Resource &r) { r.responseDelayMs = 800; });
    auto telemetry = client();
    // Both spies exist before the timers are armed, so no answer can be missed.
    QSignalSpy installs(telemetry.get(), &services::TelemetryClient::installPingAnswered);
    QSignalSpy heartbeats(telemetry.get(), &services::TelemetryClient::heartbeatAnswered);
    telemetry->armStartTimers();
    QVERIFY(heartbeats.wait(testutil::kEventTimeoutMs));
    // The install ping left at about 50 ms and its answer is held for 800 ms, so it must still be
    // open when the heartbeat sent at 120 ms has been answered.
    QVERIFY(telemetry->installPingInFlight());
    // The answer may already have been counted; waiting for another signal would then run into the
    // timeout.
    QVERIFY(installs.count() == 1 || installs.wait(testutil::kEventTimeoutMs));
    QCOMPARE(installs.first().at(0).toBool(), true);

    const QString uuid = QSettings().value(QStringLiteral("telemetry/uuid")).toString();
    // 36 characters is a UUID with hyphens but without the braces that QUuid adds by default.
    QCOMPARE(uuid.size(), 36);
    QVERIFY(!QUuid::fromString(uuid).isNull());
    const QList<TestHttpServer::RequestRecord> requests = m_server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).method, QByteArray("POST"));
    // The whole target is compared, so the order of the parameters matters: the install ping has
    // build before version, the heartbeat the other way round.
    QCOMPARE(requests.at(0).target, "/base/api/install?uuid=" + uuid.toLatin1() + "&os=linux&build=2026103101&version=1.3.4");
    QCOMPARE(requests.at(1).target, "/base/api/heartbeat?uuid=" + uuid.toLatin1() + "&os=linux&version=1.3.4&build=2026103101");
    for (const TestHttpServer::RequestRecord &request : requests) {
        QVERIFY(request.body.isEmpty());
        QVERIFY(!request.hasHeader("Content-Type"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Tovaro (TVQ)"));
    }
    QCOMPARE(QSettings().value(QStringLiteral("telemetry/lastRegisteredBuild")).toString(), QLatin1String(kBuild));
    // The time stored is the injected clock's, not the system's.
    QCOMPARE(QSettings().value(QStringLiteral("telemetry/lastHeartbeat")).toLongLong(), kNow);

    // The id is made once.
    telemetry->sendInstallPing();
    QCOMPARE(QSettings().value(QStringLiteral("telemetry/uuid")).toString(), uuid);
}

void TelemetryTest::sameBuildSendsNoInstallPing()
{
    QSettings().setValue(QStringLiteral("telemetry/uuid"), QStringLiteral("11111111-2222-3333-4444-555555555555"));
    QSettings().setValue(QStringLiteral("telemetry/lastRegisteredBuild"), QLatin1String(kBuild));
    auto telemetry = client();
    QSignalSpy heartbeats(telemetry.get(), &services::TelemetryClient::heartbeatAnswered);
    telemetry->armStartTimers();
    // The heartbeat is timed after the install ping, so once it has been answered an install ping
    // would already have been sent. That gives the zero below its meaning.
    QVERIFY(heartbeats.wait(testutil::kEventTimeoutMs));
    QCOMPARE(m_server.requestCount("/base/api/install"), 0);
    QCOMPARE(m_server.requestCount("/base/api/heartbeat"), 1);

    // A new build registers again under the same id.
    QSettings().setValue(QStringLiteral("telemetry/lastRegisteredBuild"), QStringLiteral("2026070310"));
    QSignalSpy installs(telemetry.get(), &services::TelemetryClient::installPingAnswered);
    telemetry->sendInstallPing();
    QVERIFY(installs.wait(testutil::kEventTimeoutMs));
    // The ampersand at the end makes sure the id is matched in full and not as the start of a
    // longer one.
    QVERIFY(m_server.requests("/base/api/install").first().target.contains("uuid=11111111-2222-3333-4444-555555555555&"));
}

void TelemetryTest::failedPingsRetryThenWaitForTheNetwork()
{
    m_server.updateResource("/base/api/install", [](TestHttpServer::Resource &r) { r.fixedStatus = 500; });
    auto telemetry = client();
    QSignalSpy installs(telemetry.get(), &services::TelemetryClient::installPingAnswered);
    telemetry->sendInstallPing();
    // Three attempts are expected: one at once, one after the first retry delay and one after the
    // second. Only then does the client turn to the network waiter.
    QTRY_COMPARE_WITH_TIMEOUT(installs.count(), 3, testutil::kEventTimeoutMs);
    QCOMPARE(m_waiterCalls, 1);
    QVERIFY(telemetry->connectivityArmed());
    // A build is noted as registered only after a successful answer, so a later start would try
    // again.
    QVERIFY(!QSettings().contains(QStringLiteral("telemetry/lastRegisteredBuild")));

    // The waits between the attempts (coarse timers may fire up to 5 % early).
    const QList<TestHttpServer::RequestRecord> attempts = m_server.requests("/base/api/install");
    QCOMPARE(attempts.size(), 3);
    // 5 % off the injected 200 ms gives 190, and off 600 ms gives 570. There is no upper limit,
    // since a busy machine may be slower.
    QVERIFY2(attempts.at(1).receivedMs - attempts.at(0).receivedMs >= 190, "first retry too early");
    QVERIFY2(attempts.at(2).receivedMs - attempts.at(1).receivedMs >= 570, "second retry too early");
    // The second signal argument is the attempt's number, counted from 0.
    for (int attempt = 0; attempt < 3; ++attempt)
        QCOMPARE(installs.at(attempt).at(1).toInt(), attempt);

    // Back online: one more attempt, which registers; later returns send nothing.
    m_server.updateResource("/base/api/install", [](TestHttpServer::Resource &r) { r.fixedStatus = 204; });
    QVERIFY(m_onOnline);
    m_onOnline();
    QVERIFY(installs.wait(testutil::kEventTimeoutMs));
    QCOMPARE(QSettings().value(QStringLiteral("telemetry/lastRegisteredBuild")).toString(), QLatin1String(kBuild));
    m_onOnline();
    // Once the build is registered, asking again to wait must not reach the waiter, so its count
    // stays at 1.
    telemetry->armOnConnectivity(QStringLiteral("u"), QLatin1String(kBuild));
    QCOMPARE(m_waiterCalls, 1);
    // Three failed attempts and the one after coming back online make four; the second call of the
    // callback added none.
    QCOMPARE(m_server.requestCount("/base/api/install"), 4);
}

void TelemetryTest::heartbeatOncePerDay_data()
{
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("never sent") << qint64(0) << kNow << 200 << true << kNow;
    // One second short of a full day: nothing is sent and the stored time stays. The next row
    // shows that exactly 86400 seconds is enough.
    QTest::newRow("86399 s ago") << kNow - kDay + 1 << kNow << 200 << false << kNow - kDay + 1;
    QTest::newRow("86400 s ago") << kNow - kDay << kNow << 200 << true << kNow;
    // The last heartbeat lies 5 seconds in the future, so the difference is negative and counts as
    // less than a day.
    QTest::newRow("clock set back") << kNow + 5 << kNow << 200 << false << kNow + 5;
    // A refused heartbeat goes out but leaves the old time in place, so the next one is not held
    // back for a day.
    QTest::newRow("refused") << kNow - 2 * kDay << kNow << 503 << true << kNow - 2 * kDay;
}

void TelemetryTest::heartbeatOncePerDay()
{
    QFETCH(qint64, last);
    QFETCH(qint64, now);
    QFETCH(int, status);
    QFETCH(bool, sent);
    QFETCH(qint64, stored);
    // sendHeartbeat() is called directly, with no install ping before it, so the test supplies the
    // id itself.
    QSettings().setValue(QStringLiteral("telemetry/uuid"), QStringLiteral("11111111-2222-3333-4444-555555555555"));
    // A last time of 0 stands for an entry that does not exist, as on a new installation.
    if (last > 0)
        QSettings().setValue(QStringLiteral("telemetry/lastHeartbeat"), last);
    if (status != 200)
        m_server.updateResource("/base/api/heartbeat", [status](TestHttpServer::Resource &r) { r.fixedStatus = status; });
    m_clock = now;
    auto telemetry = client();
    QSignalSpy heartbeats(telemetry.get(), &services::TelemetryClient::heartbeatAnswered);
    telemetry->sendHeartbeat();
    if (sent)
        QVERIFY(heartbeats.wait(testutil::kEventTimeoutMs));
    QCOMPARE(m_server.requestCount("/base/api/heartbeat"), sent ? 1 : 0);
    QCOMPARE(heartbeats.count(), sent ? 1 : 0);
    // In all five rows the condition holds and the row's stored value is compared. The 0 is for a
    // row with neither an earlier time nor an accepted heartbeat, where no entry would exist.
    QCOMPARE(QSettings().value(QStringLiteral("telemetry/lastHeartbeat"), 0).toLongLong(), (last > 0 || (sent && status == 200)) ? stored : 0);
}

void TelemetryTest::offOrWithoutAddressNothingHappens_data()
{
    QTest::addColumn<bool>("disabled");
    QTest::newRow("switched off") << true;
    QTest::newRow("no address") << false;
}

void TelemetryTest::offOrWithoutAddressNothingHappens()
{
    QFETCH(bool, disabled);
    // Only one cause applies per row: the switched-off client still has an address, and the client
    // without an address is switched on.
    if (!disabled)
        QSettings().remove(QStringLiteral("telemetry/baseUrl"));
    auto telemetry = client(disabled);
    telemetry->sendInstallPing();
    // Called directly as well, so the attempt itself must refuse and not just sendInstallPing() in
    // front of it.
    telemetry->attemptInstallPing(QStringLiteral("u"), QLatin1String(kBuild), 0);
    // With an id in place, a missing id cannot be the reason that the heartbeat stays away.
    QSettings().setValue(QStringLiteral("telemetry/uuid"), QStringLiteral("u"));
    telemetry->sendHeartbeat();
    // The test's own id goes away again, so one found after the wait would have been written by
    // the client.
    QSettings().remove(QStringLiteral("telemetry/uuid"));
    // qWait keeps the event loop running, so a request that had been started would reach the
    // server within this time.
    QTest::qWait(200); // no request may follow
    QCOMPARE(m_server.requestCount(), 0);
    QVERIFY(!QSettings().contains(QStringLiteral("telemetry/uuid")));
    QVERIFY(!QSettings().contains(QStringLiteral("telemetry/lastHeartbeat")));
    QVERIFY(!telemetry->installPingInFlight());
}

QTEST_GUILESS_MAIN(TelemetryTest)
#include "tst_telemetry.moc"
