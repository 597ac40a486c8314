#pragma once
// One full instance per user and data folder. The first process takes the lock file in the
// private folder and keeps it for its whole run; a later one hands its command line to the
// running instance over the loopback port and exits. A restarted process (its predecessor's
// id in "TOVARO_RESTART_PID") skips the hand-off and waits for the predecessor to end first.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tovaro {

// The environment variable through which restartApp passes its own process id.
extern const char RestartPidVariable[];

// The line a second instance sends: {"cmd":"show"} without arguments, otherwise
// {"cmd":"args","args":[...]} with every argument after the program name, then a newline.
QByteArray handOffLine(const QStringList &argumentsAfterProgram);

// Up to `attempts` tries to deliver `line` to the instance listening on 127.0.0.1:`port`,
// 200 ms apart. An attempt that sent the line waits for the answer on its connection until
// about a second per attempt has passed since the first (at least 400 ms); a connection that
// ends, or an answer without the quoted ok, leads to the next attempt. A listener that
// another user owns (or whose owner is unknown) gets nothing. True when the reply holds "ok"
// in double quotes.
bool sendHandOff(quint16 port, const QByteArray &line, int attempts = 25);

// Reads and removes the restart variable: the predecessor's process id, or 0.
qint64 takeRestartPid();

// Blocks while `pid` runs this program (a process id since reused by another program is not
// waited for). No time limit.
void waitForProcessEnd(qint64 pid);

enum class InstanceRole {
    Primary,   // this process holds the lock
    HandedOff, // a running instance took the arguments; exit with 0
    Refused    // the lock stayed taken; exit with 1 (the reason is on standard error and logged)
};

struct InstanceOptions {
    QStringList argumentsAfterProgram;
    quint16 port = 17832;
    qint64 restartPid = 0;
    int handOffAttempts = 25;
    // How long to wait for the lock once the hand-off failed (or the predecessor ended).
    int lockWaitMs = 15000;
};

// Takes the single-instance lock, or hands off, or gives up (see InstanceRole).
InstanceRole claimInstance(const InstanceOptions &options);

} // namespace tovaro
