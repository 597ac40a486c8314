/*
 * Decides whether the parent of a program's folder may be replaced as a whole by an update.
 * findInstallRoot resolves links first, then runs its checks one after another: forbidden paths,
 * folder type and owner, marker, and write access above. The first check that fails ends the
 * search with a reason and no path.
 */
#include "installroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace services {

namespace {

InstallRoot refuse(const QString &reason)
{
    return InstallRoot{QString(), reason};
}

// canonicalFilePath() gives an empty text for a path that does not exist, so callers test for
// emptiness instead of asking separately.
QString canonical(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

} // namespace

InstallRoot findInstallRoot(const QString &executableFolder, const QString &homeFolder, qint64 userId)
{
    const QString folder = canonical(executableFolder);
    if (folder.isEmpty())
        return refuse(QStringLiteral("the program's folder %1 does not exist").arg(executableFolder));
    // Drops the last component: "/opt/app/bin" gives "/opt/app", while "/usr/bin" gives "/usr" and
    // is refused below.
    const QString root = QFileInfo(folder).path();

    static const QStringList systemFolders{QStringLiteral("/"), QStringLiteral("/usr"), QStringLiteral("/usr/local"),
                                           QStringLiteral("/opt"), QStringLiteral("/home")};
    for (const QString &system : systemFolders) {
        // Both spellings count, because root is already resolved: where "/home" links to
        // "/var/home", only the canonical form matches.
        if (root == system || root == canonical(system))
            return refuse(QStringLiteral("%1 is a system folder").arg(root));
    }
    if (!homeFolder.isEmpty() && root == canonical(homeFolder))
        return refuse(QStringLiteral("%1 is the home folder").arg(root));

    const QByteArray nativeRoot = QFile::encodeName(root);
    struct stat info {};
    // lstat() does not follow a link, so a link put in place of the folder is refused.
    if (::lstat(nativeRoot.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("%1 is not a folder").arg(root));
    if (userId < 0)
        userId = qint64(::geteuid());
    if (qint64(info.st_uid) != userId)
        return refuse(QStringLiteral("%1 belongs to user %2, not to %3").arg(root, QString::number(info.st_uid), QString::number(userId)));

    const QByteArray marker = nativeRoot + '/' + InstallRootMarker;
    struct stat markerInfo {};
    if (::lstat(marker.constData(), &markerInfo) != 0 || !S_ISREG(markerInfo.st_mode))
        return refuse(QStringLiteral("%1 holds no %2 marker").arg(root, QLatin1String(InstallRootMarker)));

    const QByteArray parent = QFile::encodeName(QFileInfo(root).path());
    if (::access(parent.constData(), W_OK | X_OK) != 0)
        return refuse(QStringLiteral("the folder above %1 is not writable").arg(root));
    return InstallRoot{root, QString()};
}

} // namespace services
