/*
 * Clears leftovers of downloads from save folders and old files from a given folder. The sweep of
 * a save folder first deletes staging files by suffix, then reads each sidecar's JSON for a task
 * id and, when that id is not among the known ones, deletes the sidecar with the files named after
 * it. No state is kept between calls, so the caller must pass a complete set of known ids: a
 * missing id makes that download an orphan.
 */
#include "startupsweep.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

namespace tovaro::sweep {

namespace {

// Engine sidecars hold a few hundred bytes per segment; anything far larger is not one.
constexpr qint64 kMaxSidecarBytes = 16 * 1024 * 1024;

const QString &sidecarSuffix()
{
    static const QString suffix = QStringLiteral(".part.meta");
    return suffix;
}

// Regular files of `folder` matching `pattern`, links and folders left out.
QStringList regularFiles(const QDir &folder, const QString &pattern)
{
    QStringList paths;
    const QFileInfoList entries =
        folder.entryInfoList({pattern}, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink() && entry.isFile())
            paths << entry.absoluteFilePath();
    }
    return paths;
}

} // namespace

// The default folder comes first and duplicates are dropped by exact text, so "/a" and "/a/" both
// stay. Relative paths are refused because they would resolve against the working directory.
QStringList sweepFolders(const QString &defaultFolder, const QStringList &storedFolders)
{
    QStringList folders;
    const auto add = [&folders](const QString &folder) {
        if (folder.isEmpty() || QDir::isRelativePath(folder) || folders.contains(folder))
            return;
        folders << folder;
    };
    add(defaultFolder);
    for (const QString &folder : storedFolders)
        add(folder);
    return folders;
}

// Nullopt means "not recognised as a sidecar", and the sweep then leaves the file alone.
std::optional<qint64> engineSidecarId(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxSidecarBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    // The read is bounded again in case the file has grown since its size was checked.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxSidecarBytes + 1), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (!object.contains(QLatin1String("totalBytes")) || !object.value(QLatin1String("segments")).isArray())
        return std::nullopt;
    const QJsonValue idValue = object.value(QLatin1String("id"));
    bool ok = false;
    qint64 id = 0;
    // The id may be a number or a string: " 42 " gives 42, while "abc", 0 and negative values give
    // nullopt.
    if (idValue.isDouble())
        id = idValue.toVariant().toLongLong(&ok);
    else if (idValue.isString())
        id = idValue.toString().trimmed().toLongLong(&ok);
    if (!ok || id < 1)
        return std::nullopt;
    return id;
}

// Builds names only, whether or not such files exist. For "a.mp4.part.meta" the two cuts give
// "a.mp4.part" and "a.mp4", hence "a.mp4.video" and so on.
QStringList filesOfSidecar(const QString &sidecarPath)
{
    if (!sidecarPath.endsWith(sidecarSuffix()))
        return {};
    const QString partPath = sidecarPath.chopped(5); // without ".meta"
    const QString fullPath = partPath.chopped(5);    // without ".part"
    return {sidecarPath,
            partPath,
            partPath + QStringLiteral(".written"),
            fullPath + QStringLiteral(".video"),
            fullPath + QStringLiteral(".audio"),
            fullPath + QStringLiteral(".tmp_audio"),
            fullPath + QStringLiteral(".dmmux.mp4"),
            fullPath + QStringLiteral(".dmmux.webm")};
}

FolderSweep sweepSaveFolder(const QString &folder, const QSet<qint64> &knownIds)
{
    FolderSweep result;
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir())
        return result;

    for (const QString &path : regularFiles(dir, QStringLiteral("*.tmp_audio"))) {
        qDebug().noquote() << "[Startup Cleanup] Removing stale transcode staging file:" << path;
        if (removeRegularFile(path))
            ++result.transcodeCopiesRemoved;
    }

    for (const QString &path : regularFiles(dir, QLatin1Char('*') + sidecarSuffix())) {
        const std::optional<qint64> id = engineSidecarId(path);
        // Without a readable id nothing shows whose file it is, so it stays, as do those of known
        // tasks.
        if (!id || knownIds.contains(*id))
            continue;
        qDebug().noquote() << "[Startup Cleanup] Removing orphaned metadata:" << path;
        for (const QString &file : filesOfSidecar(path))
            removeRegularFile(file);
        // Counts one per orphaned sidecar, not per file deleted.
        ++result.orphansRemoved;
    }
    return result;
}

int removeFilesOlderThan(const QString &folder, qint64 maxAgeSeconds, const QDateTime &now)
{
    if (!QFileInfo(folder).isDir())
        return 0;
    int removed = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile())
            continue;
        // The bound is strict: with a limit of 3600, a file aged 3600 seconds stays and one aged
        // 3601 goes. A modification time after `now` gives a negative age, so that file stays too.
        if (entry.lastModified().secsTo(now) > maxAgeSeconds && removeRegularFile(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

// isFile() follows links and is true for a link to a file, hence the separate link test. A path
// that does not exist returns false.
bool removeRegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    return QFile::remove(path);
}

} // namespace tovaro::sweep
