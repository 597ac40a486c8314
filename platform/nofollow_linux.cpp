/*
 * Opens files by descriptor and judges what was opened with fstat() on that descriptor, so the
 * answer is about the very file the caller gets, not about whatever the name means a moment later.
 * createRegularFile() builds on openRegularFile(), while the two query functions look at the name
 * alone with lstat().
 */
#include "nofollow.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

int openOnce(const QByteArray &native, int flags, int mode)
{
    int fd = -1;
    do {
        fd = ::open(native.constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// `error` is a copy taken before close(), which may itself change errno.
int closeFailing(int fd, int error)
{
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

int openRegularFile(const QString &path, int flags, int mode)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray native = QFile::encodeName(path);
    // The truncation waits until the file is known to be a regular one; O_NONBLOCK keeps the
    // open of a pipe from waiting for its other end.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = openOnce(native, (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return closeFailing(fd, errno);
    if (S_ISDIR(info.st_mode))
        return closeFailing(fd, EISDIR);
    if (!S_ISREG(info.st_mode))
        return closeFailing(fd, ENXIO);
    const int access = flags & O_ACCMODE;
    // This stands before the truncation: a file with two names (st_nlink 2) is refused while its
    // content is still whole.
    if (access != O_RDONLY && info.st_nlink > 1)
        return closeFailing(fd, EMLINK);
    // O_NONBLOCK was added for the open alone, so it is taken off again unless the caller asked
    // for it.
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            return closeFailing(fd, errno);
    }
    if (truncate && access != O_RDONLY && info.st_size != 0) {
        int result = 0;
        do {
            result = ::ftruncate(fd, 0);
        } while (result != 0 && errno == EINTR);
        if (result != 0)
            return closeFailing(fd, errno);
    }
    return fd;
}

int createRegularFile(const QString &path, ExistingFile existing, int mode)
{
    const int fd = openRegularFile(path, O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd >= 0 || errno != EEXIST || existing == ExistingFile::Fail)
        return fd;
    // Without O_CREAT, a file removed since the first attempt gives ENOENT here, and a link that
    // caused the EEXIST gives ELOOP.
    return openRegularFile(path, existing == ExistingFile::Truncate ? O_RDWR | O_TRUNC : O_RDWR, mode);
}

bool entryExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isPlainFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace platform
