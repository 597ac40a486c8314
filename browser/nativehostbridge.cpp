#include "nativehostbridge.h"

#include "childprocess.h"

#include "localport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Reads exactly `length` bytes from standard input in pieces of at most 4096; false when the
// input ends or fails first.
bool readExactly(char *out, qsizetype length)
{
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::read(STDIN_FILENO, out + done, size_t(qMin<qsizetype>(4096, length - done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool writeAll(const char *data, qsizetype length)
{
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void startApplication(const QString &program)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments({});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QLatin1String(bridge::kRestartVariable));
    process.setProcessEnvironment(environment);
    // The browser reads this process's standard output; the application must not inherit it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    platform::startDetachedChild(&process);
}

int remainingMs(const QDeadlineTimer &deadline, int atMost = std::numeric_limits<int>::max())
{
    return int(qBound<qint64>(1, deadline.remainingTime(), qint64(atMost)));
}

int answerWaitMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(bridge::kAnswerWaitVariable, &ok);
    return ok && ms > 0 && ms <= 600000 ? ms : bridge::kAnswerWaitMs;
}

// Sends the message and waits until `deadline` for the application's answer line. Empty when
// the connection ended first or the time ran out: the message was not acknowledged.
QByteArray exchange(QTcpSocket &socket, const QByteArray &message, const QDeadlineTimer &deadline)
{
    socket.write(message);
    socket.write("\n");
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(remainingMs(deadline)))
            break;
    }
    QByteArray received;
    if (socket.bytesToWrite() == 0) {
        while (!received.contains('\n')) {
            if (socket.bytesAvailable() == 0
                && (deadline.hasExpired() || !socket.waitForReadyRead(remainingMs(deadline))))
                break;
            received += socket.readAll();
        }
    }
    const qsizetype newline = received.indexOf('\n');
    const QByteArray reply = (newline >= 0 ? received.left(newline) : received).trimmed();
    if (reply.isEmpty())
        socket.abort();
    else
        socket.disconnectFromHost();
    return reply;
}

QByteArray relay(const QByteArray &message, const QString &application)
{
    // Until the application acknowledges: connect (starting the application once, when nobody
    // of this user listens), send, wait for the answer; a connection that ends without one
    // means the message was not taken, and it is sent again on a new one.
    const quint16 port = localport::interceptPort();
    const QDeadlineTimer deadline(answerWaitMs());
    QTcpSocket socket;
    QByteArray reply;
    bool started = false;
    int connectWaitMs = bridge::kFirstConnectWaitMs;
    for (;;) {
        if (localport::connectToOwnListener(socket, port, remainingMs(deadline, connectWaitMs))
            == localport::ConnectResult::Connected) {
            reply = exchange(socket, message, deadline);
            if (!reply.isEmpty())
                break;
        } else if (!started) {
            startApplication(application.isEmpty() ? QCoreApplication::applicationFilePath() : application);
            started = true;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(ulong(remainingMs(deadline, bridge::kAttemptIntervalMs)));
        socket.abort();
        connectWaitMs = bridge::kConnectWaitMs;
    }
    return reply.isEmpty() ? QByteArray(bridge::kNoAnswerReply) : reply;
}

} // namespace

int runNativeHostBridge(int argc, char **argv, const QString &application)
{
    quint32 length = 0;
    if (!readExactly(reinterpret_cast<char *>(&length), sizeof length))
        return 0;
    if (length == 0 || length > bridge::kMaxMessageBytes)
        return 0;
    QByteArray message(qsizetype(length), Qt::Uninitialized);
    if (!readExactly(message.data(), message.size()))
        return 0;

    // The application takes one JSON object per line. Anything else (plain text, an array,
    // several lines) it could only drop, so the browser hears that here, without the
    // application being contacted or started. An object goes over as one compact line, with
    // the browser's argument as its origin whatever the sender claimed.
    QByteArray reply;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reply = QByteArray(bridge::kNotAnObjectReply);
    } else {
        QJsonObject object = document.object();
        if (argc > 1)
            object.insert(QLatin1String("origin"), QString::fromLocal8Bit(argv[1]));
        message = QJsonDocument(object).toJson(QJsonDocument::Compact);
        reply = relay(message, application);
    }

    const quint32 replyLength = quint32(reply.size());
    char prefix[sizeof replyLength];
    std::memcpy(prefix, &replyLength, sizeof replyLength);
    if (writeAll(prefix, sizeof prefix))
        writeAll(reply.constData(), reply.size());
    return 0;
}

