#pragma once
// The program's names and the places it keeps its files. The folders are derived from the
// fixed names below, not from the application object, so they are the same before the names
// are set on it (the log handler runs that early) and at every start.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tovaro {

extern const char OrganisationName[];
extern const char OrganisationDomain[];
extern const char ApplicationName[];
extern const char ApplicationVersion[];
extern const char BuildNumber[];

// Sets the organisation name and domain, the application name and the version on the
// application object (the settings store and the standard paths follow them).
void setApplicationNames();

// The application data folder: the database, the log and "session.lock".
QString dataFolder();
// The per-user private folder (mode 0700) beside the data folder, outside what a factory
// reset deletes: the single-instance lock and its hand-off channel, the update archive, the
// torrent preview cache.
QString privateFolder();
// Creates and checks the private folder; false with the reason in `error`.
bool preparePrivateFolder(QString *error = nullptr);

QString logFilePath();
QString sessionLockPath();
QString instanceLockPath();
// The hand-off channel of the instance that holds the lock: a local socket beside the lock.
QString instanceChannelPath();
QString updateArchivePath();
QString torrentPreviewCacheFolder();

// The "Tovaro" folder in the user's Downloads folder (empty when there is no Downloads
// location), and the names of the category folders inside it.
QString downloadsRoot();
QStringList categoryFolderNames();

// Copies the keys of the older settings store that this one lacks, once per settings store
// (recorded by its own marker key). True when it ran.
bool migrateLegacySettings();
// The marker key of that migration; a factory reset writes it again.
QString legacyMigrationMarkerKey();

} // namespace tovaro
