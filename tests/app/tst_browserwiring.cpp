// The controller's browser side through the real local port (a port of the test's own, never
// the program's): what the extensions and the line form's commands send reaches the controller's
// signals and slots; the seen flags, the disk scan and the prompt setting; the bind failure;
// the custom links with a stand-in browser on PATH; the copy of the unpacked extension; the
// Safari state; the restart that frees the port.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "browserfolders.h"
#include "interceptprotocol.h"
#include "interceptserver.h"
#include "nativehost.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// An Origin header carries no slash at the end, unlike the origin a browser passes to the bridge
// as an argument.
const QByteArray kStoreOrigin = QByteArray("chrome-extension://") + intercept::kStoreExtensionId;
const QByteArray kUnpackedOrigin = QByteArray("chrome-extension://") + intercept::kUnpackedExtensionId;

// One exchange on a fresh loopback connection, waiting in the event loop (the server runs in
// this thread). Gives what came back once the server closed, or after `lines` lines.
QByteArray exchange(quint16 port, const QByteArray &bytes, int lines = 0)
{
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // Blocking here works although the server lives in this thread: the system completes the
    // connection for a listening socket before the server accepts it.
    if (!socket.waitForConnected(testutil::kEventTimeoutMs))
        return {};
    socket.write(bytes);
    QDeadlineTimer deadline(testutil::kEventTimeoutMs);
    // With lines at 0 the reply ends when the server closes, as for the HTTP requests; the line
    // form passes 1 and stops at the first newline. After the deadline whatever has arrived is
    // returned, so the caller's comparison fails with the partial text.
    while (!closed && !deadline.hasExpired() && (lines == 0 || received.count('\n') < lines))
        QTest::qWait(10);
    return received;
}

QByteArray httpPost(const QByteArray &path, const QByteArray &origin, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body;
}

// Compact JSON contains no line breaks, so the newline added here is the one that ends the
// command, as in {"cmd":"show"}.
QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

// Each test function, and each row of a data-driven one, gets a controller of its own between
// init() and cleanup(). A test that needs the port starts the listener itself and asks it for the
// number, so nothing depends on the order of the tests.
class BrowserWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void extensionRequestsReachTheController();
    void secondInstanceLinesReachTheController();
    void clipBeforeThePledgeWaitsForIt();
    void extensionDetected_data();
    void extensionDetected();
    void refreshFallsBackToTheDiskScan();
    void promptDismissedIsStoredAndAnnouncedOnChange();
    void busyPortIsReportedAsBindFailure();
    void customLinkOpensTheBrowsersExtensionsPage_data();
    void customLinkOpensTheBrowsersExtensionsPage();
    void extensionFolderCopyOrShippedFolder();
    void safariReportsNotEnabled();
    void playlistWizardStateReachesThePort();
    void restartFreesThePort();
    void programInBridgeModeRelays();

private:
    // Made in init() and dropped in cleanup(); a test may drop it earlier.
    std::unique_ptr<AppController> m_controller;
};

// The browsers' folders the scan reads (under the private configuration folder of the run).
void removeBrowserFolders()
{
    // Whole browser folders are removed, not just the extension directories, so a profile made by
    // one test cannot be found by the scan of the next.
    for (const QString &folder : browserfolders::chromiumBrowserFolders())
        QDir(folder).removeRecursively();
}

void BrowserWiringTest::initTestCase()
{
    // The names set here decide which settings and folders clearState() empties, so this has to
    // run before the first init().
    apptest::prepareProcess();
}

void BrowserWiringTest::init()
{
    apptest::clearState();
    // clearState() does not cover the browsers' folders, and an extension left there would make
    // the disk flags true from the start.
    removeBrowserFolders();
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true); // links arriving before it wait for it
}

void BrowserWiringTest::cleanup()
{
    // The controller goes first, while the folders it may read still exist.
    m_controller.reset();
    removeBrowserFolders();
}

void BrowserWiringTest::extensionRequestsReachTheController()
{
    QVERIFY(!m_controller->ipcBindFailed());
    // Port 0 lets the system choose a free one; the number is read back from the listener.
    QVERIFY(m_controller->startNativeHost(0));
    const quint16 port = m_controller->nativeHost()->port();
    QVERIFY(port != 0 && port != 17832);

    // The spies are set up before the first request, because a signal emitted earlier would not be
    // counted.
    QSignalSpy added(m_controller.get(), &AppController::showAddDialog);
    QSignalSpy clip(m_controller.get(), &AppController::clipRequested);
    QSignalSpy shown(m_controller.get(), &AppController::showRequested);
    QSignalSpy store(m_controller.get(), &AppController::storeExtensionInstalledChanged);
    QSignalSpy storeDisk(m_controller.get(), &AppController::isExtensionInstalledOnDiskChanged);

    const QByteArray intercept = R"({"url":"https://files.example/a/report.pdf","filename":"report.pdf","size":1234})";
    QByteArray answer = exchange(port, httpPost("/intercept", kStoreOrigin, intercept));
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    // The HTTP answer and the controller's signal are separate events, so the signal is waited for
    // even after a 200.
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("https://files.example/a/report.pdf"));
    // The third argument of the signal is the size from the JSON body, here 1234.
    QCOMPARE(added.at(0).at(2).toLongLong(), 1234);
    // The Origin of this first request also marks the store edition as seen, which is announced
    // once for the flag and once for the disk state derived from it.
    QCOMPARE(store.count(), 1);
    QCOMPARE(storeDisk.count(), 1);
    QVERIFY(m_controller->storeExtensionInstalled());
    QVERIFY(m_controller->isExtensionInstalledOnDisk());

    // A clip request brings the window forward and names the link; an ftp link is refused and
    // does neither.
    answer = exchange(port, httpPost("/clip", kStoreOrigin, R"({"url":"https://video.example/v/1"})"));
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QTRY_COMPARE_WITH_TIMEOUT(clip.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(clip.at(0).at(0).toString(), QStringLiteral("https://video.example/v/1"));
    QCOMPARE(store.count(), 1); // seen once per run
    // The number of window requests is kept as a base, so the refused link can be shown to add
    // none and the later /show to add at least one.
    const int shownAfterClip = shown.count();
    answer = exchange(port, httpPost("/clip", kStoreOrigin, R"({"url":"ftp://files.example/x"})"));
    QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
    QTest::qWait(50); // nothing may follow
    QCOMPARE(clip.count(), 1);
    QCOMPARE(shown.count(), shownAfterClip);

    // The other edition of the extension sets its own flag.
    QSignalSpy unpacked(m_controller.get(), &AppController::unpackedExtensionInstalledChanged);
    // A plain GET without a body is enough: the edition is recognised from the Origin header,
    // whatever the request asks for.
    answer = exchange(port, "GET /show HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + kUnpackedOrigin + "\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QTRY_COMPARE_WITH_TIMEOUT(unpacked.count(), 1, testutil::kEventTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() > shownAfterClip, testutil::kEventTimeoutMs);
    QVERIFY(m_controller->unpackedExtensionInstalled());
    QVERIFY(m_controller->isLegacyExtensionInstalledOnDisk());

    // A forged web origin reaches nothing.
    answer = exchange(port, httpPost("/intercept", "http://localhost:8080", intercept));
    // The body is the same one that was accepted above, so the refusal comes from the origin
    // alone, and the count of add dialogs stays at 1.
    QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
    QTest::qWait(50); // nothing may follow
    QCOMPARE(added.count(), 1);
}

void BrowserWiringTest::clipBeforeThePledgeWaitsForIt()
{
    // A clip asked for while the pledge shows is answered, brings the window forward and is
    // held: nothing opens the Clip page (which would fetch the video's details) until the
    // pledge is accepted; then it is offered once.
    m_controller->setPledgeAccepted(false);
    // init() has accepted the pledge already, so it is withdrawn before the controller is told
    // that the interface is loaded.
    m_controller->afterQmlLoaded();
    QVERIFY(m_controller->startNativeHost(0));
    const quint16 port = m_controller->nativeHost()->port();
    QSignalSpy clip(m_controller.get(), &AppController::clipRequested);
    QSignalSpy shown(m_controller.get(), &AppController::showRequested);
    const QByteArray answer = exchange(port, httpPost("/clip", kStoreOrigin, R"({"url":"https://video.example/v/2"})"));
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    // The window request shows that the controller has dealt with the clip. Checking the clip
    // count before that could pass simply because nothing had arrived yet.
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), testutil::kEventTimeoutMs);
    QCoreApplication::processEvents();
    QCOMPARE(clip.count(), 0);

    m_controller->setPledgeAccepted(true);
    QTRY_COMPARE_WITH_TIMEOUT(clip.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(clip.at(0).at(0).toString(), QStringLiteral("https://video.example/v/2"));
    // Withdrawing and accepting again would offer the link a second time if it were still held.
    m_controller->setPledgeAccepted(false);
    m_controller->setPledgeAccepted(true);
    QCoreApplication::processEvents();
    QCOMPARE(clip.count(), 1);
}

void BrowserWiringTest::secondInstanceLinesReachTheController()
{
    QVERIFY(m_controller->startNativeHost(0));
    const quint16 port = m_controller->nativeHost()->port();
    QSignalSpy shown(m_controller.get(), &AppController::showRequested);

    // A command line without arguments.
    QByteArray answer = exchange(port, jsonLine({{QStringLiteral("cmd"), QStringLiteral("show")}}), 1);
    QVERIFY2(answer.contains("\"ok\""), answer.constData());
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, testutil::kEventTimeoutMs);

    // Arguments: a custom link is handled (no window), anything else brings the window.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("opened.txt"));
    QFile script(bin.filePath(QStringLiteral("brave-browser")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Each argument goes on a line of its own, so an extra argument would show up as an extra line
    // in the comparison.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
    auto restore = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });

    QJsonObject args{{QStringLiteral("cmd"), QStringLiteral("args")},
                     {QStringLiteral("args"), QJsonArray{QStringLiteral("VODARIDEDOVURIR://Extensions/Brave/")}}};
    answer = exchange(port, jsonLine(args), 1);
    QVERIFY2(answer.contains("\"ok\""), answer.constData());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), testutil::kEventTimeoutMs);
    // The shell creates the file when it opens the redirection and fills it afterwards, so
    // existence alone does not mean that the line is there.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, testutil::kEventTimeoutMs);
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), QByteArray("brave://extensions/\n"));
    // Still the one request from the plain show command: a handled link does not bring the window
    // forward.
    QCOMPARE(shown.count(), 1);

    args[QStringLiteral("args")] = QJsonArray{QStringLiteral("--tray")};
    answer = exchange(port, jsonLine(args), 1);
    QVERIFY2(answer.contains("\"ok\""), answer.constData());
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, testutil::kEventTimeoutMs);
}

// The counts are signals expected for the whole list of ids, not for each id. Repeating an id must
// not announce it again, so two store ids give 1 and 0.
void BrowserWiringTest::extensionDetected_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("storeSignals");
    QTest::addColumn<int>("unpackedSignals");

    const QString store = QLatin1String(intercept::kStoreExtensionId);
    const QString unpacked = QLatin1String(intercept::kUnpackedExtensionId);
    QTest::newRow("store twice") << QStringList{store, store} << 1 << 0;
    QTest::newRow("unpacked twice") << QStringList{unpacked, unpacked} << 0 << 1;
    QTest::newRow("both") << QStringList{unpacked, store} << 1 << 1;
    // A valid id has 32 characters. One fewer and one more check that the whole id is compared,
    // not a prefix.
    QTest::newRow("31 characters") << QStringList{store.left(31)} << 0 << 0;
    QTest::newRow("33 characters") << QStringList{store + QLatin1Char('a')} << 0 << 0;
    // The right length and alphabet, but neither edition's id.
    QTest::newRow("another id") << QStringList{QStringLiteral("abcdefghijklmnopabcdefghijklmnop")} << 0 << 0;
    QTest::newRow("empty") << QStringList{QString()} << 0 << 0;
}

void BrowserWiringTest::extensionDetected()
{
    QFETCH(QStringList, ids);
    QFETCH(int, storeSignals);
    QFETCH(int, unpackedSignals);

    QSignalSpy store(m_controller.get(), &AppController::storeExtensionInstalledChanged);
    QSignalSpy storeDisk(m_controller.get(), &AppController::isExtensionInstalledOnDiskChanged);
    QSignalSpy unpacked(m_controller.get(), &AppController::unpackedExtensionInstalledChanged);
    QSignalSpy unpackedDisk(m_controller.get(), &AppController::isLegacyExtensionInstalledOnDiskChanged);
    // Called by name through the meta-object. Sender and receiver share a thread, so the slot has
    // run when the call returns and the counts can be read without waiting.
    for (const QString &id : ids)
        QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "onExtensionDetected", Q_ARG(QString, id)));
    QCOMPARE(store.count(), storeSignals);
    // The disk signals are expected in step with the flags although nothing was put on disk: an
    // edition that has been seen counts as installed.
    QCOMPARE(storeDisk.count(), storeSignals);
    QCOMPARE(unpacked.count(), unpackedSignals);
    QCOMPARE(unpackedDisk.count(), unpackedSignals);
    // The fresh controller starts with both flags false, so an expected count of 0 also means that
    // the flag is still false.
    QCOMPARE(m_controller->storeExtensionInstalled(), storeSignals > 0);
    QCOMPARE(m_controller->unpackedExtensionInstalled(), unpackedSignals > 0);
    QCOMPARE(m_controller->isExtensionInstalledOnDisk(), storeSignals > 0);
    QCOMPARE(m_controller->isLegacyExtensionInstalledOnDisk(), unpackedSignals > 0);
}

// Covers both sources of the installed state: what was seen during the run, which a refresh
// forgets, and what lies in the browsers' profile folders.
void BrowserWiringTest::refreshFallsBackToTheDiskScan()
{
    const QString store = QLatin1String(intercept::kStoreExtensionId);
    QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "onExtensionDetected", Q_ARG(QString, store)));
    QVERIFY(m_controller->isExtensionInstalledOnDisk());

    // One list shared by four connections records the order between different signals, which
    // separate spies would not show.
    QStringList order;
    AppController *c = m_controller.get();
    connect(c, &AppController::storeExtensionInstalledChanged, this, [&order] { order << QStringLiteral("store"); });
    connect(c, &AppController::unpackedExtensionInstalledChanged, this, [&order] { order << QStringLiteral("unpacked"); });
    connect(c, &AppController::isExtensionInstalledOnDiskChanged, this, [&order] { order << QStringLiteral("storeDisk"); });
    connect(c, &AppController::isLegacyExtensionInstalledOnDiskChanged, this,
            [&order] { order << QStringLiteral("unpackedDisk"); });
    m_controller->refreshExtensionStatus();
    // A refresh announces all four properties once, in this order, including those of the unpacked
    // edition, which was never seen here.
    QCOMPARE(order, (QStringList{QStringLiteral("store"), QStringLiteral("unpacked"), QStringLiteral("storeDisk"),
                                 QStringLiteral("unpackedDisk")}));
    // The seen flag is cleared and no browser folder exists yet, so the disk state falls back to
    // false as well.
    QVERIFY(!m_controller->storeExtensionInstalled());
    QVERIFY(!m_controller->isExtensionInstalledOnDisk());
    QVERIFY(!m_controller->isLegacyExtensionInstalledOnDisk());

    // Installed in a profile of one of the browsers: found without a request.
    QVERIFY(QDir(browserfolders::configHome()).mkpath(QStringLiteral("BraveSoftware/Brave-Browser/Profile 3/Extensions/") + store));
    // No refresh comes between making the folder and this check: the property looks at the disk
    // when it is read. Each edition is looked up by its own id, so the other one stays false.
    QVERIFY(m_controller->isExtensionInstalledOnDisk());
    QVERIFY(!m_controller->isLegacyExtensionInstalledOnDisk());
    // This Extensions folder lies directly in the browser's folder, without a profile between
    // them, and has to be found too.
    QVERIFY(QDir(browserfolders::configHome()).mkpath(QStringLiteral("google-chrome/Extensions/")
                                          + QLatin1String(intercept::kUnpackedExtensionId)));
    QVERIFY(m_controller->isLegacyExtensionInstalledOnDisk());
}

void BrowserWiringTest::promptDismissedIsStoredAndAnnouncedOnChange()
{
    QSignalSpy changed(m_controller.get(), &AppController::storeInstalledPromptDismissedChanged);
    QVERIFY(!m_controller->storeInstalledPromptDismissed());
    // Writing the value it already has must stay silent.
    m_controller->setStoreInstalledPromptDismissed(false);
    QCOMPARE(changed.count(), 0);
    // Goes through the Qt property, as a QML assignment does, so the property's write function is
    // checked along with the setter.
    QVERIFY(m_controller->setProperty("storeInstalledPromptDismissed", true));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(QSettings().value(QStringLiteral("extension/storeInstalledPromptDismissed")).toBool(), true);
    m_controller->setStoreInstalledPromptDismissed(true);
    QCOMPARE(changed.count(), 1);
    // Read afresh: a value written elsewhere is seen.
    QSettings().setValue(QStringLiteral("extension/storeInstalledPromptDismissed"), false);
    QVERIFY(!m_controller->storeInstalledPromptDismissed());
}

void BrowserWiringTest::busyPortIsReportedAsBindFailure()
{
    QTcpServer other;
    // The system picks a free port and this server keeps it until the end of the test, so the
    // controller's attempt on the same number has to fail.
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    QVERIFY(!m_controller->startNativeHost(other.serverPort()));
    QVERIFY(m_controller->ipcBindFailed());
    QCOMPARE(m_controller->property("ipcBindFailed").toBool(), true);
    // A failed start leaves no port behind, which tells it apart from a listener that is running.
    QCOMPARE(m_controller->nativeHost()->port(), quint16(0));
}

void BrowserWiringTest::customLinkOpensTheBrowsersExtensionsPage_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("page"); // empty: nothing is started

    // Scheme, host and browser name are matched without regard to case, and a slash at the end is
    // ignored.
    QTest::newRow("capitals, Chrome and a slash") << "VODARIDEDOVURIR://EXTENSIONS/Chrome/" << "google-chrome"
                                                  << QByteArray("chrome://extensions/");
    QTest::newRow("edge") << "vodaridedovurir://extensions/edge" << "microsoft-edge" << QByteArray("edge://extensions/");
    // The spaces around the name are dropped before the browser is looked up.
    QTest::newRow("opera, spaces") << "vodaridedovurir://extensions/ opera " << "opera" << QByteArray("opera://extensions/");
    // A program called safari is on the path in this test, so an empty result means that the link
    // was not acted on rather than that nothing was found.
    QTest::newRow("safari") << "vodaridedovurir://extensions/safari" << "safari" << QByteArray();
    QTest::newRow("another prefix") << "vodaridedovurir://settings/chrome" << "google-chrome" << QByteArray();
}

void BrowserWiringTest::customLinkOpensTheBrowsersExtensionsPage()
{
    QFETCH(QString, link);
    QFETCH(QString, program);
    QFETCH(QByteArray, page);

    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("opened.txt"));
    // All the names are present for every row, so starting the wrong browser is recorded under
    // that browser's name instead of passing unnoticed.
    for (const char *name : {"google-chrome", "microsoft-edge", "brave-browser", "opera", "safari"}) {
        QFile script(bin.filePath(QLatin1String(name)));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s %s\\n' \"$(basename \"$0\")\" \"$*\" > '" + record.toUtf8() + ".tmp'\nmv '"
                     + record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
    auto restore = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });

    m_controller->onArgumentsReceived({link});
    if (page.isEmpty()) {
        // There is no event to wait for when nothing should happen; the pause gives a wrongly
        // started script time to leave its record.
        QTest::qWait(300); // no page may be fetched
        QVERIFY(!QFile::exists(record));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), testutil::kEventTimeoutMs);
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), program.toUtf8() + ' ' + page + '\n');
}

void BrowserWiringTest::extensionFolderCopyOrShippedFolder()
{
    QStringList shown;
    // Replaces the desktop's file manager, so the paths are collected and no window opens.
    m_controller->setFolderOpener([&shown](const QString &path) { shown << path; });
    const QString shipped = m_controller->extensionFolderPath();
    QVERIFY(shipped.endsWith(QLatin1String("/share/tovaro/extensions/chrome")));
    QCOMPARE(shipped, QDir::cleanPath(shipped));

    const QString copy = QDir(tovaro::downloadsRoot()).filePath(QStringLiteral("extension"));
    // Whether the extension is shipped depends on how the program was built, so the test takes the
    // branch that fits.
    if (!QFileInfo(shipped).isDir()) {
        // Not shipped in this build: the copy fails and the shipped place is shown.
        m_controller->openExtensionFolder();
        QCOMPARE(shown, QStringList{shipped});
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral("/manifest.json")));
        return;
    }
    // Shipped: copied (twice, replacing) and the copy shown.
    m_controller->openExtensionFolder();
    // The second call meets the copy made by the first and has to succeed as well.
    m_controller->openExtensionFolder();
    QCOMPARE(shown, (QStringList{copy, copy}));
    QVERIFY(QFileInfo(copy).isDir());
}

void BrowserWiringTest::safariReportsNotEnabled()
{
    QSignalSpy changed(m_controller.get(), &AppController::safariExtensionEnabledChanged);
    m_controller->refreshSafariExtensionState();
    // The refresh may answer later, so both the missing signal and the false state are checked
    // after a pause.
    QTest::qWait(100); // no change may follow
    QCOMPARE(changed.count(), 0);
    QVERIFY(!m_controller->safariExtensionEnabled());
    // The answer of a controller that is gone meanwhile goes nowhere.
    m_controller->refreshSafariExtensionState();
    // Destroyed right after a refresh was asked for; the wait that follows gives a late answer the
    // chance to arrive. cleanup() then resets an empty pointer, which does nothing.
    m_controller.reset();
    QTest::qWait(100);
}

void BrowserWiringTest::playlistWizardStateReachesThePort()
{
    QVERIFY(m_controller->startNativeHost(0));
    const quint16 port = m_controller->nativeHost()->port();
    // The same request is sent three times, each on a new connection, since the server closes
    // after its answer. Comparing the end of the reply skips the headers.
    const QByteArray ask = "GET /playlist_state HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + kStoreOrigin + "\r\n\r\n";
    QVERIFY(exchange(port, ask).endsWith(R"({"open":false})"));
    // Called by name first and directly below, so the method has to be invokable for QML as well
    // as from C++.
    QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "setPlaylistWizardOpen", Q_ARG(bool, true)));
    QVERIFY(exchange(port, ask).endsWith(R"({"open":true})"));
    m_controller->setPlaylistWizardOpen(false);
    QVERIFY(exchange(port, ask).endsWith(R"({"open":false})"));
}

void BrowserWiringTest::restartFreesThePort()
{
    QVERIFY(m_controller->startNativeHost(0));
    const quint16 port = m_controller->nativeHost()->port();
    QVERIFY(port != 0);
    bool launched = false;
    // Stands in for starting the new process and reports success; nothing is launched.
    m_controller->setProcessLauncher([&](const QString &, const QStringList &, const QProcessEnvironment &) {
        // The new process must find the port free when it starts.
        QTcpServer probe;
        // Listening on the same port succeeds only if the controller has already let go of it. The
        // probe is closed again when the lambda returns.
        launched = probe.listen(QHostAddress::LocalHost, port);
        return true;
    });
    m_controller->restartApp();
    QVERIFY(launched);
    // The listener stays closed after the launch and does not take the port back from the new
    // process.
    QCOMPARE(m_controller->nativeHost()->port(), quint16(0));
}

// Runs the whole chain: the real program as a child process, its connection to the listener in
// this process, and the framed reply on its standard output.
void BrowserWiringTest::programInBridgeModeRelays()
{
    QVERIFY(m_controller->startNativeHost(0));
    const quint16 port = m_controller->nativeHost()->port();
    QSignalSpy added(m_controller.get(), &AppController::showAddDialog);
    QSignalSpy store(m_controller.get(), &AppController::storeExtensionInstalledChanged);

    // What a Chromium browser does: the program with the extension's origin as first
    // argument, one length-prefixed message on standard input.
    const QByteArray output = apptest::relayThroughBridge(
        QStringLiteral(TOVARO_PROGRAM), port, R"({"url":"https://files.example/b/setup.tar.gz","filename":"setup.tar.gz"})");
    // The reply is framed like the message, so fewer than 4 bytes cannot even hold the length. The
    // text {"ok":true} of 11 bytes follows from offset 4.
    QVERIFY2(output.size() >= 4, output.toHex().constData());
    QCOMPARE(output.mid(4), QByteArray(R"({"ok":true})"));
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("https://files.example/b/setup.tar.gz"));
    // The extension's origin, given to the bridge as an argument, reaches the listener with the
    // relayed message and sets the same flag as a direct request.
    QCOMPARE(store.count(), 1);
    // Bridge mode writes no log and takes no lock.
    QVERIFY(apptest::logText().isEmpty());
}

// Makes the application object whose event loop the waits above depend on, then runs the slots.
// The class is declared in this source file, so its generated meta-object code is included below.
QTEST_MAIN(BrowserWiringTest)
#include "tst_browserwiring.moc"
