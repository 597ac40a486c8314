#include "nativehostbridge.h"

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
    process.startDetached();
}

QByteArray exchange(QTcpSocket &socket, const QByteArray &message)
{
    socket.write(message);
    socket.write("\n");
    const QDeadlineTimer writing(1000);
    while (socket.bytesToWrite() > 0 && !writing.hasExpired()) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(1, writing.remainingTime()))))
            break;
    }
    QByteArray reply;
    if (socket.waitForReadyRead(1000))
        reply = socket.readAll().trimmed();
    socket.disconnectFromHost();
    return reply;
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

    if (argc > 1) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(message, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            QJsonObject object = document.object();
            object.insert(QLatin1String("origin"), QString::fromLocal8Bit(argv[1]));
            message = QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
    }

    const quint16 port = localport::interceptPort();
    QTcpSocket socket;
    bool connected = localport::connectToOwnListener(socket, port, 1000) == localport::ConnectResult::Connected;
    if (!connected) {
        startApplication(application.isEmpty() ? QCoreApplication::applicationFilePath() : application);
        for (int attempt = 0; attempt < bridge::kStartAttempts && !connected; ++attempt) {
            QThread::msleep(bridge::kAttemptIntervalMs);
            socket.abort();
            connected = localport::connectToOwnListener(socket, port, 200) == localport::ConnectResult::Connected;
        }
    }
    QByteArray reply;
    if (connected)
        reply = exchange(socket, message);
    if (reply.isEmpty())
        reply = QByteArrayLiteral("{\"status\":\"ok\"}");

    const quint32 replyLength = quint32(reply.size());
    char prefix[sizeof replyLength];
    std::memcpy(prefix, &replyLength, sizeof replyLength);
    if (writeAll(prefix, sizeof prefix))
        writeAll(reply.constData(), reply.size());
    return 0;
}
