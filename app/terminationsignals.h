#pragma once
// SIGTERM and SIGINT. The first one becomes a clean quit on the GUI thread (the handler only
// writes a byte into a pipe that a socket notifier watches), so the quit hook, the database
// close and its backup run: on Linux SIGTERM is how a session ends at log-out. A second one,
// while that quit is under way, removes "session.lock" and ends the process with the signal's
// default action.

#include <QString>

#include <functional>

class QObject;

namespace tovaro::termination {

// Copies the path of the file the second signal removes (at most 2047 bytes of its local
// encoding) into a buffer the handler reads; an empty path removes nothing.
void setSessionLockPath(const QString &path);

// Installs the handlers. `onFirstSignal` runs on the calling (GUI) thread from the event loop,
// with `context` as the notifier's parent. Without a pipe, the first signal is handled like
// the second.
void install(QObject *context, std::function<void()> onFirstSignal);

} // namespace tovaro::termination
