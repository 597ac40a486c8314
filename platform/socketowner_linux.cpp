#include "socketowner.h"

#include <QList>
#include <QSet>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Kernel TCP states as the socket table lists them.
constexpr int kStateEstablished = TCP_ESTABLISHED; // 1
constexpr int kStateListen = TCP_LISTEN;           // 10

std::atomic<int> g_source{int(socketowner_detail::Source::Automatic)};

bool isLoopback127(const SocketEndpoint &e)
{
    return !e.ipv6 && e.address[0] == 127 && e.address[1] == 0 && e.address[2] == 0 && e.address[3] == 1;
}

bool isAnyV4(const SocketEndpoint &e)
{
    return !e.ipv6 && e.address[0] == 0 && e.address[1] == 0 && e.address[2] == 0 && e.address[3] == 0;
}

bool isAnyV6(const SocketEndpoint &e)
{
    if (!e.ipv6)
        return false;
    for (quint8 b : e.address)
        if (b != 0)
            return false;
    return true;
}

// Whether a listener bound to `bound` takes connections to 127.0.0.1 (IPv6-only sockets bound
// to :: do not; `v6only` is unknown in the /proc tables and counts as not set there).
bool listenerReaches127(const SocketEndpoint &bound, bool v6only)
{
    if (isLoopback127(bound) || isAnyV4(bound))
        return true; // IPv4, or an IPv6 socket bound to a mapped address
    return isAnyV6(bound) && !v6only;
}

std::optional<quint32> applyRootRule(std::optional<quint32> uid)
{
    // Older kernels list a socket without a file as owned by root; while we are not root,
    // root cannot be told apart from that and counts as unknown.
    if (uid && *uid == 0 && ::geteuid() != 0)
        return std::nullopt;
    return uid;
}

// ---- /proc/net/tcp and tcp6 ---------------------------------------------------------------

struct ProcLine
{
    SocketEndpoint local;
    SocketEndpoint remote;
    int state = -1;
    quint32 uid = 0;
    quint64 inode = 0;
};

bool parseHex(QByteArrayView text, quint32 *out)
{
    if (text.isEmpty() || text.size() > 8)
        return false;
    quint32 value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = (value << 4) | quint32(digit);
    }
    *out = value;
    return true;
}

// "0100007F:4598" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints each 32-bit
// word of the address as the number its bytes form in this machine's order.
bool parseProcEndpoint(QByteArrayView text, bool ipv6, SocketEndpoint *out)
{
    const qsizetype colon = text.indexOf(':');
    const qsizetype addressDigits = ipv6 ? 32 : 8;
    if (colon != addressDigits || text.size() - colon - 1 != 4)
        return false;
    quint32 port = 0;
    if (!parseHex(text.sliced(colon + 1), &port))
        return false;
    quint8 bytes[16] = {};
    for (qsizetype word = 0; word < addressDigits / 8; ++word) {
        quint32 value = 0;
        if (!parseHex(text.sliced(word * 8, 8), &value))
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (ipv6) {
        *out = SocketEndpoint::fromIpv6(bytes, quint16(port));
    } else {
        SocketEndpoint e;
        std::memcpy(e.address.data(), bytes, 4);
        e.port = quint16(port);
        *out = e;
    }
    return true;
}

QList<ProcLine> parseProcTable(const QByteArray &text, bool ipv6)
{
    QList<ProcLine> lines;
    qsizetype start = text.indexOf('\n'); // the first line is the column heading
    while (start >= 0 && start < text.size()) {
        qsizetype end = text.indexOf('\n', start + 1);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(start + 1, end - start - 1);
        start = end;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8)
            continue;
        ProcLine entry;
        quint32 state = 0;
        bool uidOk = false;
        const quint32 uid = fields.at(7).toUInt(&uidOk);
        if (!parseProcEndpoint(fields.at(1), ipv6, &entry.local) || !parseProcEndpoint(fields.at(2), ipv6, &entry.remote)
            || !parseHex(fields.at(3), &state) || !uidOk)
            continue;
        entry.state = int(state);
        entry.uid = uid;
        entry.inode = fields.size() > 9 ? fields.at(9).toULongLong() : 0;
        lines.append(entry);
    }
    return lines;
}

QByteArray readProcFile(const char *path)
{
    QByteArray text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    return text;
}

// The owner of the one socket of both tables that `matches`; unknown when none or several do.
// A line repeated by a read that raced a change counts once.
template<typename Match>
std::optional<quint32> onlyOwnerInProcTables(const QByteArray &tcp, const QByteArray &tcp6, Match matches)
{
    QSet<quint64> seen;
    int found = 0;
    quint32 uid = 0;
    for (bool ipv6 : {false, true}) {
        for (const ProcLine &line : parseProcTable(ipv6 ? tcp6 : tcp, ipv6)) {
            if (!matches(line))
                continue;
            if (line.inode != 0) {
                if (seen.contains(line.inode))
                    continue;
                seen.insert(line.inode);
            }
            ++found;
            uid = line.uid;
        }
    }
    if (found != 1)
        return std::nullopt;
    return uid;
}

// The tables are read in pieces, not as one snapshot: while other sockets come and go a line
// can be skipped or repeated, so an unknown answer is asked again a few times.
template<typename Lookup>
std::optional<quint32> askProcTables(Lookup lookup)
{
    std::optional<quint32> uid;
    for (int attempt = 0; attempt < 3 && !uid; ++attempt)
        uid = lookup(readProcFile("/proc/net/tcp"), readProcFile("/proc/net/tcp6"));
    return uid;
}

// ---- Socket diagnostics over netlink ------------------------------------------------------

// One netlink socket per thread, opened at first use and kept: an accepted connection costs
// one request and its answer, not a socket of its own.
class DiagSocket
{
public:
    static DiagSocket &forThisThread()
    {
        thread_local DiagSocket socket;
        return socket;
    }
    ~DiagSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DiagSocket(const DiagSocket &) = delete;
    DiagSocket &operator=(const DiagSocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    bool send(const inet_diag_req_v2 &request, bool dump)
    {
        struct
        {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
        message.header.nlmsg_seq = ++m_seq;
        message.request = request;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        for (;;) {
            const ssize_t sent = ::sendto(m_fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                                          sizeof kernel);
            if (sent < 0 && errno == EINTR)
                continue;
            return sent == ssize_t(sizeof message);
        }
    }

    // Reads answers to the last request, calling `onMessage` for each socket listed, until the
    // kernel says it is done. Returns 0 when done, the positive errno the kernel answered with,
    // or -1 when the answer could not be read.
    template<typename F>
    int receive(F onMessage)
    {
        alignas(nlmsghdr) char buffer[32768];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            int length = int(n);
            for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
                 header = NLMSG_NEXT(header, length)) {
                if (header->nlmsg_seq != m_seq)
                    continue;
                if (header->nlmsg_type == NLMSG_DONE)
                    return 0;
                if (header->nlmsg_type == NLMSG_ERROR) {
                    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                        return -1;
                    const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
                    return error->error == 0 ? 0 : -error->error;
                }
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY
                    || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                onMessage(header);
                if (!(header->nlmsg_flags & NLM_F_MULTI))
                    return 0; // the single answer of an exact lookup
            }
        }
    }

private:
    DiagSocket() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

    int m_fd;
    quint32 m_seq = 0;
};

SocketEndpoint endpointFromDiag(int family, const __be32 *words, __be16 port)
{
    const quint16 hostPort = ntohs(port);
    if (family == AF_INET6)
        return SocketEndpoint::fromIpv6(reinterpret_cast<const quint8 *>(words), hostPort);
    SocketEndpoint e;
    std::memcpy(e.address.data(), words, 4);
    e.port = hostPort;
    return e;
}

bool v6onlyAttribute(const nlmsghdr *header)
{
    const auto *message = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
    int length = int(header->nlmsg_len) - int(NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (auto *attribute = reinterpret_cast<const rtattr *>(message + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
            return *static_cast<const quint8 *>(RTA_DATA(attribute)) != 0;
    }
    return false;
}

bool probeSockDiag()
{
    DiagSocket &socket = DiagSocket::forThisThread();
    if (!socket.isOpen())
        return false;
    // A dump that asks for no state lists nothing, but fails where the kernel cannot answer.
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 0;
    return socket.send(request, true) && socket.receive([](const nlmsghdr *) {}) == 0;
}

// nullopt in `available` means the diagnostics could not be asked.
struct DiagAnswer
{
    bool available = false;
    std::optional<quint32> uid;
};

DiagAnswer listenerOwnerByDiag(quint16 port)
{
    DiagAnswer answer;
    DiagSocket &socket = DiagSocket::forThisThread();
    if (!socket.isOpen())
        return answer;
    int matches = 0;
    quint32 uid = 0;
    for (int family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = quint8(family);
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1u << kStateListen;
        if (!socket.send(request, true))
            return answer;
        const int result = socket.receive([&](const nlmsghdr *header) {
            const auto *message = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            if (message->idiag_state != kStateListen)
                return;
            const SocketEndpoint bound = endpointFromDiag(message->idiag_family, message->id.idiag_src,
                                                          message->id.idiag_sport);
            if (bound.port != port)
                return;
            const bool v6only = message->idiag_family == AF_INET6 && v6onlyAttribute(header);
            if (!listenerReaches127(bound, v6only))
                return;
            ++matches;
            uid = message->idiag_uid;
        });
        if (result != 0)
            return answer;
    }
    answer.available = true;
    if (matches == 1)
        answer.uid = uid;
    return answer;
}

void fillDiagAddress(__be32 *words, const SocketEndpoint &e)
{
    std::memcpy(words, e.address.data(), e.ipv6 ? 16 : 4);
}

DiagAnswer peerOwnerByDiag(const SocketEndpoint &local, const SocketEndpoint &remote)
{
    DiagAnswer answer;
    if (local.ipv6 != remote.ipv6)
        return {true, std::nullopt}; // no TCP connection joins an IPv4 and an IPv6 end
    DiagSocket &socket = DiagSocket::forThisThread();
    if (!socket.isOpen())
        return answer;
    // The peer's socket has the remote end as its source and our end as its destination.
    inet_diag_req_v2 request{};
    request.sdiag_family = quint8(remote.ipv6 ? AF_INET6 : AF_INET);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1u << kStateEstablished;
    request.id.idiag_sport = htons(remote.port);
    request.id.idiag_dport = htons(local.port);
    fillDiagAddress(request.id.idiag_src, remote);
    fillDiagAddress(request.id.idiag_dst, local);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!socket.send(request, false))
        return answer;
    int matches = 0;
    quint32 uid = 0;
    const int result = socket.receive([&](const nlmsghdr *header) {
        const auto *message = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
        const SocketEndpoint source = endpointFromDiag(message->idiag_family, message->id.idiag_src,
                                                       message->id.idiag_sport);
        const SocketEndpoint destination = endpointFromDiag(message->idiag_family, message->id.idiag_dst,
                                                            message->id.idiag_dport);
        // The exact lookup may hand back a time-wait entry or a listener; only the
        // established socket with exactly this pair counts.
        if (message->idiag_state != kStateEstablished || !(source == remote) || !(destination == local))
            return;
        ++matches;
        uid = message->idiag_uid;
    });
    if (result != 0 && result != ENOENT)
        return answer;
    answer.available = true;
    if (matches == 1)
        answer.uid = uid;
    return answer;
}

bool useDiag()
{
    const auto source = socketowner_detail::Source(g_source.load());
    if (source == socketowner_detail::Source::ProcNet)
        return false;
    if (source == socketowner_detail::Source::SockDiag)
        return true;
    return socketowner_detail::sockDiagAvailable();
}

bool useProc()
{
    return socketowner_detail::Source(g_source.load()) != socketowner_detail::Source::SockDiag;
}

} // namespace

SocketEndpoint SocketEndpoint::ipv4(quint32 hostOrderAddress, quint16 port)
{
    SocketEndpoint e;
    const quint32 network = htonl(hostOrderAddress);
    std::memcpy(e.address.data(), &network, 4);
    e.port = port;
    return e;
}

SocketEndpoint SocketEndpoint::fromIpv6(const quint8 *bytes, quint16 port)
{
    static const quint8 mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    SocketEndpoint e;
    e.port = port;
    if (std::memcmp(bytes, mappedPrefix, sizeof mappedPrefix) == 0) {
        std::memcpy(e.address.data(), bytes + 12, 4);
    } else {
        e.ipv6 = true;
        std::memcpy(e.address.data(), bytes, 16);
    }
    return e;
}

bool socketEndpoints(qintptr descriptor, SocketEndpoint *local, SocketEndpoint *remote)
{
    auto convert = [](const sockaddr_storage &storage, SocketEndpoint *out) {
        if (storage.ss_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
            *out = SocketEndpoint::ipv4(ntohl(in->sin_addr.s_addr), ntohs(in->sin_port));
            return true;
        }
        if (storage.ss_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
            *out = SocketEndpoint::fromIpv6(in6->sin6_addr.s6_addr, ntohs(in6->sin6_port));
            return true;
        }
        return false;
    };
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    const int fd = int(descriptor);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&ours), &oursLength) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &theirsLength) != 0)
        return false;
    SocketEndpoint l;
    SocketEndpoint r;
    if (!convert(ours, &l) || !convert(theirs, &r))
        return false;
    if (local)
        *local = l;
    if (remote)
        *remote = r;
    return true;
}

std::optional<quint32> listenerOwner(quint16 port)
{
    if (useDiag()) {
        const DiagAnswer answer = listenerOwnerByDiag(port);
        if (answer.available)
            return applyRootRule(answer.uid);
    }
    if (!useProc())
        return std::nullopt;
    return applyRootRule(askProcTables([port](const QByteArray &tcp, const QByteArray &tcp6) {
        return socketowner_detail::listenerOwnerInProcTables(tcp, tcp6, port);
    }));
}

std::optional<quint32> peerOwner(const SocketEndpoint &local, const SocketEndpoint &remote)
{
    if (useDiag()) {
        const DiagAnswer answer = peerOwnerByDiag(local, remote);
        if (answer.available)
            return applyRootRule(answer.uid);
    }
    if (!useProc())
        return std::nullopt;
    return applyRootRule(askProcTables([&](const QByteArray &tcp, const QByteArray &tcp6) {
        return socketowner_detail::peerOwnerInProcTables(tcp, tcp6, local, remote);
    }));
}

quint32 currentUserId()
{
    return quint32(::geteuid());
}

namespace socketowner_detail {

void setSource(Source source)
{
    g_source.store(int(source));
}

bool sockDiagAvailable()
{
    // Asked once; the answer does not change while the process runs.
    static const bool available = probeSockDiag();
    return available;
}

std::optional<quint32> listenerOwnerInProcTables(const QByteArray &tcp, const QByteArray &tcp6, quint16 port)
{
    return onlyOwnerInProcTables(tcp, tcp6, [port](const ProcLine &line) {
        return line.state == kStateListen && line.local.port == port && listenerReaches127(line.local, false);
    });
}

std::optional<quint32> peerOwnerInProcTables(const QByteArray &tcp, const QByteArray &tcp6,
                                             const SocketEndpoint &local, const SocketEndpoint &remote)
{
    return onlyOwnerInProcTables(tcp, tcp6, [&](const ProcLine &line) {
        return line.state == kStateEstablished && line.local == remote && line.remote == local;
    });
}

} // namespace socketowner_detail

} // namespace platform
