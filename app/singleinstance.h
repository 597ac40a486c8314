#pragma once
// One full instance per user and data folder. The first process takes the lock file in the
// private folder and keeps it for its whole run, and listens on the hand-off channel beside it:
// a local socket in that folder (mode 0700), so the lock and the channel always name the same
// instance and no other user can reach it, whoever holds the loopback port of the browsers. A
// later process hands its command line to the running instance through that channel and exits.
// A restarted process (its predecessor's id in "TOVARO_RESTART_PID") skips the hand-off and
// waits for the predecessor to end first.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QLocalServer;
class QLocalSocket;

namespace intercept {
class ConnectionReader;
}

namespace tovaro {

// The environment variable through which restartApp passes its own process id.
extern const char RestartPidVariable[];

// The line a second instance sends: {"cmd":"show"} without arguments, otherwise
// {"cmd":"args","args":[...]} with every argument after the program name, then a newline.
QByteArray handOffLine(const QStringList &argumentsAfterProgram);

enum class HandOffResult {
    Answered,   // the reply held "ok" in double quotes
    Unanswered, // the running instance has the line in its socket but did not answer in time:
                // it takes the line when it answers, later
    NotReached  // no attempt left the line with a listener that kept it
};

// Up to `attempts` tries to deliver `line` to the instance listening on the hand-off channel
// at `channelPath`, 200 ms apart, all of them within about a second per attempt. An attempt
// that sent the line waits for the answer on its connection until that time is up (at least
// 400 ms); a connection that ends, or an answer without the quoted ok, leads to the next
// attempt. A line still unanswered when the time is up is not sent again: the instance would
// take it twice once it answers.
HandOffResult sendHandOff(const QString &channelPath, const QByteArray &line, int attempts = 25);

// Reads and removes the restart variable: the predecessor's process id, or 0.
qint64 takeRestartPid();

// Blocks while `pid` runs this program (a process id since reused by another program is not
// waited for). No time limit.
void waitForProcessEnd(qint64 pid);

enum class InstanceRole {
    Primary,   // this process holds the lock
    HandedOff, // a running instance took the arguments; exit with 0
    Refused    // the lock stayed taken; exit with 1 (the reason is on standard error, logged and,
               // outside the headless test mode, in a message box)
};

struct InstanceOptions {
    QStringList argumentsAfterProgram;
    qint64 restartPid = 0;
    int handOffAttempts = 25;
    // How long to wait for the lock once the hand-off reached nobody (or the predecessor ended).
    int lockWaitMs = 15000;
};

// Takes the single-instance lock, or hands off, or gives up (see InstanceRole).
InstanceRole claimInstance(const InstanceOptions &options);

// The running instance's end of the hand-off channel. Each batch of lines a second start sends
// ({"cmd":"show"} or {"cmd":"args","args":[...]}, the line form of the loopback port) is
// answered {"ok":true} and then announced; other lines are answered and left alone.
class InstanceChannel : public QObject
{
    Q_OBJECT
public:
    explicit InstanceChannel(QObject *parent = nullptr);

    // Listens at `path`. Only the holder of the instance lock calls it, so a socket file found
    // there is one that an ended instance left behind and is removed first. False (logged) when
    // it cannot listen; second starts then cannot hand anything over.
    bool listen(const QString &path);
    // From now on connections are read and answered, those that waited meanwhile first. Until
    // then a second start waits for its answer.
    void serve();

signals:
    void showRequested();
    void argumentsReceived(const QStringList &args);

private:
    void takeConnections();
    void read(QLocalSocket *socket, intercept::ConnectionReader &reader);

    QLocalServer *m_server = nullptr;
    bool m_serving = false;
};

} // namespace tovaro
