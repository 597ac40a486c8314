// tovaro-safari-driver as a child process: a canned request on standard input, the reply on
// standard output and the log on standard error.

#include "testutil.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#ifndef TOVARO_SAFARI_DRIVER
#error "TOVARO_SAFARI_DRIVER must name the driver program"
#endif

namespace {

// The command is pasted between the quotes as it stands, so it must hold no quote or backslash
// that JSON would need escaped. With "show" the innermost message becomes {"cmd": "show"}.
QByteArray requestJson(const char *command)
{
    return QByteArray(R"({"bundlePath": "/Applications/Tovaro.app/Contents/PlugIns/Tovaro_Extension.appex",)"
                      R"( "items": [{"extensionItem": true, "userInfo": {"message": {"cmd": ")")
        + command + QByteArray(R"("}}}]})");
}

} // namespace

class TestDriver : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
};

void TestDriver::run_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");

    // The driver's "open:" line comes before the reply and shows the application path, which is
    // bundlePath without its last three components.
    QTest::newRow("show") << QStringList() << requestJson("show")
                          << QByteArray("open: /Applications/Tovaro.app\n{\"ok\":true}\n") << QByteArray();
    QTest::newRow("unknown command") << QStringList() << requestJson("quit")
                                     << QByteArray("{\"error\":\"unknown command\",\"ok\":false}\n") << QByteArray();
    // The reply still says "ok" true: the result of the open is not part of it, and the failure
    // text given on the command line shows up on standard error alone.
    QTest::newRow("open fails") << QStringList{QStringLiteral("--open-fails"), QStringLiteral("No such application")}
                                << requestJson("launch") << QByteArray("{\"ok\":true}\n")
                                << QByteArray("TVQ Safari extension: could not open the app: No such application\n");
}

void TestDriver::run()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);

    QProcess driver;
    driver.start(QStringLiteral(TOVARO_SAFARI_DRIVER), arguments);
    QVERIFY2(driver.waitForStarted(testutil::kEventTimeoutMs), qPrintable(driver.errorString()));
    driver.write(input);
    // Closing the channel gives the driver end of input once the request is written; a driver that
    // reads to the end would otherwise wait until the timeout.
    driver.closeWriteChannel();
    QVERIFY(driver.waitForFinished(testutil::kEventTimeoutMs));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
    QCOMPARE(driver.exitCode(), 0);
    QCOMPARE(driver.readAllStandardOutput(), output);
    QCOMPARE(driver.readAllStandardError(), errors);
}

QTEST_GUILESS_MAIN(TestDriver)
#include "tst_driver.moc"
