#pragma once
// The native-messaging bridge: a Chromium browser starts it for the host of the application's
// extension; it relays one length-prefixed JSON message from standard input to the local port
// (starting the application when nobody of this user listens) and the answer back to standard
// output. Needs only QtCore and QtNetwork and a QCoreApplication; writes no log lines.

#include <QString>

// Relays one message and returns 0. `application` is the program to start when nobody listens
// (empty: this executable itself, as when the application runs in bridge mode).
int runNativeHostBridge(int argc, char **argv, const QString &application = QString());

// The limits of one bridge message.
namespace bridge {
inline constexpr quint32 kMaxMessageBytes = 1048576;
inline constexpr int kStartAttempts = 60;
inline constexpr int kAttemptIntervalMs = 200;
// Removed from the environment of the application the bridge starts: a browser opened by a
// copy of the application may have inherited it, and the new one would wait for that process.
inline constexpr char kRestartVariable[] = "TOVARO_RESTART_PID";
} // namespace bridge
