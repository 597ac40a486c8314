// Whether a window can be seen, on a real X server (the program runs itself again under
// xvfb-run when it has no display): covered by a large window, by one of its own size, partly
// covered, unmapped behind Qt's back (as a window manager does on another workspace), and
// raised again.

#include "windowsight.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

namespace {

constexpr int waitMs = 20000;

// A plain window at a place of its own, without frame (there is no window manager).
class PlainWindow : public QRasterWindow {
public:
    PlainWindow(const QRect& geometry)
    {
        setFlags(Qt::Window | Qt::FramelessWindowHint);
        setGeometry(geometry);
    }
};

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Shows the window and waits until the server has it mapped and Qt has it exposed.
void showAndWait(QWindow& window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, waitMs));
}

} // namespace

class WindowSightTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(connection());
    }

    // A progress window behind the main window, behind another progress window of the same size,
    // half behind a window, and in view again when raised.
    void coveredWindowsAreNotSeen()
    {
        PlainWindow progress(QRect(300, 200, 540, 230));
        WindowSight sight;
        sight.setWindow(&progress);
        showAndWait(progress);
        QTRY_VERIFY_WITH_TIMEOUT(sight.seen(), waitMs);

        // The main window, shown over it, covers it whole.
        PlainWindow mainWindow(QRect(40, 40, 1200, 720));
        WindowSight mainSight;
        mainSight.setWindow(&mainWindow);
        showAndWait(mainWindow);
        QTRY_VERIFY_WITH_TIMEOUT(!sight.seen(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(mainSight.seen(), waitMs);

        // Moved aside, the main window leaves a strip of it in view.
        mainWindow.setPosition(400, 40);
        QTRY_VERIFY_WITH_TIMEOUT(sight.seen(), waitMs);
        mainWindow.setPosition(40, 40);
        QTRY_VERIFY_WITH_TIMEOUT(!sight.seen(), waitMs);

        // Raised, it is seen again, and the main window still (most of it is in view).
        // (Qt leaves the request in its buffer until it next writes to the server.)
        progress.raise();
        xcb_flush(connection());
        QTRY_VERIFY_WITH_TIMEOUT(sight.seen(), waitMs);
        QVERIFY(mainSight.seen());

        // Another progress window opened at the same place covers it whole.
        PlainWindow other(QRect(300, 200, 540, 230));
        WindowSight otherSight;
        otherSight.setWindow(&other);
        showAndWait(other);
        QTRY_VERIFY_WITH_TIMEOUT(!sight.seen(), waitMs);
        QVERIFY(otherSight.seen());

        // The other one a little lower: the top strip of the first one shows.
        other.setPosition(300, 260);
        QTRY_VERIFY_WITH_TIMEOUT(sight.seen(), waitMs);

        // Minimised or hidden, nothing of a window is seen.
        other.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!otherSight.seen(), waitMs);
    }

    // A window manager unmaps the windows of a workspace that is not shown (Qt keeps them
    // visible): such a window is not seen, and is again once mapped.
    void unmappedWindowIsNotSeen()
    {
        PlainWindow progress(QRect(100, 100, 540, 230));
        WindowSight sight;
        sight.setWindow(&progress);
        showAndWait(progress);
        QTRY_VERIFY_WITH_TIMEOUT(sight.seen(), waitMs);

        xcb_connection_t* c = connection();
        const auto id = static_cast<xcb_window_t>(progress.winId());
        xcb_unmap_window(c, id);
        xcb_flush(c);
        QTRY_VERIFY_WITH_TIMEOUT(!sight.seen(), waitMs);
        QVERIFY(progress.isVisible());

        xcb_map_window(c, id);
        xcb_flush(c);
        QTRY_VERIFY_WITH_TIMEOUT(sight.seen(), waitMs);
    }

    // A window off the screen's edge but for a corner is seen; one wholly off it is not.
    void offScreenWindowIsNotSeen()
    {
        PlainWindow progress(QRect(-520, 100, 540, 230));
        WindowSight sight;
        sight.setWindow(&progress);
        showAndWait(progress);
        QTRY_VERIFY_WITH_TIMEOUT(sight.seen(), waitMs);
        progress.setPosition(-600, 100);
        QTRY_VERIFY_WITH_TIMEOUT(!sight.seen(), waitMs);
    }
};

int main(int argc, char** argv)
{
    // The test needs an X server: without one it runs itself on a virtual one.
    if (!qEnvironmentVariableIsSet("TOVARO_WINDOWSIGHT_X")) {
        std::vector<char*> args;
        std::string xvfb = "xvfb-run", auto_ = "-a", server = "-s", screen = "-screen 0 1280x800x24";
        args.push_back(xvfb.data());
        args.push_back(auto_.data());
        args.push_back(server.data());
        args.push_back(screen.data());
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        setenv("TOVARO_WINDOWSIGHT_X", "1", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execvp("xvfb-run", args.data());
        return 127;
    }
    QGuiApplication app(argc, argv);
    WindowSightTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsight.moc"
