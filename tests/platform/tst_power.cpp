// The power actions reach the login manager's interface: a stand-in
// org.freedesktop.login1 on a private session bus (the test runs itself under dbus-run-session)
// receives PowerOff(false) and Suspend(false); an error reply is only logged.

#include "power.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <unistd.h>

#include <vector>

namespace {

// Set in the environment before the restart in main(). Its presence tells the second run that it
// is already inside the private session.
const char *const sessionMarker = "TOVARO_POWER_TEST_IN_SESSION";
const QString fakeConnectionName = QStringLiteral("tovaro-fake-login1");

// A message handler is a plain function pointer and cannot capture anything, so the lines are kept
// in a function-local static that both the handler and the test can reach.
QStringList &capturedWarnings()
{
    static QStringList lines;
    return lines;
}

// While installed it takes the place of the normal output: warnings are stored and other messages
// are dropped.
void captureWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        capturedWarnings() << message;
}

} // namespace

// The stand-in manager: records every call with its argument.
class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList calls;

public slots:
    // QtDBus exports a slot under its own name and derives the signature from its parameters, so
    // name, case and the single bool are all part of the interface being imitated.
    void PowerOff(bool interactive) { record(QStringLiteral("PowerOff"), interactive); }
    void Suspend(bool interactive) { record(QStringLiteral("Suspend"), interactive); }

signals:
    void called();

private:
    void record(const QString &name, bool interactive)
    {
        calls << name + QLatin1Char('(') + (interactive ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
        // Emitted after the entry is stored, so whoever waits for the signal finds the call in the
        // list.
        emit called();
    }
};

// The slots depend on their order: initTestCase() puts the manager on the bus,
// callsReachTheManager() needs it there, and errorReplyIsLogged() takes it away for good.
class PowerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void callsReachTheManager();
    void errorReplyIsLogged();

private:
    FakeLoginManager m_manager;
};

void PowerTest::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet(sessionMarker), "the test runs under dbus-run-session");
    // A named connection separate from sessionBus(), so the calls really travel through the bus
    // daemon. It can also be cut later without touching the caller's side.
    QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, fakeConnectionName);
    QVERIFY(fake.isConnected());
    // The object goes up before the service name is claimed, so that nobody can find the name
    // without the object behind it.
    QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_manager, QDBusConnection::ExportAllSlots));
    QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.login1")));
}

void PowerTest::cleanupTestCase()
{
    // errorReplyIsLogged() has already cut this connection in a full run. This covers runs in
    // which that slot was not selected.
    QDBusConnection::disconnectFromBus(fakeConnectionName);
}

void PowerTest::callsReachTheManager()
{
    // The caller's own connection: the bus it hands over.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QSignalSpy called(&m_manager, &FakeLoginManager::called);
    platform::powerOff(bus);
    // The manager lives in this thread, so its slot runs while this macro keeps the event loop
    // turning. Waiting here before the next call also fixes the order of the two entries.
    QTRY_COMPARE_WITH_TIMEOUT(called.count(), 1, testutil::kEventTimeoutMs);
    platform::suspend(bus);
    QTRY_COMPARE_WITH_TIMEOUT(called.count(), 2, testutil::kEventTimeoutMs);
    QCOMPARE(m_manager.calls, (QStringList{QStringLiteral("PowerOff(false)"), QStringLiteral("Suspend(false)")}));
}

void PowerTest::errorReplyIsLogged()
{
    // Nobody owns the name any more: the error reply comes back and is logged.
    QDBusConnection::disconnectFromBus(fakeConnectionName);
    // The bus handles the disconnect in its own time. Without this wait the call below could still
    // find the name owned.
    QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 QStringLiteral("org.freedesktop.login1")),
                             testutil::kEventTimeoutMs);
    capturedWarnings().clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    platform::suspend(QDBusConnection::sessionBus());
    // The prefix is compared and not the whole line, because the rest is the bus's own error text.
    const auto logged = [] {
        for (const QString &line : std::as_const(capturedWarnings())) {
            if (line.startsWith(QStringLiteral("[Power] Suspend failed: ")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged(), testutil::kEventTimeoutMs);
    qInstallMessageHandler(previous);
}

int main(int argc, char **argv)
{
    // Runs itself again inside a private bus session: no test talks to a real bus.
    if (!qEnvironmentVariableIsSet(sessionMarker)) {
        // Must precede execvp(), which hands on the environment. Without the marker the new
        // process would restart itself again, without end.
        qputenv(sessionMarker, "1");
        // The "--" ends the options of dbus-run-session, so the test's own arguments reach the
        // test. `tst_power -v1` becomes `dbus-run-session -- tst_power -v1`.
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        // execvp() finds the end of the list by this null pointer.
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        // Reached only when execvp() fails, since on success the process has been replaced. The
        // test then ends as failed and does not fall back to the real bus.
        qWarning("dbus-run-session could not be started");
        return 1;
    }
    QCoreApplication app(argc, argv);
    PowerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_power.moc"
