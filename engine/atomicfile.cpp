#include "atomicfile.h"

#include "platform.h"
#include "processes.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace {

// The random tail QTemporaryFile puts in place of the template's X characters.
constexpr int kTemporaryTail = 6;

} // namespace

QString writeTemporaryBeside(const QString &path, const QByteArray &data, bool sync, QString *error, int *openCopy)
{
    if (openCopy)
        *openCopy = -1;
    QTemporaryFile file(path + QStringLiteral(".") + QString(kTemporaryTail, QLatin1Char('X')));
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return {};
    }
    const QString temporary = file.fileName();
    bool ok = file.write(data) == data.size() && file.flush();
    if (!ok && error)
        *error = file.errorString();
    if (ok && sync && !platform::dataSync(file.handle())) {
        ok = false;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (ok && openCopy) {
        *openCopy = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
        if (*openCopy < 0) {
            ok = false;
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    file.close();
    if (!ok) {
        QFile::remove(temporary);
        return {};
    }
    return temporary;
}

bool replaceWithTemporary(const QString &temporary, const QString &path)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(path);
    if (std::rename(from.constData(), to.constData()) == 0)
        return true;
    QFile::remove(temporary);
    return false;
}

bool writeFileReplacing(const QString &path, const QByteArray &data, bool sync)
{
    const QString temporary = writeTemporaryBeside(path, data, sync);
    return !temporary.isEmpty() && replaceWithTemporary(temporary, path);
}

namespace {

// The folders whose left-over temporaries were removed by this process, and how often a folder
// was read for it.
struct SweptFolders {
    QMutex mutex;
    QSet<QString> folders;
    int listings = 0;
};

SweptFolders &sweptFolders()
{
    static SweptFolders swept;
    return swept;
}

bool isTemporaryOf(const QString &name, const QString &prefix)
{
    static const QRegularExpression tail(QStringLiteral("^[A-Za-z0-9]+$"));
    return name.size() == prefix.size() + kTemporaryTail && name.startsWith(prefix)
        && tail.match(name.mid(prefix.size())).hasMatch();
}

} // namespace

void removeTemporariesBeside(const QStringList &paths, const QStringList &suffixes)
{
    if (paths.isEmpty())
        return;
    // Temporaries are left only by a process that was killed between writing and renaming; ours
    // remove their own copies. So one pass over a folder per process finds every one there is,
    // and a folder of thousands of downloads is not read again for each of them.
    const QString folder = QFileInfo(paths.first()).absolutePath();
    SweptFolders &swept = sweptFolders();
    {
        QMutexLocker lock(&swept.mutex);
        if (swept.folders.contains(folder))
            return;
        swept.folders.insert(folder);
        ++swept.listings;
    }
    QStringList prefixes;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.absolutePath() == folder)
            prefixes.append(info.fileName() + QLatin1Char('.'));
    }
    // Copies of other files of these kinds are removed too, when an earlier process wrote them:
    // a copy this process is writing right now is never older than the process.
    const QDateTime started = QDateTime::currentDateTime().addMSecs(-platform::processUptimeMs());
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        bool remove = false;
        for (const QString &prefix : std::as_const(prefixes)) {
            if (isTemporaryOf(name, prefix)) {
                remove = true;
                break;
            }
        }
        if (!remove) {
            for (const QString &suffix : suffixes) {
                const qsizetype at = name.lastIndexOf(suffix + QLatin1Char('.'));
                if (at > 0 && isTemporaryOf(name, name.left(at) + suffix + QLatin1Char('.'))
                    && entries.fileInfo().lastModified() < started) {
                    remove = true;
                    break;
                }
            }
        }
        if (remove)
            QFile::remove(entries.filePath());
    }
}

int temporaryFolderListings()
{
    QMutexLocker lock(&sweptFolders().mutex);
    return sweptFolders().listings;
}

void forgetSweptFolders()
{
    QMutexLocker lock(&sweptFolders().mutex);
    sweptFolders().folders.clear();
}
