// The controller's desktop side, offscreen (where there is never a tray): notifications and the
// tray functions without a tray, the tray image files, the program's images, the application
// icon by mode and palette, pickers, opening files and links through the desktop's URL
// handlers, and starting at log-in.

#include "appcontroller.h"
#include "apptestutil.h"
#include "shellintegration.h"
#include "testutil.h"
#include "trayicon.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <memory>

// Stands in for the desktop's handler of a URL scheme.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // Shared by all tests through m_sink and emptied in init(), so its size counts the links
    // opened by the current test.
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by its name "open", given as a string, and calls it with
    // one QUrl. A renamed slot would still compile but would not be called.
    void open(const QUrl &url) { opened << url; }
};

namespace {

// Has to be the same id the controller uses for its own entry; it also becomes the file name of
// the entry.
const QString autostartId = QStringLiteral("zir.eradevidizaviro.startup");

QStringList trayFiles()
{
    // The names are sorted so that the comparison does not depend on the order in which the folder
    // is listed.
    QDir cache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    QStringList names = cache.entryList({QStringLiteral("tray_*.png")}, QDir::Files);
    names.sort();
    return names;
}

// Two QImages are equal only when their formats match as well, so both sides are brought to one
// format and the comparison is about the pixels.
QImage rgba(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Which variant the window icon shows: the dark one has a dark tile, the light one a light tile.
QString windowIconVariant()
{
    // Asks for a 64 by 64 picture so that the point sampled below falls on the tile whatever sizes
    // the icon holds.
    const QImage image = QGuiApplication::windowIcon().pixmap(QSize(64, 64)).toImage();
    if (image.isNull())
        return QStringLiteral("none");
    const QColor tile = image.pixelColor(8, 32); // on the tile, beside the arrow
    // Lightness runs from 0 to 255, and 128 splits it in the middle. An exact colour is not asked
    // for, so scaling cannot upset the answer.
    return tile.lightness() < 128 ? QStringLiteral("dark") : QStringLiteral("light");
}

// Changes the window colour in every colour group and keeps the rest of the palette.
QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}

} // namespace

// Each test makes its own controller as a local variable. It cannot be made in init(), because
// several tests have to set a language, a palette or a pledge before the constructor runs.
class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        apptest::prepareProcess();
        // Kept so that init() can undo the palettes set by autoIconFollowsThePalette.
        m_palette = QGuiApplication::palette();
        // The schemes that must be refused are caught too. A link let through by mistake is then
        // recorded in m_sink instead of starting a program on the desktop.
        for (const char *scheme : {"http", "https", "mailto", "file", "ftp", "javascript"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_sink, "open");
    }
    void cleanupTestCase()
    {
        // The handlers point at m_sink, a member of this object, and so have to be taken back
        // before it is destroyed.
        for (const char *scheme : {"http", "https", "mailto", "file", "ftp", "javascript"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    void init()
    {
        apptest::clearState();
        // Tray image files carry a running number; without this, files of an earlier test would
        // mix with those of the next.
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
        // The log-in entry is a file of its own outside the settings, so clearing the state is not
        // relied on to remove it.
        platform::removeAutostartEntry(autostartId);
        QGuiApplication::setPalette(m_palette);
        m_sink.opened.clear();
    }

    void withoutTrayNotificationsStillReachTheWindow();
    void trayImageFilesKeepOneGeneration();
    void torrentTrayMenuFollowsTheLanguage();
    void progressTrayIconHasItsIconWhenShown();
    void imagesAreCompiledIn_data();
    void imagesAreCompiledIn();
    void appIconModeNormalised_data();
    void appIconModeNormalised();
    void autoIconFollowsThePalette();
    void externalLinksOnlyForTheWeb_data();
    void externalLinksOnlyForTheWeb();
    void openingAFileGoesToItsApplication();
    void folderPickerStartsAtTheDefaultSaveFolder();
    void runAtStartupIsTheEntry();
    void deferredStartupSwitchesStartAtLogInOnOnce();

private:
    UrlSink m_sink;
    QPalette m_palette;
};

void DesktopTest::withoutTrayNotificationsStillReachTheWindow()
{
    auto controller = apptest::makeController();
    QVERIFY(!controller->trayAvailable());
    // The same value read by property name, which is how QML gets at it.
    QCOMPARE(controller->property("trayAvailable").toBool(), false);

    QSignalSpy notified(controller.get(), &AppController::notificationRequested);
    controller->showNotification(QStringLiteral("Title"), QStringLiteral("Message"));
    // With no tray to show it, the message still goes out as a signal for the window, once and
    // with its text unchanged.
    QCOMPARE(notified.size(), 1);
    QCOMPARE(notified.at(0), (QList<QVariant>{QStringLiteral("Title"), QStringLiteral("Message")}));

    // The tray's other functions do nothing without a tray.
    controller->setTrayToolTip(QStringLiteral("50%"));
    controller->setTrayIcon(QStringLiteral("active"));
    // Called twice, since the first time may be treated differently from later ones; neither call
    // does anything here.
    controller->notifyMinimizedToTray();
    controller->notifyMinimizedToTray();
    QCOMPARE(notified.size(), 1);

    // Without a tray the address is that of the image compiled into the program, and the active
    // flag makes no difference.
    QCOMPARE(controller->getTrayIconUrl(true), QStringLiteral("qrc:/resources/tray_icon_3.png"));
    QCOMPARE(controller->getTrayIconUrl(false), controller->getTrayIconUrl(true));
    QCOMPARE(controller->getTorrentTrayIconUrl(), QStringLiteral("qrc:/resources/tray_icon_3.png"));
}

// The torrent tray icon's menu is made in the language in force, and a switch either way
// retranslates it at once (also while the icon is shown).
void DesktopTest::torrentTrayMenuFollowsTheLanguage()
{
    // Stored before the controller exists, so the menu is built in Arabic from the start and not
    // translated afterwards.
    QSettings().setValue(QStringLiteral("app/language"), QStringLiteral("ar"));
    auto controller = apptest::makeController();
    TorrentTrayIcon *tray = controller->torrentTrayIcon();
    QVERIFY(tray->menu());
    // Gives the text when there is exactly one item and the number of items otherwise, so a failed
    // comparison says what the menu held.
    const auto showText = [tray] {
        const QList<QAction *> actions = tray->menu()->actions();
        return actions.size() == 1 ? actions.first()->text() : QStringLiteral("%1 items").arg(actions.size());
    };
    const QString arabic = QStringLiteral("إظهار مدير التحميل توفارو");
    QCOMPARE(showText(), arabic);
    // Shown before the language changes, so both switches below act on a menu already in use.
    controller->setTorrentTrayShown(true);
    controller->setLanguage(QStringLiteral("en"));
    QCOMPARE(showText(), QStringLiteral("Show Tovaro"));
    controller->setLanguage(QStringLiteral("ar"));
    QCOMPARE(showText(), arabic);

    // Its one item asks for the window.
    QSignalSpy shown(controller.get(), &AppController::showRequested);
    // Stands for the user's click on the item.
    tray->menu()->actions().first()->trigger();
    QCOMPARE(shown.size(), 1);
}

// A progress window's tray icon has its image before it is shown: Qt warns of a tray icon shown
// without one.
void DesktopTest::progressTrayIconHasItsIconWhenShown()
{
    // From here to the end of this test function a matching warning counts as a failure. It has to
    // be set before the icon is made, since the warning would come at the moment it is shown.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No Icon set")));
    auto controller = apptest::makeController();
    QQmlEngine engine;
    // The QML looks the controller up under this name, so it has to be set before the component is
    // created. The engine is declared after the controller and is therefore destroyed before it.
    engine.rootContext()->setContextProperty(QStringLiteral("App"), controller.get());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/ProgressTrayIcon.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    std::unique_ptr<QObject> tray(component.create());
    QVERIFY(tray);
    QTRY_VERIFY_WITH_TIMEOUT(tray->property("visible").toBool(), testutil::kEventTimeoutMs);
    // Lets pending events run while the warning check is still in force.
    QCoreApplication::processEvents();
    // Hidden and shown again, as a window goes to the tray a second time.
    tray->setProperty("visible", false);
    tray->setProperty("visible", true);
    QCoreApplication::processEvents();
}

void DesktopTest::trayImageFilesKeepOneGeneration()
{
    auto controller = apptest::makeController(); // renders generation 1
    QCOMPARE(trayFiles(), (QStringList{QStringLiteral("tray_active_1.png"), QStringLiteral("tray_idle_1.png"),
                                       QStringLiteral("tray_torrent_1.png")}));
    // Each call renders a new set and deletes the one before, so two calls lead from number 1 to
    // number 3 with three files left in all.
    controller->updateTrayIconFiles();
    controller->updateTrayIconFiles();
    const QStringList files = trayFiles();
    QCOMPARE(files, (QStringList{QStringLiteral("tray_active_3.png"), QStringLiteral("tray_idle_3.png"),
                                 QStringLiteral("tray_torrent_3.png")}));

    const QDir cache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    // The picture is checked as well as the name: a blank file would pass the checks above.
    const QImage idle(cache.filePath(QStringLiteral("tray_idle_3.png")));
    QCOMPARE(idle.size(), QSize(22, 22));
    QVERIFY(idle.hasAlphaChannel());
    QCOMPARE(idle.pixelColor(0, 0).alpha(), 0);           // transparent corner
    QVERIFY(idle.pixelColor(11, 11).alpha() > 200);        // the drawn mark
    // The torrent icon shows the same picture as the idle one, although it has a file of its own.
    QCOMPARE(rgba(idle), rgba(QImage(cache.filePath(QStringLiteral("tray_torrent_3.png")))));
}

// The sizes are part of the check, so replacing an image by one of another size means changing its
// row.
void DesktopTest::imagesAreCompiledIn_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("appicon") << QStringLiteral(":/resources/appicon.png") << QSize(512, 512);
    QTest::newRow("appicon_dark") << QStringLiteral(":/resources/appicon_dark.png") << QSize(512, 512);
    QTest::newRow("appicon_light") << QStringLiteral(":/resources/appicon_light.png") << QSize(512, 512);
    QTest::newRow("tray_icon_3") << QStringLiteral(":/resources/tray_icon_3.png") << QSize(64, 64);
    QTest::newRow("tray_template") << QStringLiteral(":/resources/tray_template.png") << QSize(44, 44);
    QTest::newRow("window_logo_dark") << QStringLiteral(":/resources/window_logo_dark.png") << QSize(128, 128);
    QTest::newRow("window_logo_light") << QStringLiteral(":/resources/window_logo_light.png") << QSize(128, 128);
}

void DesktopTest::imagesAreCompiledIn()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // A path that is not compiled in gives a null image of size 0 by 0, so the size check also
    // catches a missing file.
    const QImage image(path);
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // drawn on a transparent ground
}

void DesktopTest::appIconModeNormalised_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("announced");
    QTest::newRow("DARK") << QStringLiteral("DARK") << QStringLiteral("dark") << true;
    QTest::newRow("Light") << QStringLiteral("Light") << QStringLiteral("light") << true;
    // An unknown word falls back to "auto", which is already in force on a fresh profile. Nothing
    // changes, so there is no signal and no stored key, just as when "auto" is set again.
    QTest::newRow("other word") << QStringLiteral("sepia") << QStringLiteral("auto") << false;
    QTest::newRow("auto again") << QStringLiteral("auto") << QStringLiteral("auto") << false;
}

void DesktopTest::appIconModeNormalised()
{
    QFETCH(QString, mode);
    QFETCH(QString, stored);
    QFETCH(bool, announced);
    auto controller = apptest::makeController();
    QSignalSpy changed(controller.get(), &AppController::appIconModeChanged);
    controller->setAppIconMode(mode);
    QCOMPARE(controller->appIconMode(), stored);
    QCOMPARE(changed.size(), announced ? 1 : 0);
    // The key is written when the mode really changes, so it is expected in exactly the rows that
    // send the signal.
    QCOMPARE(QSettings().contains(QStringLiteral("ui/appIconMode")), announced);
}

// "auto" takes light or dark from the palette's window colour and follows palette changes
// while the program runs; a fixed mode does not.
void DesktopTest::autoIconFollowsThePalette()
{
    // Set before the controller is made, so the first check is about the icon chosen at
    // construction and the later ones about following a change.
    QGuiApplication::setPalette(paletteWithWindow(QColor(QStringLiteral("#f0f0f0"))));
    auto controller = apptest::makeController();
    QCOMPARE(windowIconVariant(), QStringLiteral("light"));

    QGuiApplication::setPalette(paletteWithWindow(QColor(QStringLiteral("#202124"))));
    // The red, green and blue of #202124 are 32, 33 and 36, a lightness of 34, so the dark variant
    // is due. The icon is read straight after the palette is set, without waiting.
    QCOMPARE(windowIconVariant(), QStringLiteral("dark"));
    QGuiApplication::setPalette(paletteWithWindow(QColor(QStringLiteral("#fafafa"))));
    QCOMPARE(windowIconVariant(), QStringLiteral("light"));

    // From here the mode is fixed, and the nearly black palette that follows must leave the light
    // icon in place.
    controller->setAppIconMode(QStringLiteral("light"));
    QGuiApplication::setPalette(paletteWithWindow(QColor(QStringLiteral("#101010"))));
    QCOMPARE(windowIconVariant(), QStringLiteral("light"));
    // Going back to "auto" has to look at the palette as it is now. It turned dark while the mode
    // was fixed, and no further palette change comes to set the icon right.
    controller->setAppIconMode(QStringLiteral("auto"));
    QCOMPARE(windowIconVariant(), QStringLiteral("dark"));
    controller->setAppIconMode(QStringLiteral("dark"));
    QGuiApplication::setPalette(paletteWithWindow(QColor(QStringLiteral("#fefefe"))));
    QCOMPARE(windowIconVariant(), QStringLiteral("dark"));
}

void DesktopTest::externalLinksOnlyForTheWeb_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << QStringLiteral("https://example.com/release?x=1") << true;
    QTest::newRow("http") << QStringLiteral("http://example.com/") << true;
    // Schemes are the same in capitals or small letters, so this link has to be opened.
    QTest::newRow("capital scheme") << QStringLiteral("HTTPS://example.com/") << true;
    QTest::newRow("mail") << QStringLiteral("mailto:someone@example.com") << false;
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com/f") << false;
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
    // Without a scheme the text is a relative address, and it is refused instead of being
    // completed to a web link.
    QTest::newRow("no scheme") << QStringLiteral("example.com") << false;
}

void DesktopTest::externalLinksOnlyForTheWeb()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    auto controller = apptest::makeController();
    if (!opened) {
        // Has to be announced before the call. The test also fails if the warning does not come,
        // so a refusal without a word is not enough.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[AppController] Blocked non-HTTPS update URL: \"")
                                                      + url + QLatin1Char('"')));
    }
    controller->openExternalUrl(url);
    if (opened) {
        QCOMPARE(m_sink.opened.size(), 1);
        // Compared as QUrl objects, which turn the scheme into small letters; as plain text the
        // row with the capital scheme would differ.
        QCOMPARE(m_sink.opened.at(0), QUrl(url, QUrl::TolerantMode));
    } else {
        QVERIFY(m_sink.opened.isEmpty());
    }
    controller->openExternalUrl(QString()); // nothing, not even a warning
    QCOMPARE(m_sink.opened.size(), opened ? 1 : 0);
}

void DesktopTest::openingAFileGoesToItsApplication()
{
    auto controller = apptest::makeController();
    // The space and the "#" are deliberate: in an address put together as text, "#" would begin a
    // fragment and cut the file name short. The file itself does not need to exist.
    const QString path = QDir::temp().filePath(QStringLiteral("a file #1.txt"));
    controller->openFileNative(path);
    QCOMPARE(m_sink.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
}

void DesktopTest::folderPickerStartsAtTheDefaultSaveFolder()
{
    auto controller = apptest::makeController();
    const QString saveFolder = controller->defaultSaveDir();
    // Made beforehand, because a picker can only start in a folder that exists.
    QVERIFY(QDir().mkpath(saveFolder));
    const QString other = QDir::temp().filePath(QStringLiteral("picker-start"));
    QVERIFY(QDir().mkpath(other));
    // A window that stays on top asks (the add-download window), for a folder not made yet.
    QWindow asking;
    // The picker has to come up in front of this window. An ordinary dialog would open behind a
    // window that stays on top and could not be reached.
    asking.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const QString notYet = QDir(other).filePath(QStringLiteral("Compressed"));
    QVERIFY(!QFileInfo::exists(notYet));

    struct Case {
        QString start;
        QWindow *window;
        QString expected;
    };
    // No start folder gives the default save folder, an existing folder is taken as it is, and one
    // not made yet gives its parent: "picker-start/Compressed" opens at "picker-start".
    for (const Case &c : {Case{QString(), nullptr, saveFolder}, Case{other, nullptr, other}, Case{notYet, &asking, other}}) {
        QString shownAt;
        QString title;
        QWindow *inFrontOf = nullptr;
        bool onTop = false;
        QTimer poll;
        poll.setInterval(20);
        // browseForFolder() does not return until the dialog is closed, so the timer does the work
        // from inside the dialog's own event loop: it notes what the dialog looks like and then
        // cancels it.
        connect(&poll, &QTimer::timeout, this, [&] {
            // Null until the dialog is up, in which case the next tick tries again 20 milliseconds
            // later. Only a dialog drawn by Qt can be found this way.
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                shownAt = QFileInfo(dialog->directory().absolutePath()).canonicalFilePath();
                title = dialog->windowTitle();
                inFrontOf = dialog->windowHandle() ? dialog->windowHandle()->transientParent() : nullptr;
                onTop = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                dialog->reject();
            }
        });
        poll.start();
        // Blocks until the lambda above has rejected the dialog; an empty string is the answer for
        // a cancelled choice.
        QCOMPARE(controller->browseForFolder(c.start, c.window), QString()); // cancelled
        poll.stop();
        // Both sides are made canonical because the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(shownAt, QFileInfo(c.expected).canonicalFilePath());
        QCOMPARE(title, QStringLiteral("Choose folder"));
        QCOMPARE(inFrontOf, c.window);
        // The one window used here stays on top, so the dialog has to do so too. Without a window
        // it stays an ordinary dialog.
        QCOMPARE(onTop, c.window != nullptr);
    }
}

// The entry file is the setting itself: the controller keeps no copy of its own, so what is on
// disk and what it reports cannot drift apart.
void DesktopTest::runAtStartupIsTheEntry()
{
    auto controller = apptest::makeController();
    const QString entry = platform::autostartEntryPath(autostartId);
    QCOMPARE(entry, QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                        .filePath(QStringLiteral("autostart/zir.eradevidizaviro.startup.desktop")));
    QVERIFY(!controller->runAtStartup());

    QSignalSpy changed(controller.get(), &AppController::runAtStartupChanged);
    controller->setRunAtStartup(false); // nothing to remove, announced all the same
    QCOMPARE(changed.size(), 1);
    controller->setRunAtStartup(true);
    controller->setRunAtStartup(true);
    // One signal from switching off and two from switching on twice: every call is announced, even
    // one that changes nothing.
    QCOMPARE(changed.size(), 3);
    QVERIFY(controller->runAtStartup());

    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
    // The path is compared in the quoting the desktop entry format asks for, so the check also
    // holds for a build folder with spaces in its name. The flag must be the last thing on the
    // line.
    QVERIFY2(text.contains(QLatin1String("\nExec=")
                           + platform::desktopEntryExecValue({QCoreApplication::applicationFilePath()})
                           + QLatin1String(" --tray\n")),
             qPrintable(text));
    file.close();

    QVERIFY(QFile::remove(entry)); // switched off by hand
    // The file was removed behind the controller's back, and the same controller has to notice
    // without being told.
    QVERIFY(!controller->runAtStartup());
}

// The first deferred start-up switches start at log-in on; later ones rewrite an existing entry
// (so it starts the current executable) and leave a removed one removed.
void DesktopTest::deferredStartupSwitchesStartAtLogInOnOnce()
{
    // Stored ahead of time so that afterQmlLoaded() alone is enough to run the deferred start-up
    // in all three starts below.
    QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    const QString entry = platform::autostartEntryPath(autostartId);
    {
        // The inner block ends this controller before the next one is made, as separate runs of
        // the program would.
        auto controller = apptest::makeController();
        controller->afterQmlLoaded();
        QVERIFY(controller->runAtStartup());
        // This mark is what separates a first start from a later one. Without it the third start
        // could not tell an entry removed by the user from one not yet made.
        QVERIFY(QSettings().value(QStringLiteral("startup/defaultApplied")).toBool());
    }
    // Plays the part of a program that has since moved: the entry exists but names an executable
    // at another place.
    QVERIFY(platform::writeAutostartEntry(autostartId, QStringLiteral("Tovaro"),
                                          {QStringLiteral("/old/place/tovaro"), QStringLiteral("--tray")}));
    {
        auto controller = apptest::makeController();
        controller->afterQmlLoaded();
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(!text.contains(QLatin1String("/old/place")));
        QVERIFY(text.contains(platform::desktopEntryExecValue({QCoreApplication::applicationFilePath()})));
        // Removes the entry and leaves the mark from the first start as it is.
        controller->setRunAtStartup(false); // the user's choice
    }
    auto controller = apptest::makeController();
    // The third start finds the mark and no entry, so there is nothing to rewrite and nothing is
    // switched on.
    controller->afterQmlLoaded();
    QVERIFY(!controller->runAtStartup());
}

// The tests use menus and a file dialog, which are widgets, so a full QApplication is made here
// and not just a core one.
QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
