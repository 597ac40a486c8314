#pragma once
// Shared pieces of the application tests: the program's names and a clean state between test
// functions (every test binary runs under a private HOME), a headless controller, and the real
// program started as a child process.

#include "testutil.h"

#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class AppController;
class DownloadEngine;
class QQmlApplicationEngine;
class QQuickWindow;

namespace apptest {

// Sets the application names, headless test mode and offscreen platform for this process.
void prepareProcess();
// Deletes the data folder, the private folder, the Downloads/Tovaro folder, the settings and
// the older settings store, so the next controller starts as on a fresh machine.
void clearState();
// A headless controller with the application object as neither parent nor owner.
std::unique_ptr<AppController> makeController();

// Loads qrc:/qml/Main.qml with `controller` as "App" and, beside it, a theme, the controller's
// task list and clipboard watcher and a clipper, as the program does; the root window, or null.
QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine, AppController *controller);

// The text of the log file, empty when there is none.
QString logText();

// `program` in the native-messaging bridge mode, as a Chromium browser starts it: the store
// extension's origin as first argument and one length-prefixed message on standard input,
// relayed to the listener on 127.0.0.1:`port`. The reply it framed on standard output, or an
// empty array when it did not end normally with 0.
QByteArray relayThroughBridge(const QString &program, quint16 port, const QByteArray &message);

// The program started as a child process with this test's HOME and XDG folders, offscreen,
// headless, and with the browsers' port set (never the real one). Started while another holds
// the instance lock, it hands its command line to that one's channel.
class Program
{
public:
    explicit Program(const QString &path);
    ~Program();

    QProcessEnvironment &environment() { return m_environment; }
    void start(const QStringList &arguments = {});
    // Waits until the log file holds `text` (counted from the start of this run).
    bool waitForLog(const QString &text, int timeoutMs = testutil::kEventTimeoutMs);
    bool waitForFinished(int timeoutMs = testutil::kEventTimeoutMs);
    bool isRunning() const;
    qint64 pid() const;
    void terminate(); // SIGTERM
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QByteArray standardOutput();
    QByteArray standardError();

private:
    QString m_path;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
    qsizetype m_logStart = 0;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

// The most tasks of `engine` running at once, counted at each of their state changes while this
// lives.
class RunningPeak {
public:
    explicit RunningPeak(DownloadEngine *engine);
    ~RunningPeak();
    RunningPeak(const RunningPeak &) = delete;
    RunningPeak &operator=(const RunningPeak &) = delete;
    int most() const { return m_most; }

private:
    QMetaObject::Connection m_counting;
    int m_most = 0;
};

} // namespace apptest
