/*
 * Accepts connections on a thread of its own and keeps those whose peer is on loopback and belongs
 * to the current user. Kept descriptors collect in an inbox guarded by m_mutex; a callback signals
 * arrivals, and take() empties the inbox and hands the descriptors to the caller. An eventfd
 * interrupts the thread's poll when it must stop or look at its limits again. stop() closes
 * whatever was not taken.
 */
#include "connectionacceptor.h"

#include "socketowner.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long the thread rests after the kernel refused to accept for want of descriptors or
// memory, before it tries again.
constexpr int kRetryAfterShortageMs = 100;

bool isLoopback(const platform::SocketEndpoint &e)
{
    if (!e.ipv6)
        return e.address[0] == 127;
    for (int i = 0; i < 15; ++i) {
        if (e.address[i] != 0)
            return false;
    }
    return e.address[15] == 1;
}

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

} // namespace

ConnectionAcceptor::ConnectionAcceptor(std::function<void()> notify) : m_notify(std::move(notify)) {}

ConnectionAcceptor::~ConnectionAcceptor()
{
    stop();
}

bool ConnectionAcceptor::start(qintptr listeningDescriptor)
{
    if (m_thread.joinable())
        return true;
    // The thread polls its own duplicate, so the caller may close its socket without pulling the
    // descriptor from under poll.
    m_listening = ::fcntl(int(listeningDescriptor), F_DUPFD_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listening < 0 || m_wake < 0) {
        closeDescriptor(m_listening);
        closeDescriptor(m_wake);
        m_listening = m_wake = -1;
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        // stop() leaves this flag set, so without the reset a restarted thread would return at
        // once.
        m_stopping = false;
        m_full = false;
    }
    m_acceptedCount = 0;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        closeDescriptor(m_listening);
        closeDescriptor(m_wake);
        m_listening = m_wake = -1;
        return false;
    }
    return true;
}

void ConnectionAcceptor::stop()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // The flag is set before the wake-up, so the thread sees it on its next turn. The join
        // comes before the closes, so the thread cannot poll a descriptor number that has been
        // reused.
        wake();
        m_thread.join();
    }
    closeDescriptor(m_listening);
    closeDescriptor(m_wake);
    m_listening = m_wake = -1;
    std::lock_guard lock(m_mutex);
    for (qintptr descriptor : std::as_const(m_inbox.accepted))
        refuse(descriptor);
    m_inbox = {};
    m_notified = false;
}

ConnectionAcceptor::Arrivals ConnectionAcceptor::take()
{
    Arrivals arrivals;
    bool wasFull = false;
    {
        std::lock_guard lock(m_mutex);
        arrivals = std::exchange(m_inbox, {});
        // Cleared under the same lock as the swap, so the next arrival calls the callback again.
        m_notified = false;
        wasFull = m_full;
    }
    // While full, the thread leaves the listening socket out of its poll, so it must be told that
    // there is room.
    if (wasFull)
        wake();
    return arrivals;
}

int ConnectionAcceptor::waitingCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_inbox.accepted.size());
}

void ConnectionAcceptor::setMaxWaiting(int count)
{
    {
        std::lock_guard lock(m_mutex);
        // With 0 the inbox would count as full even when empty, and nothing would be accepted.
        m_maxWaiting = qMax(1, count);
    }
    wake();
}

void ConnectionAcceptor::setOwnerLookup(OwnerLookup lookup)
{
    std::lock_guard lock(m_mutex);
    m_lookup = std::move(lookup);
}

ConnectionAcceptor::OwnerLookup ConnectionAcceptor::ownerLookup()
{
    std::lock_guard lock(m_mutex);
    return m_lookup;
}

std::optional<quint32> ConnectionAcceptor::kernelOwnerLookup(qintptr descriptor)
{
    platform::SocketEndpoint local;
    platform::SocketEndpoint remote;
    if (!platform::socketEndpoints(descriptor, &local, &remote))
        return std::nullopt;
    return platform::peerOwner(local, remote);
}

ConnectionAcceptor::Verdict ConnectionAcceptor::check(qintptr descriptor, const OwnerLookup &lookup)
{
    platform::SocketEndpoint remote;
    if (!platform::socketEndpoints(descriptor, nullptr, &remote))
        return Verdict::OwnerUnknown;
    // Tested before the owner, since only a peer on this machine has a local owner to look up.
    if (!isLoopback(remote))
        return Verdict::NotLoopback;
    const std::optional<quint32> owner = lookup ? lookup(descriptor) : kernelOwnerLookup(descriptor);
    if (!owner)
        return Verdict::OwnerUnknown;
    return *owner == platform::currentUserId() ? Verdict::Accepted : Verdict::OtherUser;
}

void ConnectionAcceptor::refuse(qintptr descriptor)
{
    // A plain close: the peer sees its connection end (reset by the kernel when it had sent
    // something). A reset forced during the handshake makes some clients connect again at once.
    ::close(int(descriptor));
}

void ConnectionAcceptor::wake()
{
    if (m_wake < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void ConnectionAcceptor::run()
{
    ::pthread_setname_np(::pthread_self(), "tovaro-accept");
    int restMs = 0; // after a shortage: wait for this long (or a wake-up) before accepting again
    for (;;) {
        bool full = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            full = m_inbox.accepted.size() >= m_maxWaiting;
            m_full = full;
        }
        const bool listen = !full && restMs == 0;
        // poll ignores a negative descriptor. While the inbox is full or the thread rests,
        // connections wait in the kernel's queue and the thread does not spin on a socket that
        // stays readable.
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {listen ? m_listening : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, restMs > 0 ? restMs : -1);
        restMs = 0;
        if (ready < 0) {
            if (errno != EINTR)
                restMs = kRetryAfterShortageMs;
            continue;
        }
        if (fds[0].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
            continue; // stop, or room again: looked at above
        }
        if (!listen || fds[1].revents == 0)
            continue;

        const int descriptor = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            // After a shortage the connection can stay queued, and poll would report it again
            // immediately; the next turn therefore watches only m_wake, for up to 100 ms.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM
                || errno == EBADF || errno == EINVAL)
                restMs = kRetryAfterShortageMs;
            continue; // EAGAIN, EINTR, a connection aborted before it was taken, …
        }

        const Verdict verdict = check(descriptor, ownerLookup());
        if (verdict == Verdict::Accepted)
            ++m_acceptedCount;
        else
            refuse(descriptor);
        bool notify = false;
        {
            std::lock_guard lock(m_mutex);
            switch (verdict) {
            case Verdict::Accepted:
                m_inbox.accepted.append(descriptor);
                break;
            case Verdict::OwnerUnknown:
                ++m_inbox.refusedOwnerUnknown;
                break;
            case Verdict::NotLoopback:
            case Verdict::OtherUser:
                ++m_inbox.refusedOther;
                break;
            }
            // Three connections before one take() give one call. Refusals count as arrivals too,
            // so their tallies get delivered.
            notify = !m_notified;
            m_notified = true;
        }
        // Called on this thread after the lock is released, so the callback may itself call
        // take().
        if (notify && m_notify)
            m_notify();
    }
}
