#pragma once
// Helpers of the browser tests: a raw loopback client that runs in the test's own event loop,
// a record of everything a NativeHost emits, HTTP answers taken apart, and paths of the
// executables under test.

#include "testutil.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

class NativeHost;
class QProcess;

namespace browsertest {

// A client socket whose bytes and close are collected while the test waits.
class RawClient : public QObject
{
    Q_OBJECT

public:
    explicit RawClient(quint16 port, QObject *parent = nullptr);
    bool waitConnected(int ms = testutil::kEventTimeoutMs);
    void send(const QByteArray &bytes);
    // Waits until the server has closed the connection.
    bool waitClosed(int ms = testutil::kEventTimeoutMs);
    // Waits until at least `count` bytes (or a newline-terminated line count) arrived.
    bool waitForBytes(qsizetype count, int ms = testutil::kEventTimeoutMs);
    bool waitForLines(int lines, int ms = testutil::kEventTimeoutMs);

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

// One HTTP exchange on a fresh connection: sends `request`, waits for the close, returns
// everything received (empty when the server closed without an answer).
QByteArray httpExchange(quint16 port, const QByteArray &request, bool *closed = nullptr);

struct HttpAnswer
{
    bool valid = false;
    int status = 0;
    QList<QByteArray> headerLines;
    QByteArray body;
    QByteArray header(const QByteArray &name) const; // the value of the first such line
};
HttpAnswer parseAnswer(const QByteArray &bytes);

// Everything a NativeHost emits, as text, in order.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(NativeHost *host);
    QStringList entries;
};

// Debug and info lines of the code under test are left out of the test output.
void quietLogs();

QString bridgePath();
QString stubAppPath();
QString sourceDir();
// Waits (processing events) until the process ends; false on time-out.
bool waitForProcess(QProcess &process, int ms = testutil::kEventTimeoutMs);

} // namespace browsertest
