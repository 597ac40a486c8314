#include "clipsystem.h"

#include "childprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace clipsystem {

void startInOwnGroup(QProcess *process)
{
    platform::prepareChildProcess(process, true);
}

void settleGroup(QProcess *process)
{
    const qint64 pid = process->processId();
    if (pid > 0 && process->state() != QProcess::NotRunning) {
        // Fails harmlessly once the child has run its program (it did this itself before).
        ::setpgid(pid_t(pid), pid_t(pid));
    }
}

void killGroup(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    const qint64 pid = process->processId();
    if (pid <= 0)
        return;
    // The group's id is the child's id, which cannot be reused while the child is unreaped.
    ::kill(-pid_t(pid), SIGKILL);
    ::kill(pid_t(pid), SIGKILL);
}

RunResult runBlocking(const QString &program, const QStringList &arguments, int timeoutMs)
{
    RunResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    startInOwnGroup(&process);
    QElapsedTimer clock;
    clock.start();
    process.start(QIODevice::ReadOnly);
    settleGroup(&process);
    if (!process.waitForStarted(timeoutMs))
        return result;
    const int left = int(qMax<qint64>(0, timeoutMs - clock.elapsed()));
    if (!process.waitForFinished(left)) {
        killGroup(&process);
        process.waitForFinished(1000);
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    return result;
}

int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on a taken name as well.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return errno;
    // Neither: the last resort checks first (a race with another writer remains possible).
    struct stat info;
    if (::lstat(target.constData(), &info) == 0)
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

} // namespace clipsystem
