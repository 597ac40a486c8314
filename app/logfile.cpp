#include "logfile.h"

#include "apppaths.h"
#include "redaction.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace tovaro::logfile {

namespace {

std::atomic<WriteHook> writeHook{nullptr};

// One lock for the size check, the rotation and the append of every thread.
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

// Set while this thread is inside the handler: a message logged by something the handler
// calls is dropped (the lock is not recursive, and the line being written would interleave).
thread_local bool insideHandler = false;

const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "CRIT";
    case QtFatalMsg:
        return "FATAL";
    case QtInfoMsg:
        return "INFO";
    case QtDebugMsg:
        break;
    }
    return "DEBUG";
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Leaves the regular file at `path` readable and writable by its owner only; a link is not
// followed. A log written by an older version may be readable by others.
void makePrivate(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    ::close(fd);
}

void appendLine(const QByteArray &line)
{
    const QString path = logFilePath();
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);

    const QByteArray older = native + ".1";
    struct stat info{};
    if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > RotationLimit) {
        // Tightened before it becomes the older generation, which is never opened again.
        makePrivate(native);
        ::unlink(older.constData());
        ::rename(native.constData(), older.constData());
    }

    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    if (WriteHook hook = writeHook.load())
        hook();
    writeAll(fd, line);
    ::close(fd);
}

} // namespace

QString redactUrls(const QString &text)
{
    return services::redactUrls(text);
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Q_UNUSED(context);
    if (type == QtDebugMsg || insideHandler)
        return;
    insideHandler = true;
    {
        const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                 + QStringLiteral(" [") + QLatin1String(levelWord(type)) + QStringLiteral("] ")
                                 + redactUrls(message) + QLatin1Char('\n'))
                                    .toUtf8();
        QMutexLocker locker(&logMutex());
        appendLine(line);
    }
    insideHandler = false;
}

void install()
{
    // Both generations an earlier version may have left readable by others.
    const QString path = logFilePath();
    if (!path.isEmpty()) {
        QMutexLocker locker(&logMutex());
        makePrivate(QFile::encodeName(path));
        makePrivate(QFile::encodeName(path + QLatin1String(".1")));
    }
    qInstallMessageHandler(messageHandler);
}

void setWriteHook(WriteHook hook)
{
    writeHook.store(hook);
}

} // namespace tovaro::logfile
