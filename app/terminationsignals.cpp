#include "terminationsignals.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tovaro::termination {

namespace {

// Everything the handler touches is prepared before it is installed.
char sessionLockPathForSignals[2048] = {0};
int wakePipe[2] = {-1, -1};
// The signal mask keeps one thread from running the handler twice at once, but a process's
// signals go to any of its threads: two pending at once (a stopped process continued) can run
// in two threads together. Exactly one of them takes the count from 0.
std::atomic<int> signalsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free counter");

void handleTerminationSignal(int signalNumber)
{
    if (signalsSeen.fetch_add(1) == 0 && wakePipe[1] >= 0) {
        const int savedErrno = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
        errno = savedErrno;
        return;
    }
    if (sessionLockPathForSignals[0] != '\0')
        std::remove(sessionLockPathForSignals);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

} // namespace

void setSessionLockPath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const size_t length = std::min<size_t>(size_t(native.size()), sizeof(sessionLockPathForSignals) - 1);
    std::memcpy(sessionLockPathForSignals, native.constData(), length);
    sessionLockPathForSignals[length] = '\0';
}

void install(QObject *context, std::function<void()> onFirstSignal)
{
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = -1;
        wakePipe[1] = -1;
    }
    if (wakePipe[0] >= 0) {
        auto *notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, context);
        QObject::connect(notifier, &QSocketNotifier::activated, context, [onFirstSignal = std::move(onFirstSignal)] {
            char bytes[16];
            while (::read(wakePipe[0], bytes, sizeof(bytes)) > 0) {
            }
            if (onFirstSignal)
                onFirstSignal();
        });
    }

    struct sigaction action{};
    action.sa_handler = handleTerminationSignal;
    sigemptyset(&action.sa_mask);
    // One handler runs at a time, whichever of the two signals arrives.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace tovaro::termination
