// The clipboard watcher on the in-process clipboard of the offscreen platform: which copied
// texts are announced and how, repeats, the program's own copies, the enabled flag, and the
// controller keeping that flag.

#include "appcontroller.h"
#include "apptestutil.h"
#include "clipboardmonitor.h"
#include "testutil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// Puts text on the application clipboard, then checks what a ClipboardMonitor emits through
// urlCopied, as recorded by a QSignalSpy. Tests of the watcher alone build their own monitor, so
// no remembered link passes from one to the next, while the last test uses the monitor reached
// through a controller. The spy has to be connected before the copy, and the event loop runs
// before the signals are counted, so that an announcement delivered late is still seen. Two tests
// look at the text rules directly, through isValidUrl() and currentUrl(), without waiting for a
// signal.
void copy(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

} // namespace

class ClipboardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { apptest::prepareProcess(); }
    void init()
    {
        apptest::clearState();
        // Qt Test calls init() before each data row too. Without this, the marker link copied at
        // the end of one row would still be on the clipboard when the next row creates its
        // monitor.
        QGuiApplication::clipboard()->clear();
    }

    void validUrl_data();
    void validUrl();
    void copiedTextAnnounced_data();
    void copiedTextAnnounced();
    void repeatsAnnouncedOnceUntilForgotten();
    void disabledWatcherNeitherAnnouncesNorRemembers();
    void ownCopyIsNotAnnouncedBack();
    void currentUrlIgnoresFlagAndMemory();
    void controllerKeepsTheFlag();
};

// Rows come in near pairs that differ in one property, so a failing row points at one rule. Text
// without a scheme passes only in the video forms: youtube.com/playlist?list=PL1 does,
// youtube.com/channel/abc and example.com/watch?v=1 do not.
void ClipboardTest::validUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("https") << QStringLiteral("https://example.com/a.zip") << true;
    QTest::newRow("http") << QStringLiteral("http://example.com") << true;
    QTest::newRow("capital scheme") << QStringLiteral("HTTPS://Example.com/x") << true;
    QTest::newRow("blanks around") << QStringLiteral("  https://example.com/x \n") << true;
    QTest::newRow("blank after scheme") << QStringLiteral("https:// example.com") << false;
    QTest::newRow("blank inside") << QStringLiteral("https://example.com/a b") << false;
    QTest::newRow("slash first") << QStringLiteral("https:///example.com") << false;
    QTest::newRow("dot first") << QStringLiteral("https://.example.com") << false;
    // With the next row this fixes the shortest accepted remainder after the scheme: "e" is
    // refused, "ex" is enough.
    QTest::newRow("one character only") << QStringLiteral("https://e") << false;
    QTest::newRow("two characters") << QStringLiteral("https://ex") << true;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com/file") << false;
    QTest::newRow("plain words") << QStringLiteral("just some text") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("video watch, no scheme") << QStringLiteral("www.youtube.com/watch?v=abc") << true;
    QTest::newRow("video list, no scheme") << QStringLiteral("youtube.com/playlist?list=PL1") << true;
    // Host and parameter name are in capitals, so the match on video links has to ignore case.
    QTest::newRow("short host, no scheme") << QStringLiteral("YOUTU.BE/abc?LIST=PL1") << true;
    QTest::newRow("video host, other path") << QStringLiteral("youtube.com/channel/abc") << false;
    QTest::newRow("other host, watch") << QStringLiteral("example.com/watch?v=1") << false;
    const QString longLink = QStringLiteral("https://example.com/") + QString(2048 - 20, QLatin1Char('a'));
    QTest::newRow("2048 characters") << longLink << true;
    QTest::newRow("2049 characters") << longLink + QLatin1Char('a') << false;
    // The limit counts the text before trimming.
    QTest::newRow("2049 with blanks") << QLatin1Char(' ') + longLink << false;
}

void ClipboardTest::validUrl()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    ClipboardMonitor monitor;
    QCOMPARE(monitor.isValidUrl(text), valid);
}

// An expected announcement is the exact text the signal must carry, which can differ from the
// copied one: outer blanks go and a missing scheme is added, but the case of an existing scheme
// stays.
void ClipboardTest::copiedTextAnnounced_data()
{
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("announced"); // null: nothing
    QTest::newRow("link") << QStringLiteral("https://example.com/a.zip") << QStringLiteral("https://example.com/a.zip");
    QTest::newRow("trimmed") << QStringLiteral("\t https://example.com/a.zip  ")
                             << QStringLiteral("https://example.com/a.zip");
    QTest::newRow("capital scheme kept") << QStringLiteral("HTTP://example.com/a")
                                         << QStringLiteral("HTTP://example.com/a");
    QTest::newRow("scheme added") << QStringLiteral("www.youtube.com/watch?v=abc")
                                  << QStringLiteral("https://www.youtube.com/watch?v=abc");
    QTest::newRow("video host without list or watch") << QStringLiteral("www.youtube.com/about") << QString();
    QTest::newRow("blank after scheme") << QStringLiteral("https:// example.com") << QString();
    // The prefix with its three blanks is 23 characters, so the copy has 2049. Trimmed it would be
    // 2046 and within the limit, yet nothing is announced, because the length is taken from the
    // copied text.
    QTest::newRow("2049 characters trimmed shorter")
        << QStringLiteral("   https://example.com/") + QString(2049 - 23, QLatin1Char('b')) << QString();
}

// Silence cannot be awaited directly, so a second, always acceptable link is copied and the test
// waits for that one. Whatever the first copy caused must then be in the spy already.
void ClipboardTest::copiedTextAnnounced()
{
    QFETCH(QString, copied);
    QFETCH(QString, announced);
    ClipboardMonitor monitor;
    QSignalSpy spy(&monitor, &ClipboardMonitor::urlCopied);
    copy(copied);
    // A later link shows the first copy was handled.
    copy(QStringLiteral("https://example.com/marker"));
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty() && spy.last().at(0).toString() == QStringLiteral("https://example.com/marker"), testutil::kEventTimeoutMs);
    // The marker accounts for one signal. A refused copy therefore leaves a count of 1, an
    // accepted one a count of 2 with the expected text in first place. The test is isNull(), so
    // "nothing" rows need a null QString rather than an empty literal.
    if (announced.isNull()) {
        QCOMPARE(spy.size(), 1);
    } else {
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), announced);
    }
}

void ClipboardTest::repeatsAnnouncedOnceUntilForgotten()
{
    ClipboardMonitor monitor;
    QSignalSpy spy(&monitor, &ClipboardMonitor::urlCopied);
    const QString link = QStringLiteral("https://example.com/same");
    copy(link);
    copy(link + QLatin1Char(' ')); // the same once trimmed
    copy(link);
    // Lets pending clipboard notifications arrive, so that a wrongly repeated announcement would
    // be counted below.
    QCoreApplication::processEvents();
    QCOMPARE(spy.size(), 1);
    monitor.clearLastSeen();
    // The clipboard already holds this same text. It is announced again only because the
    // remembered link was dropped just before.
    copy(link);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, testutil::kEventTimeoutMs);
}

// Copies the same link once while off and once while on. Had the disabled monitor remembered the
// first copy, the second would count as a repeat and the final wait would time out.
void ClipboardTest::disabledWatcherNeitherAnnouncesNorRemembers()
{
    ClipboardMonitor monitor;
    QSignalSpy spy(&monitor, &ClipboardMonitor::urlCopied);
    monitor.setEnabled(false);
    const QString link = QStringLiteral("https://example.com/while-off");
    copy(link);
    QCoreApplication::processEvents();
    QVERIFY(spy.isEmpty());
    monitor.setEnabled(true);
    QGuiApplication::clipboard()->clear();
    copy(link);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(spy.at(0).at(0).toString(), link);
}

void ClipboardTest::ownCopyIsNotAnnouncedBack()
{
    ClipboardMonitor monitor;
    QSignalSpy spy(&monitor, &ClipboardMonitor::urlCopied);
    // The blanks are deliberate: setText() must put the text on the clipboard unchanged, although
    // the same text copied by someone else would be trimmed for its announcement.
    monitor.setText(QStringLiteral(" https://example.com/copied-by-us "));
    QCoreApplication::processEvents();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(" https://example.com/copied-by-us "));
    QVERIFY(spy.isEmpty());
    // The user copying another link is still announced.
    copy(QStringLiteral("https://example.com/by-the-user"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, testutil::kEventTimeoutMs);
}

// Asks for the clipboard's link on demand. The rules for trimming and adding the scheme still
// apply, but neither the disabled flag nor an earlier answer may suppress the result.
void ClipboardTest::currentUrlIgnoresFlagAndMemory()
{
    ClipboardMonitor monitor;
    monitor.setEnabled(false);
    copy(QStringLiteral("  youtu.be/x?list=abc "));
    QCOMPARE(monitor.currentUrl(), QStringLiteral("https://youtu.be/x?list=abc"));
    // The second identical call shows that reading the link does not mark it as seen.
    QCOMPARE(monitor.currentUrl(), QStringLiteral("https://youtu.be/x?list=abc"));
    copy(QStringLiteral("not a link"));
    QCOMPARE(monitor.currentUrl(), QString());
}

// The controller sets the flag from "ui/autoDetectPlaylist" at construction, turns it off when
// the window loads before the pledge is accepted, and on again at the deferred start-up.
void ClipboardTest::controllerKeepsTheFlag()
{
    // Must be stored before the controller is made, since the flag is read at construction.
    QSettings().setValue(QStringLiteral("ui/autoDetectPlaylist"), false);
    {
        auto controller = apptest::makeController();
        QVERIFY(!controller->clipboardMonitor()->isEnabled());
        controller->setAutoDetectPlaylist(true);
        QVERIFY(controller->clipboardMonitor()->isEnabled());
    }

    auto controller = apptest::makeController();
    ClipboardMonitor *monitor = controller->clipboardMonitor();
    // The setting was stored as false at the start, so an enabled flag here means that
    // setAutoDetectPlaylist(true) on the first controller also saved its value for the next one.
    QVERIFY(monitor->isEnabled());
    controller->afterQmlLoaded(); // the pledge is not accepted yet
    QVERIFY(!monitor->isEnabled());
    QSignalSpy spy(monitor, &ClipboardMonitor::urlCopied);
    copy(QStringLiteral("https://example.com/before-the-pledge"));
    QCoreApplication::processEvents();
    QVERIFY(spy.isEmpty());

    controller->setPledgeAccepted(true); // runs the deferred start-up
    QVERIFY(monitor->isEnabled());
    QGuiApplication::clipboard()->clear();
    copy(QStringLiteral("https://example.com/after-the-pledge"));
    // The spy has been listening since before the first link was copied. A count of exactly 1
    // therefore also shows that the link copied before acceptance is not announced late, once the
    // flag is back on.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, testutil::kEventTimeoutMs);

    controller->setAutoDetectPlaylist(false);
    QVERIFY(!monitor->isEnabled());
}

// The clipboard belongs to QGuiApplication, so these tests need a main with a GUI application
// object.
QTEST_MAIN(ClipboardTest)
#include "tst_clipboard.moc"
