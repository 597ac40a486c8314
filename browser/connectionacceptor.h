#pragma once
// Takes connections off the listening socket of the local port on a thread of its own, as soon
// as the kernel has them, and asks who is at the other end while that end is surely still
// open. A peer that sends its message and closes at once, while the thread that owns the
// server is busy (loading the windows, or stalled), is then still known and still served.
//
// The thread only accepts and checks. Refused connections are closed there; accepted ones
// wait here, as plain descriptors, until the owning thread takes them (take()), and everything
// else (limits, reading, routing) happens on that thread. Descriptors never taken are closed
// when the acceptor stops.

#include <QList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class ConnectionAcceptor
{
public:
    enum class Verdict {
        Accepted,
        NotLoopback,  // a peer on another machine
        OtherUser,    // a local peer of another user
        OwnerUnknown, // the kernel could not name the peer's owner
    };
    // What arrived since the last take(): the accepted descriptors in order (the taker owns
    // them), and how many connections were refused (and closed) meanwhile.
    struct Arrivals
    {
        QList<qintptr> accepted;
        int refusedOwnerUnknown = 0;
        int refusedOther = 0;
    };
    // The user id behind the peer of a connected descriptor, or nothing when unknown.
    using OwnerLookup = std::function<std::optional<quint32>(qintptr descriptor)>;

    // `notify` runs on the acceptor's thread when something arrives while nothing was waiting;
    // it must only hand the news to the owning thread (a queued call), never take().
    explicit ConnectionAcceptor(std::function<void()> notify);
    ~ConnectionAcceptor();
    ConnectionAcceptor(const ConnectionAcceptor &) = delete;
    ConnectionAcceptor &operator=(const ConnectionAcceptor &) = delete;

    // Starts accepting on a copy of `listeningDescriptor` (the caller keeps its own). False
    // when the thread cannot be started; nothing is accepted then.
    bool start(qintptr listeningDescriptor);
    // Stops the thread, closes the copy and every accepted descriptor not taken yet.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    Arrivals take();

    // Accepted descriptors not taken yet; at most this many wait, further connections stay
    // in the kernel's queue until some are taken.
    void setMaxWaiting(int count);
    // Accepted descriptors not taken yet.
    int waitingCount() const;
    // Connections accepted (not refused) since start; readable from any thread.
    int acceptedCount() const { return m_acceptedCount.load(); }

    // Who owns the peer; platform::peerOwner on the connection's two ends unless set.
    void setOwnerLookup(OwnerLookup lookup);
    // The checks of one connected descriptor, as the thread makes them.
    static Verdict check(qintptr descriptor, const OwnerLookup &lookup);
    static std::optional<quint32> kernelOwnerLookup(qintptr descriptor);
    // Closes a refused connection at once, unread.
    static void refuse(qintptr descriptor);

private:
    void run();
    void wake();
    OwnerLookup ownerLookup();

    std::function<void()> m_notify;
    std::thread m_thread;
    int m_listening = -1; // our copy of the listening socket
    int m_wake = -1;      // eventfd: stop, or room again

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    Arrivals m_inbox;
    bool m_notified = false; // told the owner since the last take()
    int m_maxWaiting = 256;
    bool m_stopping = false;
    bool m_full = false; // the thread waits for room
    OwnerLookup m_lookup;
    std::atomic<int> m_acceptedCount{0};
};
