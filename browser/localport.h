#pragma once
// The client side of the local port, for the native-messaging bridge: which port, and a
// connection that only reaches a listener of this user (the messages carry cookies).

#include <QtGlobal>

class QTcpSocket;

namespace localport {

inline constexpr quint16 kDefaultPort = 17832;
inline constexpr char kPortOverrideVariable[] = "TOVARO_INTERCEPT_PORT";

// 17832, or the port in TOVARO_INTERCEPT_PORT when it holds one (1 to 65535; for tests).
quint16 interceptPort();

enum class ConnectResult {
    Connected,       // connected to a listener this user owns
    NotListening,    // nothing answered within the time
    ForeignListener, // a listener of another user, or of an owner the kernel cannot name
};

// Connects `socket` to 127.0.0.1:`port`, waiting up to `timeoutMs`, then checks the owner of
// the listening socket before anything is written. Anything but Connected leaves the socket
// aborted; callers treat ForeignListener like a port nobody listens on.
ConnectResult connectToOwnListener(QTcpSocket &socket, quint16 port, int timeoutMs);

} // namespace localport
