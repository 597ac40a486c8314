/*
 * Talks to a loopback port over a bare TCP socket, splits HTTP replies into parts and records a
 * host's signals as text. The socket handlers of RawClient fill received and closed, and its wait
 * methods process events until those meet a condition. httpExchange wraps one whole connection and
 * returns raw bytes that parseAnswer can take apart.
 */
#include "browsertestutil.h"

#include "nativehost.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QProcess>
#include <QTest>

namespace browsertest {

RawClient::RawClient(quint16 port, QObject *parent) : QObject(parent)
{
    connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
    connect(&socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
    // A refused connection was never established, so disconnected does not fire; without this
    // handler a wait would run to its timeout.
    connect(&socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::NetworkError
            || error == QAbstractSocket::ConnectionRefusedError)
            closed = true;
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
}

bool RawClient::waitConnected(int ms)
{
    // The wait also ends when the connection fails, so the state is checked again to tell success
    // from an early end.
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }, ms)
        && socket.state() == QAbstractSocket::ConnectedState;
}

void RawClient::send(const QByteArray &bytes)
{
    socket.write(bytes);
    socket.flush();
}

bool RawClient::waitClosed(int ms)
{
    return QTest::qWaitFor([this] { return closed; }, ms);
}

// Counts from the start of the connection, not from this call: with 10 bytes already received,
// waiting for 5 returns at once.
bool RawClient::waitForBytes(qsizetype count, int ms)
{
    return QTest::qWaitFor([this, count] { return received.size() >= count; }, ms);
}

bool RawClient::waitForLines(int lines, int ms)
{
    return QTest::qWaitFor([this, lines] { return received.count('\n') >= lines; }, ms);
}

// The reply counts as complete when the peer closes. If it keeps the connection open, the call
// lasts the full timeout and returns what arrived, with closed set to false.
QByteArray httpExchange(quint16 port, const QByteArray &request, bool *closed)
{
    RawClient client(port);
    if (!client.waitConnected()) {
        if (closed)
            *closed = client.closed;
        return {};
    }
    client.send(request);
    const bool done = client.waitClosed();
    if (closed)
        *closed = done;
    return client.received;
}

QByteArray HttpAnswer::header(const QByteArray &name) const
{
    for (const QByteArray &line : headerLines) {
        // Lines without a name before the colon are skipped and the first match wins; an absent
        // header and an empty one both give an empty result.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

HttpAnswer parseAnswer(const QByteArray &bytes)
{
    HttpAnswer answer;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    QList<QByteArray> lines = bytes.left(end).split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    const QList<QByteArray> statusParts = lines.takeFirst().split(' ');
    if (statusParts.size() < 2 || statusParts.at(0) != "HTTP/1.1")
        return answer;
    answer.status = statusParts.at(1).toInt();
    answer.headerLines = lines;
    answer.body = bytes.mid(end + 4);
    // A body of 4 bytes against a Content-Length of 5 is not valid. A missing header reads as 0,
    // so it passes only with an empty body.
    answer.valid = answer.header("Content-Length").toLongLong() == answer.body.size();
    return answer;
}

// The host is the parent, so the log is deleted with it.
SignalLog::SignalLog(NativeHost *host) : QObject(host)
{
    connect(host, &NativeHost::extensionDetected, this,
            [this](const QString &id) { entries << QStringLiteral("extension:") + id; });
    connect(host, &NativeHost::showRequested, this, [this] { entries << QStringLiteral("show"); });
    connect(host, &NativeHost::clipRequested, this, [this](const QString &url) { entries << QStringLiteral("clip:") + url; });
    connect(host, &NativeHost::argumentsReceived, this,
            [this](const QStringList &args) { entries << QStringLiteral("args:") + args.join(QLatin1Char('|')); });
    connect(host, &NativeHost::urlIntercepted, this,
            [this](const QString &url, const QString &filename, qlonglong size, const QString &cookies,
                   const QString &headers, const QString &mediaType, const QString &audioUrl) {
                // Seven fields in fixed order; an empty one still leaves its bar, so later
                // positions do not shift.
                entries << QStringList{QStringLiteral("url:") + url, filename, QString::number(size), cookies, headers,
                                       mediaType, audioUrl}
                               .join(QLatin1Char('|'));
            });
}

void quietLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
}

QString bridgePath()
{
    return QStringLiteral(TOVARO_BRIDGE_PATH);
}

QString stubAppPath()
{
    return QStringLiteral(TOVARO_STUB_APP_PATH);
}

QString sourceDir()
{
    return qEnvironmentVariable("TOVARO_SOURCE_DIR");
}

bool waitForProcess(QProcess &process, int ms)
{
    // Also true at once for a process that was not started.
    return QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, ms);
}

} // namespace browsertest
