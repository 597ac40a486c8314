#include "singleinstance.h"

#include "appcontroller.h"
#include "apppaths.h"
#include "arabictable.h"
#include "interceptprotocol.h"
#include "platform.h"
#include "processes.h"
#include "startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace tovaro {

const char RestartPidVariable[] = "TOVARO_RESTART_PID";

namespace {

// Created once and never unlocked by the code: the lock is held until the process ends.
QLockFile &instanceLock()
{
    static QLockFile lock(instanceLockPath());
    return lock;
}

// The texts of a start that cannot go on, in the user's language: the controller, which
// translates everything else, is made only once the start goes on.
class StartTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        Q_UNUSED(context);
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        return sourceText ? arabicTranslationTable().value(QString::fromUtf8(sourceText)) : QString();
    }
};

// About one attempt's worth of time each: how long the whole hand-off may wait for answers.
constexpr qint64 kHandOffMsPerAttempt = 1000;
constexpr int kShortestAnswerWaitMs = 400;

// Reads the listener's answer line: until a newline, the end of the connection, or `deadline`.
QByteArray readAnswer(QLocalSocket &socket, const QDeadlineTimer &deadline)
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

// A start that cannot go on: told on the terminal, in the log and, since a start from the desktop
// has no terminal, in a message box.
void reportStartFailure(const QString &title, const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    qWarning().noquote() << "[Startup]" << line;
    if (qEnvironmentVariableIsSet("DM_HEADLESS_TEST") || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QMessageBox::critical(nullptr, title, line);
}

void reportStartFailure(const QString &line)
{
    reportStartFailure(QCoreApplication::translate("Startup", "Tovaro cannot start"), line);
}

// The running instance holds the lock but took nothing: what this start was to hand over is
// said to be lost, so that a link clicked on the desktop does not vanish without a word. When
// the line waits unanswered in the instance's socket, it is said to come when the instance
// answers.
void reportRefusal(const QStringList &argumentsAfterProgram, HandOffResult handOff)
{
    const qsizetype links = parseStartFlags(argumentsAfterProgram).forwarded.size();
    // The texts for no link, one link and several.
    const char *const unanswered[] = {
        QT_TRANSLATE_NOOP("Startup", "Tovaro is already running for this user and has not answered yet; its window comes forward if it answers later."),
        QT_TRANSLATE_NOOP("Startup", "Tovaro is already running for this user and has not answered yet; the link was passed to it and may still arrive if it answers later."),
        QT_TRANSLATE_NOOP("Startup", "Tovaro is already running for this user and has not answered yet; %1 links were passed to it and may still arrive if it answers later.")};
    const char *const notHandedOver[] = {
        QT_TRANSLATE_NOOP("Startup", "Tovaro is already running for this user and did not answer; its window was not brought forward."),
        QT_TRANSLATE_NOOP("Startup", "Tovaro is already running for this user and did not answer; the link was not handed over."),
        QT_TRANSLATE_NOOP("Startup", "Tovaro is already running for this user and did not answer; %1 links were not handed over.")};
    const char *const *texts = handOff == HandOffResult::Unanswered ? unanswered : notHandedOver;
    QString line = QCoreApplication::translate("Startup", texts[qMin<qsizetype>(links, 2)]);
    if (links > 1)
        line = line.arg(links);
    reportStartFailure(QCoreApplication::translate("Startup", "Tovaro did not answer"), line);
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

HandOffResult sendHandOff(const QString &channelPath, const QByteArray &line, int attempts)
{
    // Once our listener has the line, its answer is awaited on that connection (until the
    // hand-off's time is up): an instance busy starting up, or stopped, still takes a line whose
    // sender has gone, so closing and sending again would hand it over twice.
    const QDeadlineTimer handOff(qint64(attempts) * kHandOffMsPerAttempt);
    for (int attempt = 0; attempt < attempts && (attempt == 0 || !handOff.hasExpired()); ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(channelPath);
        if (socket.waitForConnected(200)) {
            socket.write(line);
            socket.waitForBytesWritten(200);
            const QDeadlineTimer answer(qMax<qint64>(kShortestAnswerWaitMs, handOff.remainingTime()));
            const QByteArray reply = readAnswer(socket, answer);
            if (reply.contains("\"ok\""))
                return HandOffResult::Answered;
            if (reply.isEmpty() && socket.state() == QLocalSocket::ConnectedState)
                return HandOffResult::Unanswered;
            socket.abort();
        }
        QThread::msleep(200);
    }
    return HandOffResult::NotReached;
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
    StartTranslator arabic;
    const QString language = AppController::storedLanguage();
    if (language != QLatin1String("en"))
        QCoreApplication::installTranslator(&arabic);
    if (language == QLatin1String("ar"))
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);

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
        reportRefusal(options.argumentsAfterProgram, HandOffResult::NotReached);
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
    const HandOffResult handOff =
        sendHandOff(instanceChannelPath(), handOffLine(options.argumentsAfterProgram), options.handOffAttempts);
    if (handOff == HandOffResult::Answered)
        return InstanceRole::HandedOff;
    // An instance that has the line unanswered is there (stopped or busy) and keeps its lock:
    // waiting for the lock would only keep the user waiting. One that took nothing may be ending.
    if (lock.tryLock(handOff == HandOffResult::Unanswered ? 0 : options.lockWaitMs))
        return InstanceRole::Primary;
    if (lock.error() != QLockFile::LockFailedError) {
        reportUnwritableLock(lock);
        return InstanceRole::Refused;
    }
    reportRefusal(options.argumentsAfterProgram, handOff);
    return InstanceRole::Refused;
}

InstanceChannel::InstanceChannel(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    // The folder already keeps other users out; the socket file itself does as well.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
}

bool InstanceChannel::listen(const QString &path)
{
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return true;
    qWarning().noquote() << "[Startup] The hand-off channel cannot listen at" << QDir::toNativeSeparators(path) + QLatin1Char(':')
                         << m_server->errorString();
    return false;
}

void InstanceChannel::serve()
{
    if (m_serving)
        return;
    m_serving = true;
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::takeConnections);
    takeConnections();
}

void InstanceChannel::takeConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The line form's reader: its limits and its framing of batches.
        auto reader = std::make_shared<intercept::ConnectionReader>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] { read(socket, *reader); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        read(socket, *reader);
        if (socket->state() == QLocalSocket::UnconnectedState)
            socket->deleteLater();
    }
}

void InstanceChannel::read(QLocalSocket *socket, intercept::ConnectionReader &reader)
{
    using Result = intercept::ConnectionReader::Result;
    Result result = reader.feed(socket->readAll());
    while (result == Result::LineBatch) {
        const intercept::LineBatchResult batch = intercept::processLineBatch(reader.takeLines());
        // Answered first: the second start ends while this instance acts on its command line.
        socket->write(batch.ack);
        socket->flush();
        for (const intercept::LineAction &action : batch.actions) {
            if (action.kind == intercept::LineAction::Kind::Show)
                emit showRequested();
            else if (action.kind == intercept::LineAction::Kind::Arguments)
                emit argumentsReceived(action.arguments);
        }
        result = reader.examine();
    }
    // Only the line form is spoken here.
    if (result == Result::Abort || result == Result::HttpRequest)
        socket->abort();
}

} // namespace tovaro
