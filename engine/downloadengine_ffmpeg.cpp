// Finding ffmpeg, the stall watchdog of ffmpeg children, and the registry of running ffmpeg
// children that lets the next start kill the ones an abrupt exit left behind.

#include "downloadengine.h"

#include "childprocess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/types.h>

namespace {

const QString kRegistryName = QStringLiteral("ffmpeg_merge_pids.txt");

QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QMutex &ffmpegCacheMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &ffmpegCache()
{
    static QString cache;
    return cache;
}

// A program set by tests in place of the lookup; empty when none.
QString &ffmpegOverride()
{
    static QString program;
    return program;
}

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// What the system says about a running process: its short command name and its start time
// (clock ticks after boot), read from /proc/<pid>/stat. Empty when there is no such process.
struct ProcessIdentity {
    QString command;
    quint64 startTime = 0;
};

std::optional<ProcessIdentity> processIdentity(qint64 pid)
{
    if (pid < 1)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // "pid (command) state ppid ..."; the command may itself hold blanks and parentheses.
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close <= open)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // After the command: state is field 3 of the line, start time field 22.
    constexpr int kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex)
        return std::nullopt;
    bool ok = false;
    const quint64 start = fields.at(kStartTimeIndex).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return ProcessIdentity{QString::fromLocal8Bit(text.mid(open + 1, close - open - 1)), start};
}

// A registry line: the process id, and its start time when the line has one.
struct RegistryLine {
    qint64 pid = 0;
    std::optional<quint64> startTime;
};

RegistryLine parseRegistryLine(const QString &line)
{
    RegistryLine result;
    const QStringList parts = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return result;
    bool ok = false;
    const qint64 pid = parts.at(0).toLongLong(&ok);
    if (ok)
        result.pid = pid;
    if (parts.size() >= 2) {
        const quint64 start = parts.at(1).toULongLong(&ok);
        if (ok)
            result.startTime = start;
    }
    return result;
}

} // namespace

QString mergePidFilePath()
{
    const QString folder = appDataFolder();
    QDir().mkpath(folder);
    return QDir(folder).filePath(kRegistryName);
}

QString findFfmpeg(const QString &appDir, const QString &dataDir, bool *found)
{
    const QStringList candidates{
        appDir + QStringLiteral("/tools/ffmpeg"),
        appDir + QStringLiteral("/ffmpeg"),
        dataDir + QStringLiteral("/tools/ffmpeg"),
    };
    QString choice;
    bool ok = false;
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            choice = candidate;
            ok = true;
            break;
        }
    }
    if (!ok) {
        choice = candidates.last();
        QProcess probe;
        platform::prepareChildProcess(&probe);
        probe.start(QStringLiteral("ffmpeg"), {QStringLiteral("-version")});
        if (probe.waitForFinished(1000)) {
            choice = QStringLiteral("ffmpeg");
            ok = true;
        } else if (probe.state() != QProcess::NotRunning) {
            // It started but is slow to answer (a busy machine): a program that runs is there.
            probe.kill();
            probe.waitForFinished(1000);
            if (!QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
                choice = QStringLiteral("ffmpeg");
                ok = true;
            }
        }
    }
    if (found)
        *found = ok;
    return QDir::toNativeSeparators(choice);
}

QString resolveFfmpegPath()
{
    QMutexLocker lock(&ffmpegCacheMutex());
    if (!ffmpegOverride().isEmpty())
        return ffmpegOverride();
    if (!ffmpegCache().isEmpty())
        return ffmpegCache();
    bool found = false;
    const QString path = findFfmpeg(QCoreApplication::applicationDirPath(), appDataFolder(), &found);
    if (found)
        ffmpegCache() = path;
    return path;
}

void setFfmpegProgramOverride(const QString &program)
{
    QMutexLocker lock(&ffmpegCacheMutex());
    ffmpegOverride() = program;
}

int ffmpegStallIntervalMs(qint64 byteCount)
{
    constexpr qint64 kBytesPerSecond = 51200;
    constexpr qint64 kMinimumMs = 570000;
    constexpr qint64 kGraceMs = 30000;
    const qint64 bytes = std::max<qint64>(byteCount, 0);
    const qint64 seconds = bytes / kBytesPerSecond;
    // Clamp before multiplying so the 64-bit product cannot overflow either.
    const qint64 limitSeconds = (qint64(INT_MAX) - kGraceMs) / 1000;
    const qint64 scaledMs = std::min(seconds, limitSeconds) * 1000;
    const qint64 interval = std::max(scaledMs, kMinimumMs) + kGraceMs;
    return int(std::min<qint64>(interval, INT_MAX));
}

void DownloadEngine::registerMergePid(qint64 pid)
{
    if (pid < 1)
        return;
    const std::optional<ProcessIdentity> identity = processIdentity(pid);
    QString line = QString::number(pid);
    if (identity)
        line += QLatin1Char(' ') + QString::number(identity->startTime);
    line += QLatin1Char('\n');

    QMutexLocker lock(&registryMutex());
    QFile file(mergePidFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write(line.toUtf8());
}

void DownloadEngine::unregisterMergePid(qint64 pid)
{
    if (pid < 1)
        return;
    QMutexLocker lock(&registryMutex());
    const QString path = mergePidFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QString content = QString::fromUtf8(file.readAll());
    file.close();

    QString kept;
    const QStringList pieces = content.split(QLatin1Char('\n'));
    for (const QString &raw : pieces) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        // A line that does not begin with a number reads as 0 and is kept.
        if (parseRegistryLine(piece).pid == pid)
            continue;
        kept += piece + QLatin1Char('\n');
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    file.write(kept.toUtf8());
}

void DownloadEngine::reapOrphanedMergeProcesses()
{
    const QString path = mergePidFilePath();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QString content = QString::fromUtf8(file.readAll());
    file.close();

    const QStringList pieces = content.split(QLatin1Char('\n'));
    for (const QString &raw : pieces) {
        const RegistryLine line = parseRegistryLine(raw.trimmed());
        // Without its start time an id cannot be told apart from a recycled one: skip it.
        if (line.pid < 1 || !line.startTime)
            continue;
        const std::optional<ProcessIdentity> identity = processIdentity(line.pid);
        if (!identity)
            continue;
        const QString name = identity->command.section(QLatin1Char('/'), -1);
        if (name.compare(QLatin1String("ffmpeg"), Qt::CaseInsensitive) != 0)
            continue;
        if (identity->startTime != *line.startTime)
            continue;
        qWarning().noquote() << "[DownloadEngine] Reaping orphaned ffmpeg PID" << line.pid
                             << "left by a previous abrupt exit.";
        ::kill(pid_t(line.pid), SIGKILL);
    }
    QFile::remove(path);
}

namespace {

// The registry id of `process`'s child: recorded once, the first time it is known.
void recordChild(QProcess *process, qint64 &pid)
{
    if (pid > 0)
        return;
    pid = process->processId();
    DownloadEngine::registerMergePid(pid);
}

// Connects the registry hooks; the shared id is what they record and remove.
std::shared_ptr<qint64> hookRegistry(QProcess *process)
{
    auto pid = std::make_shared<qint64>(0);
    QObject::connect(process, &QProcess::started, process, [process, pid] { recordChild(process, *pid); });
    QObject::connect(process, &QProcess::finished, process, [pid] { DownloadEngine::unregisterMergePid(*pid); });
    QObject::connect(process, &QProcess::errorOccurred, process, [pid] { DownloadEngine::unregisterMergePid(*pid); });
    return pid;
}

} // namespace

void DownloadEngine::attachMergePidHooks(QProcess *process)
{
    if (process)
        hookRegistry(process);
}

void DownloadEngine::startRegisteredFfmpeg(QProcess *process, const QString &program, const QStringList &arguments)
{
    const std::shared_ptr<qint64> pid = hookRegistry(process);
    platform::prepareChildProcess(process);
    process->start(program, arguments, QIODevice::ReadWrite);
    // The child exists once start() returns; the started signal comes later from the event
    // loop. Recorded now, a child killed (or left by a crash) before that signal is listed too.
    if (process->state() != QProcess::NotRunning)
        recordChild(process, *pid);
}

void DownloadEngine::armStallWatchdog(QProcess *process, int intervalMs, const QString &warning)
{
    if (!process)
        return;
    QTimer::singleShot(std::max(intervalMs, 0), Qt::CoarseTimer, process, [process, warning] {
        if (process->state() == QProcess::NotRunning)
            return;
        qWarning().noquote() << warning;
        process->kill();
    });
}
