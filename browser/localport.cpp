#include "localport.h"

#include "socketowner.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace localport {

quint16 interceptPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue(kPortOverrideVariable, &ok);
    if (ok && port > 0 && port <= 65535)
        return quint16(port);
    return kDefaultPort;
}

ConnectResult connectToOwnListener(QTcpSocket &socket, quint16 port, int timeoutMs)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs)) {
        socket.abort();
        return ConnectResult::NotListening;
    }
    // The listening socket's owner, not the connection's server end: until the server accepts,
    // some kernels list that end as root.
    const auto owner = platform::listenerOwner(port);
    if (!owner || *owner != platform::currentUserId()) {
        socket.abort();
        return ConnectResult::ForeignListener;
    }
    return ConnectResult::Connected;
}

} // namespace localport
