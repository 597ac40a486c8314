// A window whose expose is handled only after the pass that its showing asked for: on a busy
// machine the pass comes first (the window is not exposed yet) and the expose follows with no
// other event behind it. Offscreen, where a window counts as seen while it is exposed, the pass
// is run right after show(), before the event loop has handled the expose.

#include "testutil.h"
#include "windowsight.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QTest>

class WindowSightExposeTest : public QObject {
    Q_OBJECT

private slots:
    void windowExposedAfterThePassIsSeen()
    {
        QRasterWindow window;
        window.setGeometry(100, 100, 540, 230);
        WindowSight sight;
        sight.setWindow(&window);
        window.show();
        sight.refresh();
        QVERIFY(!window.isExposed());
        QVERIFY(!sight.seen());
        QTRY_VERIFY_WITH_TIMEOUT(window.isExposed(), testutil::kEventTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(sight.seen(), testutil::kEventTimeoutMs);

        window.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!sight.seen(), testutil::kEventTimeoutMs);
    }
};

QTEST_MAIN(WindowSightExposeTest)
#include "tst_windowsightexpose.moc"
