// tovaro-intercept-bench: the servers and the load client of bench/intercept.sh.
//
//   tovaro-intercept-bench serve tovaro|plain PORT
//       tovaro: the real NativeHost on 127.0.0.1:PORT with counting receivers;
//       plain:  a minimal QTcpServer (raised backlog) answering every request with 200.
//       Prints "ready" once listening; on SIGTERM prints the counts and exits.
//   tovaro-intercept-bench load PORT PATH [--connections C] [--requests N] [--idle K]
//       C concurrent connections (default 64), one request each, N in all (default 50000),
//       to /ping (GET) or /intercept (POST). With --idle, K connections first send a partial
//       head and stay silent while the load runs. Prints one line of key=value results.

#include "interceptprotocol.h"
#include "nativehost.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs either an HTTP server to be measured or the client that measures it, chosen by the first
// argument. The server side runs a Qt event loop until a signal handler writes a byte into a pipe
// that the loop watches. The client side uses no Qt event loop: one thread drives a fixed array of
// slots through epoll, and a slot whose connection ends opens the next one until the requested
// number has been started. The idle connections are opened before the clock starts and examined
// after it stops, so they weigh on the server throughout the run.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where calling into Qt is not allowed, so it makes just one
// async-signal-safe write and leaves the quitting to the notifier in the event loop.
void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// Quits the application's event loop on SIGTERM or SIGINT.
void quitOnSignal(QCoreApplication &app)
{
    // The pipe must exist before the handlers are installed, since they write to it. A signal that
    // arrives before app.exec() is not lost: its byte stays in the pipe and activates the notifier
    // once the loop runs.
    if (::pipe(g_signalPipe) != 0)
        std::abort();
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
}

// The minimal server the real one is compared with: reads a head and its body, answers 200.
class PlainServer : public QTcpServer
{
protected:
    // Handles the raw descriptor itself instead of queueing a pending connection, so nobody has to
    // call nextPendingConnection(). The socket is a child of the server and deletes itself on
    // disconnect.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            socket->deleteLater();
            return;
        }
        // Holds what has arrived so far, as a request may come in several pieces. Both lambdas
        // share it, and the disconnected handler below frees it.
        auto *buffer = new QByteArray;
        connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            // The match is case-sensitive and must lie before the blank line, so the same text
            // inside a body is ignored. With a match at 40 and the next CR at 58, the value starts
            // at 56 (the name, colon and space take 16 characters) and is 58 - 40 - 16 = 2 digits
            // long. Without the header the length stays 0.
            const qsizetype at = buffer->indexOf("Content-Length: ");
            if (at >= 0 && at < end)
                length = buffer->mid(at + 16, buffer->indexOf('\r', at) - at - 16).toLongLong();
            // The 4 is the blank-line separator. Until the whole body is here, the handler returns
            // and the next readyRead tries again with the longer buffer.
            if (buffer->size() < end + 4 + length)
                return;
            // Content-Length must match the body: {"ok":true} is 11 bytes.
            static const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                             "Content-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}";
            socket->write(answer);
            socket->flush();
            // Closes after pending bytes are written. The load client depends on this close,
            // because it takes end of stream as the end of an answer.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
    }
};

// Both servers are constructed but just one listens. A kind other than "plain" selects the
// NativeHost, and with "plain" the two counts stay 0. Returns 1 if the port cannot be opened.
int serve(const char *kind, quint16 port, int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quitOnSignal(app);
    long intercepted = 0;
    long detected = 0;
    NativeHost host;
    PlainServer plain;
    if (std::strcmp(kind, "plain") == 0) {
        // Has to precede listen(), which passes the backlog to the system.
        plain.setListenBacklogSize(1024);
        if (!plain.listen(QHostAddress::LocalHost, port))
            return 1;
    } else {
        QObject::connect(&host, &NativeHost::urlIntercepted, &app, [&intercepted] { ++intercepted; });
        QObject::connect(&host, &NativeHost::extensionDetected, &app, [&detected] { ++detected; });
        if (!host.start(port))
            return 1;
    }
    std::printf("ready\n");
    // When stdout is a pipe or a file it is fully buffered, so without the flush a waiting script
    // would not see "ready".
    std::fflush(stdout);
    const int rc = app.exec();
    std::printf("intercepted=%ld detected=%ld\n", intercepted, detected);
    return rc;
}

// ---- Load client ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// One place in the load client's connection table. An fd of -1 marks it as empty, and sent tells
// the connecting phase from the reading phase.
struct Slot
{
    int fd = -1;
    Clock::time_point start;
    bool sent = false;
    std::string received;
};

// Starts a non-blocking connect and returns at once, usually before the connection stands. The
// caller must wait for writability and then check for an error. Returns -1 on failure; otherwise
// the caller owns the descriptor.
int openTo(quint16 port, int sourceIndex)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Spread the connections over several source addresses, so the ports of one never run out.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f000000u + 2 + quint32(sourceIndex % 16));
    ::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Builds a complete request. The path "/intercept" gives a POST whose URL carries the index; other
// paths give a GET without a body. Both ask for the connection to be closed, which the client
// needs to recognise the end of the answer.
QByteArray requestFor(const char *path, quint16 port, long index)
{
    const QByteArray head = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\nOrigin: chrome-extension://"
        + intercept::kStoreExtensionId + "\r\nConnection: close\r\n";
    if (std::strcmp(path, "/intercept") == 0) {
        const QByteArray body = R"({"url":"https://files.example/bench/)" + QByteArray::number(index)
            + R"(.bin","filename":"bench.bin","size":1048576,"cookies":"s=1"})";
        return "POST /intercept HTTP/1.1\r\n" + head + "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    return QByteArray("GET ") + path + " HTTP/1.1\r\n" + head + "\r\n";
}

// Opens `count` connections that each send the start of a head and then nothing.
std::vector<int> openIdle(quint16 port, int count)
{
    std::vector<int> fds;
    // Ends after a header line with no blank line following, so a server still has to wait for the
    // rest of the head. The send below leaves out the terminating NUL.
    const char partial[] = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < count; ++i) {
        const int fd = openTo(port, 100 + i);
        if (fd < 0)
            continue;
        // The connect is still under way, so wait up to 5 s for it before sending. The descriptor
        // is kept even if that wait fails, so the reported idle count is the number of sockets
        // opened.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) == 1 && (p.revents & POLLOUT)) {
            [[maybe_unused]] const ssize_t n = ::send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
        }
        fds.push_back(fd);
    }
    return fds;
}

// Peeks without blocking or consuming. A result of 0 means the peer closed, EAGAIN means open and
// silent, other errors count as closed, and unread data counts as open.
int countClosed(const std::vector<int> &fds)
{
    int closed = 0;
    for (int fd : fds) {
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            ++closed;
    }
    return closed;
}

// Keeps up to `connections` requests in flight. Latency runs from just before the socket is
// created until the server's close is seen, so it includes the connect.
int load(quint16 port, const char *path, int connections, long requests, int idle)
{
    std::vector<int> idleFds = openIdle(port, idle);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Slot> conns(static_cast<std::size_t>(connections));
    std::vector<double> latencies;
    latencies.reserve(std::size_t(requests));
    long started = 0;
    long errors = 0;
    const auto timeout = std::chrono::seconds(10);

    // Resets the slot and gives it the next request, or leaves it empty once all have been
    // started. The old descriptor must already be closed by finish(), since the reset forgets it.
    auto begin = [&](std::size_t i) {
        Slot &s = conns[i];
        s = Slot();
        if (started >= requests)
            return;
        ++started;
        s.start = Clock::now();
        s.fd = openTo(port, int(i));
        if (s.fd < 0) {
            ++errors;
            return;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &event);
    };
    // Records a latency for a success or counts an error, then releases the descriptor. Failed
    // requests therefore do not enter the quantiles.
    auto finish = [&](std::size_t i, bool ok) {
        Slot &s = conns[i];
        if (ok)
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s.start).count());
        else
            ++errors;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, s.fd, nullptr);
        ::close(s.fd);
        s.fd = -1;
    };

    const Clock::time_point t0 = Clock::now();
    for (std::size_t i = 0; i < conns.size(); ++i)
        begin(i);
    std::vector<epoll_event> events(std::size_t(connections) + 1);
    long done = 0;
    while (done < started || started < requests) {
        // The 100 ms limit lets the timeout check below run even when no socket has news.
        const int n = ::epoll_wait(epoll, events.data(), int(events.size()), 100);
        for (int k = 0; k < n; ++k) {
            const std::size_t i = events[std::size_t(k)].data.u64;
            Slot &s = conns[i];
            if (s.fd < 0)
                continue;
            // The first writable event means that the connect has ended, well or badly; SO_ERROR
            // tells which.
            if (!s.sent && (events[std::size_t(k)].events & EPOLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    finish(i, false);
                    ++done;
                    begin(i);
                    continue;
                }
                const QByteArray request = requestFor(path, port, started);
                // A partial send counts as a failure, so there is no remainder to keep track of.
                if (::send(s.fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
                    finish(i, false);
                    ++done;
                    begin(i);
                    continue;
                }
                s.sent = true;
                epoll_event event{};
                // Stops watching for writability. Epoll is level-triggered here, and an idle
                // writable socket would wake the loop without pause.
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.u64 = i;
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, s.fd, &event);
            }
            if (events[std::size_t(k)].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                char buffer[4096];
                for (;;) {
                    const ssize_t got = ::recv(s.fd, buffer, sizeof buffer, 0);
                    if (got > 0) {
                        s.received.append(buffer, std::size_t(got));
                        continue;
                    }
                    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                        // Success needs an orderly end of stream and an answer that begins with
                        // the 200 status line; rfind at position 0 is a prefix test.
                        const bool ok = got == 0 && s.received.rfind("HTTP/1.1 200", 0) == 0;
                        finish(i, ok);
                        ++done;
                        begin(i);
                    }
                    // Needed after begin() too: the slot may now hold a new connection, which must
                    // wait for its own events.
                    break;
                }
            }
        }
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < conns.size(); ++i) {
            if (conns[i].fd >= 0 && now - conns[i].start > timeout) {
                finish(i, false);
                ++done;
                begin(i);
            }
        }
        // An open that fails inside begin() raises errors but not done, so the loop condition
        // alone would not end the run in that case.
        if (started >= requests && std::none_of(conns.begin(), conns.end(), [](const Slot &s) { return s.fd >= 0; }))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(latencies.begin(), latencies.end());
    // Picks by rank from the sorted list: of 50000 latencies, p50 is index 25000 and p99 about
    // index 49500. The clamp keeps the index inside the list.
    auto quantile = [&latencies](double q) {
        if (latencies.empty())
            return 0.0;
        return latencies[std::min(latencies.size() - 1, std::size_t(q * double(latencies.size())))];
    };
    // Must come before our own close of these descriptors, to count those the server gave up
    // during the run.
    const int idleClosed = countClosed(idleFds);
    std::printf("requests=%ld ok=%zu errors=%ld seconds=%.3f rps=%.0f p50=%.3f p99=%.3f worst=%.3f idle=%zu idle_closed=%d\n",
                requests, latencies.size(), errors, seconds, double(latencies.size()) / seconds, quantile(0.50),
                quantile(0.99), latencies.empty() ? 0.0 : latencies.back(), idleFds.size(), idleClosed);
    for (int fd : idleFds)
        ::close(fd);
    ::close(epoll);
    return 0;
}

// Returns 2, so a caller can tell wrong arguments from a server that could not listen, which gives
// 1.
int usage()
{
    std::fprintf(stderr, "usage: tovaro-intercept-bench serve tovaro|plain PORT\n"
                         "       tovaro-intercept-bench load PORT PATH [--connections C] [--requests N] [--idle K]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "serve") == 0)
        return serve(argv[2], quint16(std::atoi(argv[3])), argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "load") == 0) {
        int connections = 64;
        long requests = 50000;
        int idle = 0;
        // Options come as name and value pairs, hence the step of 2.
        for (int i = 4; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--connections") == 0)
                connections = std::atoi(argv[i + 1]);
            else if (std::strcmp(argv[i], "--requests") == 0)
                requests = std::atol(argv[i + 1]);
            else if (std::strcmp(argv[i], "--idle") == 0)
                idle = std::atoi(argv[i + 1]);
            else
                return usage();
        }
        return load(quint16(std::atoi(argv[2])), argv[3], connections, requests, idle);
    }
    return usage();
}
