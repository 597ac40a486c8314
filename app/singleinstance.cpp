#include "singleinstance.h"

#include "apppaths.h"
#include "platform.h"
#include "processes.h"
#include "socketowner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMessageBox>
#include <QTcpSocket>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tovaro {

const char RestartPidVariable[] = "TOVARO_RESTART_PID";

namespace {

// Created once and never unlocked by the code: the lock is held until the process ends.
QLockFile &instanceLock()
{
    static QLockFile lock(instanceLockPath());
    return lock;
}

// About one attempt's worth of time each: how long the whole hand-off may wait for answers.
constexpr qint64 kHandOffMsPerAttempt = 1000;
constexpr int kShortestAnswerWaitMs = 400;

// Reads the listener's answer line: until a newline, the end of the connection, or `deadline`.
QByteArray readAnswer(QTcpSocket &socket, const QDeadlineTimer &deadline)
{
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (socket.bytesAvailable() == 0
            && (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))))
            break;
        answer += socket.readAll();
    }
    return answer;
}

void reportRefusal(const QString &reason)
{
    const QString line = QStringLiteral("Tovaro is already running for this user and did not answer (%1); exiting.")
                             .arg(reason);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    qWarning().noquote() << "[Startup]" << line;
}

// A start that cannot go on: told on the terminal, in the log and, since a start from the desktop
// has no terminal, in a message box.
void reportStartFailure(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    qWarning().noquote() << "[Startup]" << line;
    if (qEnvironmentVariableIsSet("DM_HEADLESS_TEST") || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QMessageBox::critical(nullptr, QCoreApplication::translate("Startup", "Tovaro cannot start"), line);
}

// The lock could not be made for a cause of its own (not another instance holding it).
void reportUnwritableLock(const QLockFile &lock)
{
    const QString folder = QFileInfo(instanceLockPath()).absolutePath();
    QString cause = platform::folderWriteProblem(folder);
    if (cause.isEmpty())
        cause = lock.error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                            : QStringLiteral("unknown error");
    reportStartFailure(QCoreApplication::translate("Startup", "Tovaro cannot start: the folder %1 cannot be written: %2.")
                           .arg(QDir::toNativeSeparators(folder), cause));
}

} // namespace

QByteArray handOffLine(const QStringList &argumentsAfterProgram)
{
    QJsonObject message;
    if (argumentsAfterProgram.isEmpty()) {
        message.insert(QStringLiteral("cmd"), QStringLiteral("show"));
    } else {
        message.insert(QStringLiteral("cmd"), QStringLiteral("args"));
        message.insert(QStringLiteral("args"), QJsonArray::fromStringList(argumentsAfterProgram));
    }
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

bool sendHandOff(quint16 port, const QByteArray &line, int attempts)
{
    // Once our listener has the line, its answer is awaited on that connection (until the
    // hand-off's time is up): an instance busy starting up still takes a line whose sender
    // has gone, so closing and sending again would hand it over twice.
    const QDeadlineTimer handOff(qint64(attempts) * kHandOffMsPerAttempt);
    bool foreignNoted = false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (socket.waitForConnected(200)) {
            // The arguments may carry links with secrets: only a listener of this user gets them.
            if (platform::listenerOwner(port) == platform::currentUserId()) {
                socket.write(line);
                socket.waitForBytesWritten(200);
                const QDeadlineTimer answer(qMax<qint64>(kShortestAnswerWaitMs, handOff.remainingTime()));
                if (readAnswer(socket, answer).contains("\"ok\""))
                    return true;
            } else if (!foreignNoted) {
                foreignNoted = true;
                qWarning().noquote() << "[Startup] The listener on port" << port
                                     << "is not this user's; nothing handed over";
            }
            socket.abort();
        }
        QThread::msleep(200);
    }
    return false;
}

qint64 takeRestartPid()
{
    const QByteArray value = qgetenv(RestartPidVariable);
    qunsetenv(RestartPidVariable);
    bool ok = false;
    const qint64 pid = value.trimmed().toLongLong(&ok);
    return (ok && pid > 0 && pid != QCoreApplication::applicationPid()) ? pid : 0;
}

void waitForProcessEnd(qint64 pid)
{
    const QString ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    while (platform::processRunning(pid)) {
        const QString name = platform::processProgramName(pid);
        if (!name.isEmpty() && name != ownName)
            return;
        QThread::msleep(100);
    }
}

InstanceRole claimInstance(const InstanceOptions &options)
{
    QString error;
    if (!preparePrivateFolder(&error)) {
        reportStartFailure(QCoreApplication::translate("Startup", "Tovaro cannot start: the folder %1 cannot be used: %2.")
                               .arg(QDir::toNativeSeparators(privateFolder()), error));
        return InstanceRole::Refused;
    }

    QLockFile &lock = instanceLock();
    // An old lock file counts as stale only when its owner can no longer hold it: the owner
    // keeps an advisory lock on the open file, which a stale-lock removal must take first.
    lock.setStaleLockTime(30000);

    if (options.restartPid > 0) {
        waitForProcessEnd(options.restartPid);
        if (lock.tryLock(options.lockWaitMs))
            return InstanceRole::Primary;
        if (lock.error() != QLockFile::LockFailedError) {
            reportUnwritableLock(lock);
            return InstanceRole::Refused;
        }
        reportRefusal(QStringLiteral("restart"));
        return InstanceRole::Refused;
    }

    if (lock.tryLock(0))
        return InstanceRole::Primary;
    // Only a lock another process holds means another instance: a lock file that cannot be made
    // (a full or read-only disk) is told as what it is.
    if (lock.error() != QLockFile::LockFailedError) {
        reportUnwritableLock(lock);
        return InstanceRole::Refused;
    }
    if (sendHandOff(options.port, handOffLine(options.argumentsAfterProgram), options.handOffAttempts))
        return InstanceRole::HandedOff;
    if (lock.tryLock(options.lockWaitMs))
        return InstanceRole::Primary;
    if (lock.error() != QLockFile::LockFailedError) {
        reportUnwritableLock(lock);
        return InstanceRole::Refused;
    }
    reportRefusal(QStringLiteral("no hand-off"));
    return InstanceRole::Refused;
}

} // namespace tovaro
