#pragma once
// Who owns the other end of a loopback TCP connection. The local port is the program's one
// door to other processes, so both ends check the user behind the other one: a client asks
// for the owner of the listening socket it reached (listenerOwner), the server for the owner
// of the socket that connected to it (peerOwner). Both ask the kernel's socket table; the
// answer is a user id, or nothing when it is unknown (no match, several matches, the table
// unreadable, or a root owner while this process is not root: older kernels list a socket
// that has no file any more as owned by root).

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>

namespace platform {

// One end of a TCP connection. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is kept as the
// IPv4 address it maps, so both forms of one connection compare equal.
struct SocketEndpoint
{
    bool ipv6 = false;
    std::array<quint8, 16> address{}; // network byte order; IPv4 uses the first four bytes
    quint16 port = 0;

    // An IPv4 endpoint from an address in host byte order (0x7f000001 is 127.0.0.1).
    static SocketEndpoint ipv4(quint32 hostOrderAddress, quint16 port);
    // An endpoint from 16 bytes of an IPv6 address; a mapped IPv4 address becomes IPv4.
    static SocketEndpoint fromIpv6(const quint8 *bytes, quint16 port);

    bool operator==(const SocketEndpoint &other) const = default;
};

// The local and the remote end of a connected socket descriptor. False when either cannot be
// read (not a socket, not connected, not IPv4 or IPv6).
bool socketEndpoints(qintptr descriptor, SocketEndpoint *local, SocketEndpoint *remote);

// The owner of the listening socket that a connection to 127.0.0.1 at `port` reaches: a
// listener on 127.0.0.1 or 0.0.0.0, or on ::ffff:127.0.0.1 or :: (unless it is IPv6-only).
std::optional<quint32> listenerOwner(quint16 port);

// The owner of the socket at the other end of an accepted connection, found by the exact
// address pair in the established state: `local` is this side's end, `remote` the peer's.
std::optional<quint32> peerOwner(const SocketEndpoint &local, const SocketEndpoint &remote);

// The effective user id of this process.
quint32 currentUserId();

// ---- For tests ------------------------------------------------------------------------
namespace socketowner_detail {

enum class Source {
    Automatic, // the kernel's socket diagnostics, else the /proc tables
    SockDiag,  // only the socket diagnostics (nothing when they cannot be used)
    ProcNet,   // only /proc/net/tcp and /proc/net/tcp6
};
// Chooses where the owner functions look. Process-wide; meant for tests.
void setSource(Source source);
// Whether the kernel answers socket-diagnostic requests here.
bool sockDiagAvailable();

// The raw answers of the /proc tables, from their text: the uid of the one matching line, or
// nothing for no match or several. No root rule is applied here.
std::optional<quint32> listenerOwnerInProcTables(const QByteArray &tcp, const QByteArray &tcp6, quint16 port);
std::optional<quint32> peerOwnerInProcTables(const QByteArray &tcp, const QByteArray &tcp6,
                                             const SocketEndpoint &local, const SocketEndpoint &remote);

} // namespace socketowner_detail

} // namespace platform
