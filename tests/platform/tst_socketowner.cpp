// Owners of loopback sockets, asked of the kernel's socket diagnostics and of the /proc tables:
// listeners on every address a connection to 127.0.0.1 can reach, accepted connections by
// their exact pair, and the answers that must stay unknown.

#include "socketowner.h"
#include "testutil.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::SocketEndpoint;
using Source = platform::socketowner_detail::Source;
// Opens real loopback sockets in the test process and asks who owns them, so the right answer is
// the current user's id; table text written by hand covers other ids and states. Most of the
// socket tests run once for each lookup route, chosen with setSource(), and cleanup() puts the
// automatic choice back afterwards. Listener tests go from a RawListener's port to
// listenerOwner(). Connection tests take both ends from the accepted descriptor with
// socketEndpoints() and pass them to peerOwner(), which must name the owner of the client's
// socket.
Q_DECLARE_METATYPE(Source)

namespace {

// A listening socket made with the system calls, for the options QTcpServer does not offer.
class RawListener
{
public:
    // With port 0 the kernel picks a free port, which port() then reports. A failure on the way is
    // not thrown or logged: it leaves ok() false, and the tests check that before they use the
    // port.
    RawListener(const QHostAddress &address, quint16 port, bool reusePort, bool v6only = false)
    {
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Must be set before bind() and on both sockets that are to share a port; otherwise the
        // second bind() fails with the address in use.
        if (reusePort)
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        if (v6 && v6only)
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // Large enough for either family. The zeroes also serve as the flow and scope fields of
        // the IPv6 form, which are not filled in below.
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            // Copied as it is, because the sixteen bytes are already in network order. The IPv4
            // address below comes as a host-order number and needs htonl().
            memcpy(in6->sin6_addr.s6_addr, bytes.c, 16);
            length = sizeof *in6;
        } else {
            auto *in = reinterpret_cast<sockaddr_in *>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in;
        }
        // The chain stops at the first failure, so bind() is not tried on a descriptor of -1 and
        // listen() is not tried on an unbound socket.
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&storage), length) == 0 && ::listen(m_fd, 8) == 0;
        if (m_ok) {
            // Asks the kernel for the bound address, because the port passed in may have been 0.
            sockaddr_storage bound{};
            socklen_t boundLength = sizeof bound;
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
            m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                              : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
        }
    }
    // Closes the descriptor also when bind() or listen() failed, as m_fd is set before either is
    // tried. Until then the port stays taken, so a listener must live as long as the lookups that
    // ask about it.
    ~RawListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    bool m_ok = false;
    quint16 m_port = 0;
};

} // namespace

class TestSocketOwner : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void listenerOnEachAddress_data();
    void listenerOnEachAddress();
    void ipv6OnlyListener();
    void twoListenersAreUnknown_data();
    void twoListenersAreUnknown();
    void acceptedConnection_data();
    void acceptedConnection();
    void closedConnectionIsUnknown_data();
    void closedConnectionIsUnknown();
    void procTables();
    void endpointsOfDescriptor();
};

// Qt Test runs this after every data row, failed and skipped ones included, so a route forced by
// one row does not leak into the next.
void TestSocketOwner::cleanup()
{
    platform::socketowner_detail::setSource(Source::Automatic);
}

// For the tests that vary nothing but the route; the others add the source column themselves
// beside their own.
static void addSources()
{
    QTest::addColumn<Source>("source");
    QTest::newRow("sock_diag") << Source::SockDiag;
    QTest::newRow("proc") << Source::ProcNet;
}

// Gives back a bool instead of skipping here, because QSKIP returns from the function it stands in
// and would leave the calling test running. The /proc route is not skipped.
static bool skipWithoutDiag(Source source)
{
    return source == Source::SockDiag && !platform::socketowner_detail::sockDiagAvailable();
}

void TestSocketOwner::listenerOnEachAddress_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("reaches");
    const struct
    {
        const char *address;
        bool reaches;
    } cases[] = {
        {"127.0.0.1", true}, {"0.0.0.0", true}, {"::", true}, {"::ffff:127.0.0.1", true},
        {"::1", false},      {"127.0.0.2", false},
    };
    for (Source source : {Source::SockDiag, Source::ProcNet}) {
        for (const auto &c : cases) {
            QTest::addRow("%s %s", source == Source::SockDiag ? "sock_diag" : "proc", c.address)
                << source << QString::fromLatin1(c.address) << c.reaches;
        }
    }
}

void TestSocketOwner::listenerOnEachAddress()
{
    QFETCH(Source, source);
    QFETCH(QString, address);
    QFETCH(bool, reaches);
    if (skipWithoutDiag(source))
        QSKIP("socket diagnostics are not available here");
    platform::socketowner_detail::setSource(source);
    // A fresh port for each row, held open until the function ends and thus during the lookup.
    RawListener listener(QHostAddress(address), 0, false);
    QVERIFY(listener.ok());
    const auto owner = platform::listenerOwner(listener.port());
    if (reaches) {
        QVERIFY(owner.has_value());
        QCOMPARE(*owner, platform::currentUserId());
    } else {
        // The socket belongs to the same user as in the other rows, yet the answer must be empty:
        // a listener the connection cannot reach says nothing about who would answer it.
        QVERIFY(!owner.has_value());
    }
}

void TestSocketOwner::ipv6OnlyListener()
{
    RawListener listener(QHostAddress(QStringLiteral("::")), 0, false, true);
    QVERIFY(listener.ok());
    // The diagnostics know the option and leave the socket out; the /proc tables cannot tell
    // and count it.
    if (platform::socketowner_detail::sockDiagAvailable()) {
        platform::socketowner_detail::setSource(Source::SockDiag);
        QVERIFY(!platform::listenerOwner(listener.port()).has_value());
    }
    platform::socketowner_detail::setSource(Source::ProcNet);
    QCOMPARE(platform::listenerOwner(listener.port()), std::optional<quint32>(platform::currentUserId()));
}

void TestSocketOwner::twoListenersAreUnknown_data()
{
    addSources();
}

void TestSocketOwner::twoListenersAreUnknown()
{
    QFETCH(Source, source);
    if (skipWithoutDiag(source))
        QSKIP("socket diagnostics are not available here");
    platform::socketowner_detail::setSource(source);
    RawListener first(QHostAddress::LocalHost, 0, true);
    QVERIFY(first.ok());
    // Takes the port the kernel gave the first listener, so two sockets now listen on the same
    // address and port.
    RawListener second(QHostAddress::LocalHost, first.port(), true);
    QVERIFY(second.ok());
    // Both listeners belong to the same user and the answer is still empty: it is their number
    // that makes it unknown, not a difference between owners.
    QVERIFY(!platform::listenerOwner(first.port()).has_value());
    QVERIFY(!platform::listenerOwner(0).has_value());
}

// The second target makes the client use an IPv6 socket while the server's end is IPv4, so the two
// ends of one connection are listed under different families.
void TestSocketOwner::acceptedConnection_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<QString>("clientTarget");
    for (Source source : {Source::SockDiag, Source::ProcNet}) {
        const char *name = source == Source::SockDiag ? "sock_diag" : "proc";
        QTest::addRow("%s ipv4 client", name) << source << QStringLiteral("127.0.0.1");
        QTest::addRow("%s ipv6 socket, mapped address", name) << source << QStringLiteral("::ffff:127.0.0.1");
    }
}

void TestSocketOwner::acceptedConnection()
{
    QFETCH(Source, source);
    QFETCH(QString, clientTarget);
    if (skipWithoutDiag(source))
        QSKIP("socket diagnostics are not available here");
    platform::socketowner_detail::setSource(source);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress(clientTarget), server.serverPort());
    QVERIFY(client.waitForConnected(testutil::kEventTimeoutMs));
    // The kernel completes the connection on its own, so the client can be connected before the
    // server accepts. Both waits work without the event loop.
    QVERIFY(server.waitForNewConnection(testutil::kEventTimeoutMs));
    QTcpSocket *accepted = server.nextPendingConnection();
    QVERIFY(accepted);

    SocketEndpoint local;
    SocketEndpoint remote;
    // Seen from the accepted socket, local is the server's end and remote the client's.
    // peerOwner() takes them in this order and looks for the socket at the other end.
    QVERIFY(platform::socketEndpoints(accepted->socketDescriptor(), &local, &remote));
    QCOMPARE(local.port, server.serverPort());
    QVERIFY(!remote.ipv6); // a mapped client address reads as IPv4

    const auto owner = platform::peerOwner(local, remote);
    QVERIFY(owner.has_value());
    QCOMPARE(*owner, platform::currentUserId());

    // The pair must match exactly.
    SocketEndpoint otherPort = remote;
    // For port 65535 the cast wraps to 0, which is still a different port.
    otherPort.port = quint16(remote.port + 1);
    QVERIFY(!platform::peerOwner(local, otherPort).has_value());
    SocketEndpoint otherAddress = SocketEndpoint::ipv4(0x7f000002, remote.port);
    QVERIFY(!platform::peerOwner(local, otherAddress).has_value());
}

void TestSocketOwner::closedConnectionIsUnknown_data()
{
    addSources();
}

void TestSocketOwner::closedConnectionIsUnknown()
{
    QFETCH(Source, source);
    if (skipWithoutDiag(source))
        QSKIP("socket diagnostics are not available here");
    platform::socketowner_detail::setSource(source);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(testutil::kEventTimeoutMs));
    QVERIFY(server.waitForNewConnection(testutil::kEventTimeoutMs));
    QTcpSocket *accepted = server.nextPendingConnection();
    SocketEndpoint local;
    SocketEndpoint remote;
    // Taken while the connection is open, because the descriptor can no longer be asked once the
    // accepted socket has closed.
    QVERIFY(platform::socketEndpoints(accepted->socketDescriptor(), &local, &remote));
    // Shows that the pair is found at first, so the empty answer later is due to the close.
    QVERIFY(platform::peerOwner(local, remote).has_value());

    // The client closes first and its socket ends in time-wait, which never matches.
    client.disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(accepted->state() == QAbstractSocket::UnconnectedState, testutil::kEventTimeoutMs);
    // Polled, since the client's socket passes through its closing states in the kernel a little
    // after the accepted side has seen the end.
    QTRY_VERIFY_WITH_TIMEOUT(!platform::peerOwner(local, remote).has_value(), testutil::kEventTimeoutMs);
}

void TestSocketOwner::procTables()
{
    using platform::socketowner_detail::listenerOwnerInProcTables;
    using platform::socketowner_detail::peerOwnerInProcTables;
    // Text in place of the live tables allows ids, states and combinations that one ordinary user
    // could not produce on demand.
    const QByteArray heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // 127.0.0.1:17832 listening (uid 1000); 127.0.0.1:40000 -> 127.0.0.1:17832 established
    // (uid 1001); the same pair's earlier life in time-wait (uid 0); a listener on another port.
    const QByteArray tcp = heading
        + "   0: 0100007F:45A8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0 100 0 0 10 0\n"
          "   1: 0100007F:9C40 0100007F:45A8 01 00000000:00000000 00:00000000 00000000  1001        0 12 1 0 20 4 30 10 -1\n"
          "   2: 0100007F:9C41 0100007F:45A8 06 00000000:00000000 03:00000F8B 00000000     0        0 0 3 0\n"
          "   3: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 13 1 0 100 0 0 10 0\n";
    // [::]:8080 listening (uid 1003) and an IPv6 socket connected through mapped addresses
    // from 127.0.0.1:40002 (uid 1004).
    const QByteArray tcp6 = heading
        + "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 14 1 0 100 0 0 10 0\n"
          "   1: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:45A8 01 00000000:00000000 00:00000000 00000000  1004        0 15 1 0 20 4 30 10 -1\n";

    QCOMPARE(listenerOwnerInProcTables(tcp, tcp6, 17832), std::optional<quint32>(1000));
    QCOMPARE(listenerOwnerInProcTables(tcp, tcp6, 8080), std::nullopt); // 0.0.0.0 and [::]: two
    // With the IPv6 table left empty, one listener on 8080 remains and the answer is known again.
    QCOMPARE(listenerOwnerInProcTables(tcp, {}, 8080), std::optional<quint32>(1002));
    QCOMPARE(listenerOwnerInProcTables(tcp, tcp6, 40000), std::nullopt); // not listening

    const SocketEndpoint server = SocketEndpoint::ipv4(0x7f000001, 17832);
    // The row wanted is the client's own, in which the ends are the other way round: its local
    // address is the remote argument, port 40000, and its remote address is the server's.
    QCOMPARE(peerOwnerInProcTables(tcp, tcp6, server, SocketEndpoint::ipv4(0x7f000001, 40000)),
             std::optional<quint32>(1001));
    // Port 40001 has a row with the right addresses, but in state 06, time-wait. Taking it would
    // name uid 0 as the owner.
    QCOMPARE(peerOwnerInProcTables(tcp, tcp6, server, SocketEndpoint::ipv4(0x7f000001, 40001)), std::nullopt);
    // Found in the IPv6 table only, through its mapped addresses, although both ends are given as
    // IPv4.
    QCOMPARE(peerOwnerInProcTables(tcp, tcp6, server, SocketEndpoint::ipv4(0x7f000001, 40002)),
             std::optional<quint32>(1004));
    // With the ends swapped, a row running from 17832 to 40000 would be needed, and the tables
    // have none.
    QCOMPARE(peerOwnerInProcTables(tcp, tcp6, SocketEndpoint::ipv4(0x7f000001, 40000), server), std::nullopt);
    // Lines that do not parse are passed over and lead to an empty answer instead of a made-up id.
    QCOMPARE(peerOwnerInProcTables("garbage\n1: 2 3 4\n", {}, server, SocketEndpoint::ipv4(0x7f000001, 40000)),
             std::nullopt);
}

void TestSocketOwner::endpointsOfDescriptor()
{
    // Both calls in this test are expected to fail, so they pass null for the ends.
    QVERIFY(!platform::socketEndpoints(-1, nullptr, nullptr));
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // A listening socket has no remote end.
    QVERIFY(!platform::socketEndpoints(server.socketDescriptor(), nullptr, nullptr));
}

QTEST_GUILESS_MAIN(TestSocketOwner)
#include "tst_socketowner.moc"
