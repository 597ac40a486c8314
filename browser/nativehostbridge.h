#pragma once
// The native-messaging bridge: a Chromium browser starts it for the host of the application's
// extension; it relays one length-prefixed JSON message from standard input to the local port
// (starting the application when nobody of this user listens) and the answer back to standard
// output. The browser hears success only when the application acknowledged the message: the
// bridge sends it again on a new connection while none came, for up to 30 s, and otherwise
// answers that the application did not answer. A message that is not a JSON object is
// answered with an error by the bridge itself, which then neither contacts nor starts the
// application. Needs only QtCore and QtNetwork and a QCoreApplication; writes no log lines.

#include <QString>

// Relays one message and returns 0. `application` is the program to start when nobody listens
// (empty: this executable itself, as when the application runs in bridge mode).
int runNativeHostBridge(int argc, char **argv, const QString &application = QString());

// The limits of one bridge message.
namespace bridge {
inline constexpr quint32 kMaxMessageBytes = 1048576;
// How long the application has to acknowledge the message, from the bridge's first attempt.
inline constexpr int kAnswerWaitMs = 30000;
// Tests only: another wait in milliseconds (1 to 600000).
inline constexpr char kAnswerWaitVariable[] = "TOVARO_BRIDGE_WAIT_MS";
inline constexpr int kFirstConnectWaitMs = 1000;
inline constexpr int kConnectWaitMs = 200;
inline constexpr int kAttemptIntervalMs = 200;
// The answer to the browser when no acknowledgement came in time.
inline constexpr char kNoAnswerReply[] = R"({"status":"error","error":"Tovaro did not answer"})";
// The answer to a message that is not a JSON object.
inline constexpr char kNotAnObjectReply[] = R"({"status":"error","error":"the message is not a JSON object"})";
// Removed from the environment of the application the bridge starts: a browser opened by a
// copy of the application may have inherited it, and the new one would wait for that process.
inline constexpr char kRestartVariable[] = "TOVARO_RESTART_PID";
} // namespace bridge
