/*
 * Fixes the program's identity and derives from it where its files and settings live. The data
 * folder comes from the system's generic data location, the private folder is its sibling, and the
 * file paths are built on one of these two. With no data location, the empty string passes through
 * to each of those paths, so callers must test for it. Old settings are copied over once.
 */
#include "apppaths.h"

#include "processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace tovaro {

// These names are part of the folder paths and of the QSettings location; changing one leaves
// existing data behind.
const char OrganisationName[] = "VodarideDovurir";
const char OrganisationDomain[] = "vodaridedovurir.com";
const char ApplicationName[] = "Tovaro";
const char ApplicationVersion[] = "1.3.4";
// Must stay plain decimal digits, as the update check parses it as a number.
const char BuildNumber[] = "2026103101";

// Must run before the first default-constructed QSettings, which takes its location from these
// names.
void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QLatin1String(OrganisationName));
    QCoreApplication::setOrganizationDomain(QLatin1String(OrganisationDomain));
    QCoreApplication::setApplicationName(QLatin1String(ApplicationName));
    QCoreApplication::setApplicationVersion(QLatin1String(ApplicationVersion));
}

// Built from the constants, so it works before setApplicationNames(). On Linux, ~/.local/share
// becomes ~/.local/share/VodarideDovurir/Tovaro.
QString dataFolder()
{
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (generic.isEmpty())
        return {};
    return QDir::cleanPath(generic + QLatin1Char('/') + QLatin1String(OrganisationName) + QLatin1Char('/')
                           + QLatin1String(ApplicationName));
}

// The suffix makes a neighbour, Tovaro-private, not a subfolder of the data folder.
QString privateFolder()
{
    const QString data = dataFolder();
    return data.isEmpty() ? QString() : data + QStringLiteral("-private");
}

bool preparePrivateFolder(QString *error)
{
    const QString folder = privateFolder();
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no data location");
        return false;
    }
    return platform::ensurePrivateFolder(folder, error);
}

namespace {

// Without the test, an empty folder would give "/session.lock", a path at the file system root.
QString inFolder(const QString &folder, const char *name)
{
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

QString logFilePath()
{
    return inFolder(dataFolder(), "qml_debug.txt");
}

QString sessionLockPath()
{
    return inFolder(dataFolder(), "session.lock");
}

QString instanceLockPath()
{
    return inFolder(privateFolder(), "Tovaro.instance.lock");
}

QString instanceChannelPath()
{
    return inFolder(privateFolder(), "Tovaro.instance.sock");
}

QString updateArchivePath()
{
    return inFolder(privateFolder(), "Tovaro_Update.zip");
}

QString torrentPreviewCacheFolder()
{
    return inFolder(privateFolder(), "TVQ_torrent_cache");
}

QString downloadsRoot()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        return {};
    return QDir(downloads).filePath(QStringLiteral("Tovaro"));
}

QStringList categoryFolderNames()
{
    return {QStringLiteral("Compressed"), QStringLiteral("Pictures"),  QStringLiteral("Videos"),
            QStringLiteral("Music"),      QStringLiteral("Documents"), QStringLiteral("Programs"),
            QStringLiteral("Downloads"),  QStringLiteral("Torrents")};
}

QString legacyMigrationMarkerKey()
{
    return QStringLiteral("meta/legacySettingsMigrated");
}

// Returns true only in the run that does the copying, even if there was nothing to copy.
bool migrateLegacySettings()
{
    QSettings current;
    if (current.value(legacyMigrationMarkerKey(), false).toBool())
        return false;
    QSettings legacy(QLatin1String(OrganisationDomain), QStringLiteral("Download Manager"));
    const QStringList keys = legacy.allKeys();
    for (const QString &key : keys) {
        // A value already set under the current names wins over the old one.
        if (!current.contains(key))
            current.setValue(key, legacy.value(key));
    }
    // Set after the loop, so a run that stops midway is repeated.
    current.setValue(legacyMigrationMarkerKey(), true);
    current.sync();
    return true;
}

} // namespace tovaro
