/*
 * Keeps descriptors of this process from reaching the programs it starts by setting close-on-exec,
 * which leaves them open until the exec. For an ordinary start the marking runs in the forked
 * child, through the modifier that prepareChildProcess installs, so it must be called before
 * start(). Detached starts and programs launched by a library are covered by marking in this
 * process instead, just before the launch.
 */
#include "childprocess.h"

#include "processes.h"

#include <QProcess>

#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls, no allocation.
void markInheritedDescriptors() noexcept
{
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // A kernel without it (before 5.11): the list of open descriptors, read with plain system
    // calls into a buffer on the stack.
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    // Aligned for the 64-bit fields of the records. A long list takes several reads; 0 means the
    // end and a negative value an error.
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0)
            break;
        // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
        for (long at = 0; at < got;) {
            // The length sits at 8 + 8 = 16 and the name at 16 + 2 + 1 = 19; memcpy avoids reading
            // through a pointer of another type.
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char *name = buffer + at + 19;
            long fd = 0;
            bool number = *name != '\0';
            for (const char *c = name; *c != '\0'; ++c) {
                // Rejects "." and ".."; a name such as "27" builds up as 2, then 27.
                if (*c < '0' || *c > '9' || fd > 1000000000) {
                    number = false;
                    break;
                }
                fd = fd * 10 + (*c - '0');
            }
            // The directory's own descriptor is left out: it was opened close-on-exec and is
            // closed after the loop.
            if (number && fd > STDERR_FILENO && fd != dir) {
                const int flags = ::fcntl(int(fd), F_GETFD);
                if (flags >= 0 && !(flags & FD_CLOEXEC))
                    ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
            }
            // A zero length would keep the loop at the same record for ever.
            if (length == 0)
                break;
            at += length;
        }
    }
    ::close(dir);
}

} // namespace

void prepareChildProcess(QProcess *process, bool ownProcessGroup)
{
    if (!process)
        return;
    if (ownProcessGroup) {
        // setpgid(0, 0) makes the child's own id its group id, so a signal to that group also
        // reaches its descendants that stay in it.
        process->setChildProcessModifier([] {
            ::setpgid(0, 0);
            markInheritedDescriptors();
        });
    } else {
        process->setChildProcessModifier([] { markInheritedDescriptors(); });
    }
}

bool startDetachedChild(QProcess *process, qint64 *pid)
{
    if (!process)
        return false;
    markDescriptorsCloseOnExec();
    return process->startDetached(pid);
}

bool startDetachedChild(const QString &program, const QStringList &arguments, qint64 *pid)
{
    // Needed only for the launch: the detached child lives on when this object is destroyed at
    // return.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    return startDetachedChild(&process, pid);
}

void prepareForChildStartedElsewhere()
{
    markDescriptorsCloseOnExec();
}

} // namespace platform
