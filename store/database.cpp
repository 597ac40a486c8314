#include "database.h"

#include "platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <cstdio>
#include <utility>

namespace {

const QString &databaseFileName()
{
    static const QString name = QStringLiteral("downloads.db");
    return name;
}

// SQLite's primary result codes we tell apart (the low byte of an extended code).
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;

int primaryErrorCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

// Whether SQLite said the file itself is damaged (as opposed to busy, locked or unreadable).
bool reportsDamage(const QSqlError &error)
{
    const int code = primaryErrorCode(error);
    return code == SqliteCorrupt || code == SqliteNotADatabase;
}

// The sibling folder older versions used, or `folder` itself when none is known.
QString legacyFolderFor(const QString &folder)
{
    struct Names {
        QString spaced;
        QString underscored;
    };
    static const Names names = [] {
        const QString product = QCoreApplication::applicationName();
        QString underscored = product;
        underscored.replace(QLatin1Char(' '), QLatin1Char('_'));
        return Names{product, underscored};
    }();
    static const QString legacySpaced = QStringLiteral("Download Manager");
    static const QString legacyUnderscored = QStringLiteral("Download_Manager");

    if (!names.spaced.isEmpty() && folder.endsWith(names.spaced))
        return folder.left(folder.size() - names.spaced.size()) + legacySpaced;
    if (!names.underscored.isEmpty() && folder.endsWith(names.underscored))
        return folder.left(folder.size() - names.underscored.size()) + legacyUnderscored;
    return folder;
}

// On the first start without a database, takes over the files of an older version's folder.
// Nothing is overwritten and copy failures are not reported.
void adoptLegacyFolder(const QString &folder, const QString &databasePath)
{
    const QString legacy = legacyFolderFor(folder);
    if (QDir::cleanPath(legacy) == QDir::cleanPath(folder))
        return;
    const QDir legacyDir(legacy);
    const QString legacyDatabase = legacyDir.filePath(databaseFileName());
    if (!QFileInfo(legacyDatabase).isFile())
        return;
    qInfo().noquote() << "[Database] Adopting database from" << legacy;
    QFile::copy(legacyDatabase, databasePath);
    // The last commits of a database in write-ahead-log mode may live only in its log.
    const QString legacyWal = legacyDatabase + QStringLiteral("-wal");
    if (QFileInfo::exists(legacyWal))
        QFile::copy(legacyWal, databasePath + QStringLiteral("-wal"));
    const QDir current(folder);
    const QString legacyKey = legacyDir.filePath(QStringLiteral(".dbkey"));
    if (QFileInfo::exists(legacyKey))
        QFile::copy(legacyKey, current.filePath(QStringLiteral(".dbkey")));
    const QString legacyBackup = legacyDatabase + QStringLiteral(".bak");
    if (QFileInfo::exists(legacyBackup))
        QFile::copy(legacyBackup, databasePath + QStringLiteral(".bak"));
}

// Moves `from` to `to` (renamed, or copied and then removed). True when nothing is left under
// `from`. A copy is never left behind when the original could not be removed.
bool setAside(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (QFile::rename(from, to))
        return true;
    if (QFile::copy(from, to)) {
        if (QFile::remove(from))
            return true;
        QFile::remove(to);
    }
    return false;
}

// Runs `PRAGMA quick_check` on `db`. True when it answered "ok"; `error` receives the error of
// a statement that could not run (left valid when the check ran but found damage).
bool quickCheckPasses(const QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        if (error)
            *error = query.lastError();
        return false;
    }
    if (!query.next()) {
        if (error)
            *error = query.lastError();
        return false;
    }
    return query.value(0).toString().compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0;
}

bool backupIsHealthy(const QString &backupPath)
{
    static const QString name = QStringLiteral("dm_healthcheck");
    bool healthy = false;
    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        check.setDatabaseName(backupPath);
        if (check.open()) {
            healthy = quickCheckPasses(check, nullptr);
            check.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return healthy;
}

} // namespace

Database::Database(QObject *parent)
    : QObject(parent)
{
}

Database::~Database()
{
    close();
}

bool Database::open()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        qWarning().noquote() << "[Database] cannot create the data folder" << folder;
        return false;
    }
    const QString path = QDir(folder).filePath(databaseFileName());

    if (!QFileInfo::exists(path))
        adoptLegacyFolder(folder, path);

    // The default connection is registered once per process and reused by every later open,
    // so open, close and open again work in one process.
    const QString connection = QLatin1String(QSqlDatabase::defaultConnection);
    if (!m_db.isValid()) {
        if (QSqlDatabase::contains(connection))
            m_db = QSqlDatabase::database(connection, false);
        if (!m_db.isValid() || m_db.driverName() != QLatin1String("QSQLITE")) {
            m_db = QSqlDatabase();
            if (QSqlDatabase::contains(connection))
                QSqlDatabase::removeDatabase(connection);
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        }
    }
    if (m_db.isOpen())
        m_db.close();
    m_db.setDatabaseName(path);

    if (m_db.open()) {
        if (!ensureHealthyOrRecover(path))
            return false;
    } else {
        qWarning().noquote() << "[Database] open failed:" << m_db.lastError().text() << "— attempting recovery";
        if (!ensureHealthyOrRecover(path) || (!m_db.isOpen() && !m_db.open())) {
            qWarning().noquote() << "[Database] open failed after recovery:" << m_db.lastError().text();
            return false;
        }
    }

    QSqlQuery settings(m_db);
    settings.exec(QStringLiteral("PRAGMA journal_mode = WAL;"));
    settings.exec(QStringLiteral("PRAGMA synchronous = FULL;"));
    settings.exec(QStringLiteral("PRAGMA temp_store = MEMORY;"));
    settings.exec(QStringLiteral("PRAGMA cache_size = -2000;"));
    settings.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
    settings.finish();

    return createSchema();
}

bool Database::ensureHealthyOrRecover(const QString &path)
{
    if (!m_db.isOpen()) {
        // Only a file SQLite calls damaged is set aside; a file that could not be opened for
        // another reason (busy, locked, unreadable) is kept as it is.
        const QSqlError error = m_db.lastError();
        if (!reportsDamage(error)) {
            qWarning().noquote() << "[Database] database kept, it could not be opened:" << error.text();
            return false;
        }
        return quarantineAndRestore(path);
    }

    QSqlError error;
    if (quickCheckPasses(m_db, &error))
        return true;
    if (error.isValid() && !reportsDamage(error)) {
        qWarning().noquote() << "[Database] health check could not run, database kept:" << error.text();
        m_db.close();
        return false;
    }
    qWarning().noquote() << "[Database] PRAGMA quick_check FAILED — database is corrupt.";
    return quarantineAndRestore(path);
}

bool Database::quarantineAndRestore(const QString &path)
{
    if (m_db.isOpen())
        m_db.close();

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QString()};
    // Two quarantines within one second must not collide: a later one gets a counter.
    QString quarantine = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const QString &suffix : suffixes)
            taken = taken || QFileInfo::exists(quarantine + suffix);
        if (!taken)
            break;
        quarantine = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    }

    // The log and the shared-memory file go first: a log left beside a restored or fresh
    // database would be replayed into it. When one of them cannot be set aside, everything
    // moved so far goes back and nothing is restored.
    QStringList moved;
    for (const QString &suffix : suffixes) {
        if (setAside(path + suffix, quarantine + suffix)) {
            moved << suffix;
            continue;
        }
        qWarning().noquote() << "[Database] cannot set aside" << path + suffix
                             << "— database kept, nothing restored";
        for (const QString &back : std::as_const(moved))
            setAside(quarantine + back, path + back);
        return false;
    }
    qWarning().noquote() << "[Database] Quarantined corrupt database to" << quarantine;

    const QString backup = path + QStringLiteral(".bak");
    const QFileInfo backupInfo(backup);
    bool restored = false;
    if (backupInfo.isFile() && backupInfo.size() > 0 && backupIsHealthy(backup)) {
        if (QFile::copy(backup, path)) {
            platform::syncPath(path);
            restored = true;
            qWarning().noquote() << "[Database] Restored database from healthy backup" << backup;
        }
    }
    if (!restored)
        qWarning().noquote() << "[Database] No healthy backup available — starting fresh.";

    return m_db.open();
}

void Database::backupNow()
{
    if (!m_db.isOpen() || m_db.databaseName().isEmpty())
        return;
    const QString backup = m_db.databaseName() + QStringLiteral(".bak");
    const QString temporary = backup + QStringLiteral(".tmp");
    QFile::remove(temporary);

    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("VACUUM INTO ?"));
    query.addBindValue(temporary);
    if (!query.exec()) {
        qWarning().noquote() << "[Database] backup (VACUUM INTO) failed:" << query.lastError().text();
        QFile::remove(temporary);
        return;
    }
    query.finish();

    // VACUUM INTO does not sync its output: make the copy durable before it replaces the old
    // backup in one atomic rename, so a crash leaves one complete backup or the other.
    if (!platform::syncPath(temporary)) {
        qWarning().noquote() << "[Database] backup failed: cannot sync" << temporary;
        QFile::remove(temporary);
        return;
    }
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(backup).constData()) != 0) {
        qWarning().noquote() << "[Database] backup failed: cannot replace" << backup;
        QFile::remove(temporary);
        return;
    }
    platform::syncPath(QFileInfo(backup).absolutePath());
}

void Database::close()
{
    if (!m_db.isOpen())
        return;
    backupNow();
    {
        QSqlQuery query(m_db);
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    m_db.close();
}

void Database::shrinkMemory()
{
    if (!m_db.isOpen())
        return;
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("VACUUM;"));
    query.exec(QStringLiteral("PRAGMA shrink_memory;"));
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
}

void Database::flushWal()
{
    if (!m_db.isOpen())
        return;
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE);"));
    query.exec(QStringLiteral("PRAGMA shrink_memory;"));
}

bool Database::beginTransaction()
{
    const bool started = m_db.transaction();
    if (!started)
        qWarning().noquote() << "[Database] beginTransaction failed:" << m_db.lastError().text();
    return started;
}

bool Database::commitTransaction()
{
    const bool committed = m_db.commit();
    if (!committed) {
        qWarning().noquote() << "[Database] commit failed, rolling back:" << m_db.lastError().text();
        m_db.rollback();
    }
    return committed;
}
