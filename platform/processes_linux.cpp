/*
 * Answers questions about processes from the kernel's /proc files and system calls, and guards two
 * things the program owns: a private folder and its open descriptors. The liveness check and the
 * uptime both read /proc/<pid>/stat through one shared parser, whose empty list means the process
 * could not be read. The functions keep no state between calls and can be called in any order.
 * Failure comes back as false, an empty string or -1.
 */
#include "processes.h"

#include "platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The fields of /proc/<pid>/stat after the program name in parentheses (which may itself hold
// blanks and parentheses): index 0 is the state, index 19 the start time.
QList<QByteArray> statFieldsAfterName(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readAll();
    // The last parenthesis ends the name even when the name holds one: "42 (a) b) S 1" leaves "S
    // 1", so index 0 is "S".
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    return line.mid(close + 1).simplified().split(' ');
}

} // namespace

bool processRunning(qint64 pid)
{
    // kill() treats 0 and negative numbers as process groups, and a larger value would change in
    // the cast to pid_t.
    if (pid < 1 || pid > qint64(INT_MAX))
        return false;
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
    // belongs to someone else.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    const QList<QByteArray> fields = statFieldsAfterName(pid);
    if (fields.isEmpty())
        return false;
    // An ended process that its parent has not yet collected still answers kill(), so the state
    // decides.
    const QByteArray &state = fields.at(0);
    return state != "Z" && state != "X" && state != "x";
}

QString processProgramName(qint64 pid)
{
    if (pid < 1)
        return {};
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (target.isEmpty())
        return {};
    QString name = QFileInfo(target).fileName();
    // The kernel appends this to the link's target once the running program's file has been
    // removed or replaced.
    static const QString deleted = QStringLiteral(" (deleted)");
    if (name.endsWith(deleted))
        name.chop(deleted.size());
    return name;
}

qint64 processUptimeMs()
{
    const QList<QByteArray> fields = statFieldsAfterName(::getpid());
    if (fields.size() < 20)
        return -1;
    bool ok = false;
    const qint64 startTicks = fields.at(19).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0)
        return -1;
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // Start ticks count from boot, as CLOCK_BOOTTIME does. With 100 ticks per second, a start at
    // 12345 is 123450 ms; at 200500 ms since boot the result is 77050.
    return nowMs - startTicks * 1000 / ticksPerSecond;
}

bool ensurePrivateFolder(const QString &path, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (path.isEmpty() || QDir::isRelativePath(path))
        return fail(QStringLiteral("not an absolute path"));
    if (!makePrivateFolder(path))
        return fail(QStringLiteral("cannot create it"));
    // makePrivateFolder follows a link and accepts another user's folder: neither will do for
    // files the program trusts later.
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat info{};
    // cleanPath dropped any trailing slash, which would make lstat follow a link and hide it from
    // the next check.
    if (::lstat(native.constData(), &info) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(info.st_mode))
        return fail(QStringLiteral("a symbolic link"));
    if (!S_ISDIR(info.st_mode))
        return fail(QStringLiteral("not a folder"));
    if (info.st_uid != ::geteuid())
        return fail(QStringLiteral("owned by user %1").arg(info.st_uid));
    // Any group or other permission bit refuses the folder: 0750 leaves 050, while 0700 leaves 0.
    if ((info.st_mode & 077) != 0)
        return fail(QStringLiteral("open to other users"));
    return true;
}

bool markDescriptorsCloseOnExec()
{
    // One call marks them all, whatever their number (the process may hold thousands of
    // torrent sockets and files).
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
    // A kernel without it (before 5.11): one by one, from the list of open descriptors.
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return false;
    const int own = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", the three standard streams, which child processes inherit, and the
        // descriptor of this listing, which closedir ends.
        if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own || fd > INT_MAX)
            continue;
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
    return true;
}

} // namespace platform
