// Crash reports and feedback from a headless controller: the previous run's log tail taken
// before the new run logs, the exact report posted to a relay on loopback, the relay's answers,
// the new-issue page when there is no relay; and the program's answer to "--version".

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "logfile.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QUrlQuery>

namespace {

// Checks crash reports and feedback end to end through a controller without a window. Most cases
// write a crashed run's lock and log to disk, start the controller in the program's order, submit
// a note, then compare the result signal with what the loopback server or the URL handler
// recorded. The settings written by a case pick the route: a relay address leads to a POST, an
// issue page to the browser, neither to a refusal. The version cases instead run the built program
// as a separate process and look at its output and the files it leaves.
const QString kFailureText = QStringLiteral("Couldn't send right now — please check your connection and try again.");

// A lock left behind and a log of a little over 6 MiB whose last line holds a URL with a
// secret and a path in the home folder. Returns that last line.
QString leaveCrashedRun()
{
    // Carries both things a report must not pass on, a URL query and the home path, so the relay
    // case can look for each in the posted body.
    const QString lastLine = QStringLiteral("2026-10-31 12:00:00 [INFO] fetched https://h/p?token=x into %1/Downloads/f.zip\n")
                                 .arg(QDir::homePath());
    QByteArray log;
    // The 200 spare bytes take the last filler line's overshoot and the closing line in the usual
    // case, so the buffer need not grow again.
    log.reserve(6 * 1024 * 1024 + 200);
    // A line is about 46 bytes, so this makes close to 140,000 of them, enough for the next logged
    // line to rotate the file.
    for (int i = 0; log.size() < 6 * 1024 * 1024; ++i)
        log += "2026-10-31 11:59:59 [INFO] filler line " + QByteArray::number(i) + '\n';
    log += lastLine.toUtf8();
    testutil::writeFile(tovaro::logFilePath(), log);
    // A lock still present at the next start is what makes the previous run count as crashed; an
    // orderly end removes it.
    testutil::writeFile(tovaro::sessionLockPath(), "TVQ 1.3.4 (build 2026103101) started 2026-10-31T11:00:00\n");
    return lastLine;
}

} // namespace

// QTest runs the private slots in order, with init and cleanup around each data row. openUrl sits
// outside them so that it is not run as a test, but must be a slot because QDesktopServices calls
// it by name.
class ReportingTest : public QObject
{
    Q_OBJECT

public slots:
    // The desktop's URL handler in these tests.
    void openUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void crashTailIsThePreviousRuns();
    void crashReportPostedToTheRelay_data();
    void crashReportPostedToTheRelay();
    void feedbackCarriesNoLog();
    void withoutRelayTheIssuePageOpens();
    void withoutAnyAddressNothingIsSent();
    void telemetryIsOffOffscreen();
    void versionAnswer_data();
    void versionAnswer();

private:
    // The start-up's order: the tail read first, then the log handler and a first line.
    void startLikeMain();

    TestHttpServer m_server;
    // Destroying the controller is the orderly end of a run and removes the session lock, so a
    // case resets this pointer to play a clean exit.
    std::unique_ptr<AppController> m_controller;
    QList<QUrl> m_opened;
};

void ReportingTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    // Handlers are kept per scheme, so both need registering; a page opened by the controller then
    // lands in m_opened instead of starting a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

void ReportingTest::init()
{
    apptest::clearState();
    m_server.resetCounters();
    m_opened.clear();
}

void ReportingTest::cleanup()
{
    m_controller.reset();
    // Puts Qt's default handler back, so what is logged between cases no longer goes to the file
    // handler that startLikeMain installed.
    qInstallMessageHandler(nullptr);
}

void ReportingTest::startLikeMain()
{
    // Held in a local across the rotation that the first logged line causes, then handed to the
    // crash guard. Read any later, it would come from the new run's log.
    const QString tail = AppController::readCrashLogTail();
    tovaro::logfile::install();
    qInfo().noquote() << "[Startup] the new run's first line";
    m_controller = apptest::makeController();
    m_controller->initCrashGuard(tail);
}

void ReportingTest::crashTailIsThePreviousRuns()
{
    const QString lastLine = leaveCrashedRun();
    startLikeMain();
    // The new line rotated the 6 MiB log away; the tail was read before.
    QVERIFY(QFileInfo::exists(tovaro::logFilePath() + QStringLiteral(".1")));
    QVERIFY(m_controller->pendingCrash());
    // Read by name as well: a property missing from the meta-object would give an invalid variant,
    // which converts to false and fails here.
    QVERIFY(m_controller->property("hasPendingCrash").toBool());
    const QString tail = m_controller->lastLogTail();
    // The tail is still raw at this point, query and home path included; the cleaning belongs to
    // the submit.
    QVERIFY(tail.endsWith(lastLine));
    QVERIFY(!tail.contains(QStringLiteral("new run")));
    // The limit is counted in UTF-8 bytes, not in characters.
    QVERIFY(tail.toUtf8().size() <= 6000);
    QVERIFY(testutil::readFile(tovaro::sessionLockPath()).startsWith("TVQ 1.3.4 (build 2026103101) started "));

    m_controller->dismissCrashReport();
    QVERIFY(!m_controller->pendingCrash());

    // A clean previous run: no crash, no tail.
    m_controller.reset();
    QVERIFY(!QFileInfo::exists(tovaro::sessionLockPath()));
    // The run just ended did log, yet without a lock its log is not offered as a crash tail.
    QVERIFY(AppController::readCrashLogTail().isEmpty());
    startLikeMain();
    QVERIFY(!m_controller->pendingCrash());
    QVERIFY(m_controller->lastLogTail().isEmpty());
}

void ReportingTest::crashReportPostedToTheRelay_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("204") << 204 << true;
    // Status 0 leaves the server's ordinary answer in place, a 200 with the resource's content.
    QTest::newRow("200 with a body") << 0 << true;
    QTest::newRow("500") << 500 << false;
}

void ReportingTest::crashReportPostedToTheRelay()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    leaveCrashedRun();
    startLikeMain();
    const QString tail = m_controller->lastLogTail();
    TestHttpServer::Resource relay;
    relay.acceptPost = true;
    relay.fixedStatus = status;
    // The body says false although two rows expect success: the HTTP status alone decides the
    // result.
    relay.content = "{\"ok\":false}";
    m_server.setResource("/relay", relay);
    // Written after the controller was made, so the address has to take effect without a restart.
    QSettings().setValue(QStringLiteral("feedback/endpoint"), m_server.url("/relay").toString());

    QSignalSpy result(m_controller.get(), &AppController::feedbackResult);
    m_controller->submitFeedback(QStringLiteral("  It closed while merging.  "), true);
    // The relay's answer must arrive through the event loop. Had the signal come during the call,
    // the wait below would sit out its timeout looking for another one.
    QVERIFY(result.isEmpty());
    QVERIFY(result.wait(testutil::kEventTimeoutMs));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.first(), (QList<QVariant>{ok, ok ? QStringLiteral("Thanks! Your report was sent. 💙") : kFailureText}));
    // A failed post keeps the crash pending, so the report can be sent again; a delivered one
    // settles it.
    QCOMPARE(m_controller->pendingCrash(), !ok);

    const QList<TestHttpServer::RequestRecord> posts = m_server.requests("/relay");
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().method, QByteArray("POST"));
    QCOMPARE(posts.first().header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(posts.first().header("User-Agent"), QByteArray("Tovaro (TVQ)"));
    // The log's last 4000 characters, URLs without their query, the home folder as "~".
    QString cleanTail = tail;
    // Cleaning comes before the cut to 4000 characters below. The other way round, dropping
    // "?token=x" alone would leave 3992 at most.
    cleanTail.replace(QStringLiteral("?token=x"), QString()).replace(QDir::homePath(), QStringLiteral("~"));
    QJsonObject expected;
    expected.insert(QStringLiteral("title"), QStringLiteral("Crash report — TVQ 1.3.4 (build 2026103101)"));
    expected.insert(QStringLiteral("labels"), QStringLiteral("crash"));
    // The three-argument arg() replaces the markers in one pass, so a "%1" inside the log text
    // would stay as it is.
    expected.insert(QStringLiteral("body"),
                    QStringLiteral("It closed while merging.\n\n---\n- Version: 1.3.4\n- Build: 2026103101\n- OS: %1\n- Arch: %2\n"
                                   "\n<details><summary>Last log</summary>\n\n```\n%3\n```\n</details>\n")
                        .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(), cleanTail.right(4000)));
    // QJsonObject keeps its keys sorted, so the order of the inserts above does not matter and the
    // bytes can be compared directly.
    QCOMPARE(posts.first().body, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    QVERIFY(!posts.first().body.contains("token="));
    // The log's line break is escaped inside the JSON string, hence a backslash and an "n" here.
    QVERIFY(posts.first().body.contains("into ~/Downloads/f.zip\\n"));
}

void ReportingTest::feedbackCarriesNoLog()
{
    // A crash tail is at hand on purpose: its absence from the body then comes from the false
    // flag, not from having no log.
    leaveCrashedRun();
    startLikeMain();
    TestHttpServer::Resource relay;
    relay.acceptPost = true;
    m_server.setResource("/relay", relay);
    QSettings().setValue(QStringLiteral("feedback/endpoint"), m_server.url("/relay").toString());
    QSignalSpy result(m_controller.get(), &AppController::feedbackResult);
    m_controller->submitFeedback(QStringLiteral("Nice"), false);
    QVERIFY(result.wait(testutil::kEventTimeoutMs));
    QCOMPARE(result.first().at(0).toBool(), true);
    QVERIFY(m_controller->pendingCrash()); // feedback is not the crash report
    const QJsonObject posted = QJsonDocument::fromJson(m_server.requests("/relay").first().body).object();
    QCOMPARE(posted.value(QStringLiteral("labels")).toString(), QStringLiteral("feedback"));
    QCOMPARE(posted.value(QStringLiteral("title")).toString(), QStringLiteral("Feedback — TVQ 1.3.4 (build 2026103101)"));
    QVERIFY(!posted.value(QStringLiteral("body")).toString().contains(QStringLiteral("Last log")));
}

void ReportingTest::withoutRelayTheIssuePageOpens()
{
    leaveCrashedRun();
    startLikeMain();
    QSettings().setValue(QStringLiteral("feedback/issuePage"), QStringLiteral("https://issues.example/new"));
    QSignalSpy result(m_controller.get(), &AppController::feedbackResult);
    m_controller->submitFeedback(QStringLiteral("It broke"), true);
    // No wait is needed on this route, since the result is emitted before submitFeedback returns.
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.first(), (QList<QVariant>{true, QStringLiteral("Opened your browser to finish sending.")}));
    // Handing the text to the browser counts as sent and settles the crash.
    QVERIFY(!m_controller->pendingCrash());
    QCOMPARE(m_opened.size(), 1);
    const QUrl opened = m_opened.first();
    QCOMPARE(opened.toString(QUrl::RemoveQuery), QStringLiteral("https://issues.example/new"));
    // The items keep their order in the URL, so they can be checked by position; full decoding
    // turns the escaped line breaks back into real ones.
    const QList<QPair<QString, QString>> items = QUrlQuery(opened).queryItems(QUrl::FullyDecoded);
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).first, QStringLiteral("title"));
    QCOMPARE(items.at(1), (QPair<QString, QString>{QStringLiteral("labels"), QStringLiteral("crash")}));
    QCOMPARE(items.at(2).first, QStringLiteral("body"));
    QVERIFY(items.at(2).second.startsWith(QStringLiteral("It broke\n\n---\n")));
    QVERIFY(!items.at(2).second.contains(QStringLiteral("token=")));
    QCOMPARE(m_server.requestCount(), 0);
}

void ReportingTest::withoutAnyAddressNothingIsSent()
{
    leaveCrashedRun();
    startLikeMain();
    QSignalSpy result(m_controller.get(), &AppController::feedbackResult);
    m_controller->submitFeedback(QStringLiteral("It broke"), true);
    QCOMPARE(result.count(), 1);
    // Not a connection problem: the build has nowhere to send it.
    QCOMPARE(result.first(), (QList<QVariant>{false, QStringLiteral("This build has no feedback address, so nothing was sent. "
                                                                     "Your note is still in the form to copy.")}));
    // Nothing left the computer, so the crash stays pending.
    QVERIFY(m_controller->pendingCrash());
    QVERIFY(m_opened.isEmpty());
    QCOMPARE(m_server.requestCount(), 0);
}

void ReportingTest::telemetryIsOffOffscreen()
{
    // These tests run offscreen: the controller's telemetry sends nothing and makes no id.
    m_controller = apptest::makeController();
    // Both addresses would accept a post, so a count of zero cannot be put down to a missing
    // endpoint.
    TestHttpServer::Resource answer;
    answer.acceptPost = true;
    m_server.setResource("/api/install", answer);
    m_server.setResource("/api/heartbeat", answer);
    QSettings().setValue(QStringLiteral("telemetry/baseUrl"), m_server.url("/").toString());
    m_controller->sendTelemetryPing();
    // Gives the heartbeat an id, so that a missing one cannot be the reason it stays silent.
    QSettings().setValue(QStringLiteral("telemetry/uuid"), QStringLiteral("u"));
    m_controller->sendHeartbeatPing();
    QTest::qWait(200); // no request may follow
    QCOMPARE(m_server.requestCount(), 0);
    QVERIFY(!QSettings().contains(QStringLiteral("telemetry/lastHeartbeat")));

    // The About card's links: every name, empty in a build without addresses.
    const QVariantMap links = m_controller->property("aboutLinks").toMap();
    // QVariantMap returns its keys sorted, which is why the expected names are alphabetical.
    QCOMPARE(links.keys(), (QStringList{QStringLiteral("chromeExtension"), QStringLiteral("firefoxAddon"),
                                        QStringLiteral("privacyPolicy"), QStringLiteral("releases"), QStringLiteral("website")}));
}

void ReportingTest::versionAnswer_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("answered");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << true;
    QTest::newRow("another spelling") << QStringList{QStringLiteral("--Version")} << false;
    // The switch is answered when it is the one argument and spelled exactly so; otherwise the
    // program starts as usual.
    QTest::newRow("not alone") << QStringList{QStringLiteral("--version"), QStringLiteral("--tray")} << false;
}

void ReportingTest::versionAnswer()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, answered);
    apptest::Program program(QStringLiteral(TOVARO_PROGRAM));
    // Without a display at all: the answer needs none.
    program.environment().remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.environment().remove(QStringLiteral("DISPLAY"));
    if (!answered) {
        // These rows go through a real start, which needs a platform plugin, and the program must
        // still end by itself with code 0 within the timeout.
        program.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.environment().insert(QStringLiteral("TOVARO_PRINT_STARTUP_MS"), QStringLiteral("1"));
    }
    // Removed beforehand, so that a settings file found afterwards can only have been written by
    // the program.
    QFile::remove(QSettings().fileName());
    program.start(arguments);
    QVERIFY(program.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(program.exitCode(), 0);
    // Comparing the equality with the flag covers both directions: the exact text where an answer
    // is due, anything else where it is not.
    QCOMPARE(program.standardOutput() == "Tovaro 1.3.4 (build 2026103101)\n", answered);
    if (answered) {
        // No log line, settings, lock or private folder.
        QVERIFY(program.standardError().isEmpty());
        QVERIFY(!QFileInfo::exists(tovaro::dataFolder()));
        QVERIFY(!QFileInfo::exists(tovaro::privateFolder()));
        QVERIFY(!QFileInfo::exists(QSettings().fileName()));
    } else {
        QVERIFY(QFileInfo::exists(tovaro::logFilePath()));
    }
}

// The test class is defined in this source, so its moc output is included after main; without it
// the meta-object would be missing at link time.
QTEST_MAIN(ReportingTest)
#include "tst_reporting.moc"
