/*
 * Sets up and drives the application for tests, either inside the test process or as a real child
 * process. Code running in-process prepares the environment and names first, then clears the
 * stored state, makes a controller and may load the QML window around it. The child-process side
 * starts the program with a controlled environment and judges it by the shared log file, its
 * output and its exit status. Waits that must let this thread answer requests spin the event loop
 * instead of blocking. A small counter records how many tasks ran at once.
 */
#include "apptestutil.h"

#include "appcontroller.h"
#include "apppaths.h"
#include "clipboardmonitor.h"
#include "clipcontroller.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "interceptprotocol.h"
#include "interfaceimages.h"
#include "tasklistmodel.h"
#include "thememanager.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <signal.h>

#include <algorithm>

namespace apptest {

// Qt picks the platform plugin when the application object is made, so the value set here counts
// for an object made after this call and for child processes, which inherit it. A platform already
// chosen outside is kept.
void prepareProcess()
{
    qputenv("DM_HEADLESS_TEST", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tovaro::setApplicationNames();
}

// The default QSettings store is found through the application names, so prepareProcess() has to
// come first.
void clearState()
{
    QDir(tovaro::dataFolder()).removeRecursively();
    QDir(tovaro::privateFolder()).removeRecursively();
    const QString downloads = tovaro::downloadsRoot();
    // QDir takes an empty path as the current directory, which removeRecursively() would then
    // delete.
    if (!downloads.isEmpty())
        QDir(downloads).removeRecursively();
    QSettings().clear();
    QSettings(QLatin1String(tovaro::OrganisationDomain), QStringLiteral("Download Manager")).clear();
}

std::unique_ptr<AppController> makeController()
{
    return std::make_unique<AppController>();
}

QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine, AppController *controller)
{
    tovaro::addInterfaceImages(&engine);
    QQmlContext *context = engine.rootContext();
    // The names must be in the context before load(), because the bindings of Main.qml are
    // evaluated while it loads. Theme and clipper belong to the engine; the controller stays the
    // caller's and has to outlive the window.
    context->setContextProperty(QStringLiteral("Theme"), new ThemeManager(&engine));
    context->setContextProperty(QStringLiteral("App"), controller);
    context->setContextProperty(QStringLiteral("TaskModel"), controller->taskModel());
    context->setContextProperty(QStringLiteral("Clipboard"), controller->clipboardMonitor());
    context->setContextProperty(QStringLiteral("Clip"), new ClipController(&engine));
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
}

QString logText()
{
    QFile file(tovaro::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QByteArray relayThroughBridge(const QString &program, quint16 port, const QByteArray &message)
{
    // Native messaging puts a 32-bit length in the machine's byte order before the JSON: 11 bytes
    // of text give 0b 00 00 00 on a little-endian machine.
    const quint32 length = quint32(message.size());
    QByteArray input(reinterpret_cast<const char *>(&length), 4);
    input += message;

    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(port));
    bridge.setProcessEnvironment(environment);
    bridge.start(program, {QStringLiteral("chrome-extension://") + QLatin1String(intercept::kStoreExtensionId)
                           + QLatin1Char('/')});
    if (!bridge.waitForStarted(testutil::kEventTimeoutMs))
        return {};
    bridge.write(input);
    // The bridge sees the end of its input once the written bytes are through.
    bridge.closeWriteChannel();
    // The listener answers from this thread's event loop.
    QDeadlineTimer deadline(testutil::kEventTimeoutMs);
    while (bridge.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    if (bridge.state() != QProcess::NotRunning || bridge.exitStatus() != QProcess::NormalExit || bridge.exitCode() != 0)
        return {};
    return bridge.readAllStandardOutput();
}

Program::Program(const QString &path)
    : m_path(path)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_environment.insert(QStringLiteral("DM_HEADLESS_TEST"), QStringLiteral("1"));
    // The browsers' port, where nothing listens: the program never reaches a real instance's.
    m_environment.insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QStringLiteral("9"));
    // A value inherited from the test's own environment would mark the child as a restart.
    m_environment.remove(QStringLiteral("TOVARO_RESTART_PID"));
}

Program::~Program()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(testutil::kEventTimeoutMs);
    }
}

void Program::start(const QStringList &arguments)
{
    // Taken before the process starts, so that its first lines count. The log is shared: with 120
    // characters already there, waitForLog() searches from index 120.
    m_logStart = logText().size();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    m_process->start(m_path, arguments);
    m_process->waitForStarted(testutil::kEventTimeoutMs);
}

bool Program::waitForLog(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (logText().mid(m_logStart).contains(text))
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool Program::waitForFinished(int timeoutMs)
{
    if (!m_process)
        return false;
    // QProcess::waitForFinished() returns false for a process that has already ended, so the state
    // is asked first.
    const bool finished = m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs);
    if (finished) {
        m_stdout += m_process->readAllStandardOutput();
        m_stderr += m_process->readAllStandardError();
    }
    return finished;
}

bool Program::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 Program::pid() const
{
    return m_process ? m_process->processId() : 0;
}

void Program::terminate()
{
    // Without a running child pid() is 0, and kill() with 0 signals the whole process group of the
    // test.
    if (isRunning())
        ::kill(pid_t(pid()), SIGTERM);
}

int Program::exitCode() const
{
    return m_process ? m_process->exitCode() : -1;
}

QProcess::ExitStatus Program::exitStatus() const
{
    return m_process ? m_process->exitStatus() : QProcess::CrashExit;
}

QByteArray Program::standardOutput()
{
    // Reading drains QProcess's buffer, so the pieces are gathered and a later call still gives
    // everything.
    if (m_process)
        m_stdout += m_process->readAllStandardOutput();
    return m_stdout;
}

QByteArray Program::standardError()
{
    if (m_process)
        m_stderr += m_process->readAllStandardError();
    return m_stderr;
}

RunningPeak::RunningPeak(DownloadEngine *engine)
{
    m_counting = QObject::connect(engine, &DownloadEngine::taskStateChanged, engine, [this, engine] {
        int running = 0;
        for (const DownloadTask *task : engine->liveTasks())
            running += DownloadTask::isRunningStatus(task->status) ? 1 : 0;
        m_most = std::max(m_most, running);
    });
}

RunningPeak::~RunningPeak()
{
    // The connected lambda writes to this object, and the engine may live longer.
    QObject::disconnect(m_counting);
}

} // namespace apptest
