#include "database.h"

#include "platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

const QString &databaseFileName()
{
    static const QString name = QStringLiteral("downloads.db");
    return name;
}

// The Database object that owns the process's default connection, or null. Only touched on
// the thread that owns the connection.
const Database *g_connectionOwner = nullptr;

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

// Leaves an existing regular file of this user readable and writable by its owner only.
// Symbolic links and other users' files are left alone.
void makeOwnerOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return;
    if ((info.st_mode & 07777) != 0600)
        ::chmod(native.constData(), 0600);
}

// Creates `path` as an empty file that only its owner can read and write, before SQLite
// creates it with the usual mode (its log and shared-memory files take the database file's
// mode). Something already at `path` is only tightened.
void preparePrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    makeOwnerOnly(path);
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

// Copies an older version's file into our folder (never over an existing file) and makes the
// copy private.
void adoptFile(const QString &from, const QString &to)
{
    if (QFile::copy(from, to))
        makeOwnerOnly(to);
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
    adoptFile(legacyDatabase, databasePath);
    // The last commits of a database in write-ahead-log mode may live only in its log.
    const QString legacyWal = legacyDatabase + QStringLiteral("-wal");
    if (QFileInfo::exists(legacyWal))
        adoptFile(legacyWal, databasePath + QStringLiteral("-wal"));
    const QDir current(folder);
    const QString legacyKey = legacyDir.filePath(QStringLiteral(".dbkey"));
    if (QFileInfo::exists(legacyKey))
        adoptFile(legacyKey, current.filePath(QStringLiteral(".dbkey")));
    const QString legacyBackup = legacyDatabase + QStringLiteral(".bak");
    if (QFileInfo::exists(legacyBackup))
        adoptFile(legacyBackup, databasePath + QStringLiteral(".bak"));
}

bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Renames `from` to `to`. True when nothing is left under `from` (also when nothing was
// there). Never copies: setting a file aside keeps its bytes and needs no free space.
bool setAside(const QString &from, const QString &to)
{
    if (!existsOrIsLink(from))
        return true;
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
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

// The number of tables, views, indexes and triggers the database holds; -1 (with `error` set)
// when that cannot be read.
int schemaObjectCount(const QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) || !query.next()) {
        *error = query.lastError();
        return -1;
    }
    return query.value(0).toInt();
}

// A path as it stands in a sentence for the user: kept left to right inside right-to-left text.
QString pathInText(const QString &path)
{
    return QChar(0x202A) + QDir::toNativeSeparators(path) + QChar(0x202C);
}

// What keeps the database at `path` from being opened or written, as the system words it: a
// folder in its place, or a data folder the system will not let us write (a read-only or full
// disk, no access). Empty when neither is the case.
QString diskProblemAt(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QCoreApplication::translate("Database", "A folder is in its place, not a database file.");
    const QString folder = info.absolutePath();
    const QString cause = platform::folderWriteProblem(folder);
    if (cause.isEmpty())
        return {};
    return QCoreApplication::translate("Database", "The folder %1 cannot be written: %2.").arg(pathInText(folder), cause);
}

bool isNonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// The health check started ahead of open() (checkStoredFileAhead): the file, and the answer
// once the thread has finished. Touched by the GUI thread only, except the answer, written by
// the thread before it finishes and read after waiting for it.
struct AheadCheck {
    QString path;
    QThread *thread = nullptr;
    bool ran = false; // the file opened and the check ran: the answer below counts
    bool passed = false;
    QSqlError error;
};
AheadCheck *g_aheadCheck = nullptr;

// SQLite's own handle of a connection opened by Qt's driver, or null.
sqlite3 *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// Whether the statement `query` prepared still lives: the driver finalises the statements of a
// connection it closes.
bool statementAlive(const QSqlQuery &query)
{
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return false;
    return *static_cast<sqlite3_stmt *const *>(handle.constData()) != nullptr;
}

// Closes `db` without copying its write-ahead log into the file: another connection decides
// what happens to the log.
void closeLeavingLog(QSqlDatabase &db)
{
    if (sqlite3 *raw = handleOf(db))
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.close();
}

// The answer of the check started ahead for `path`, waited for; false when none was started
// for that file or it could not run (the check then runs on the main connection).
bool takeAheadCheck(const QString &path, bool *passed, QSqlError *error)
{
    if (!g_aheadCheck)
        return false;
    AheadCheck *check = std::exchange(g_aheadCheck, nullptr);
    check->thread->wait();
    delete check->thread;
    const bool usable = check->ran && check->path == path;
    if (usable) {
        *passed = check->passed;
        *error = check->error;
    }
    delete check;
    return usable;
}

enum class BackupState {
    Missing,
    Healthy,
    Unusable,  // empty, or SQLite found it damaged
    Foreign,   // a healthy database, but not a download list of ours (another program's, or newer)
    Unchecked, // it could not be read (unreadable, locked, an I/O error): it may be healthy
};

BackupState checkBackup(const QString &backupPath, QString *why)
{
    if (!existsOrIsLink(backupPath))
        return BackupState::Missing;
    const QFileInfo info(backupPath);
    if (info.isFile() && info.size() == 0)
        return BackupState::Unusable;

    static const QString name = QStringLiteral("dm_healthcheck");
    BackupState state = BackupState::Unchecked;
    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        check.setDatabaseName(backupPath);
        QSqlError error;
        if (check.open()) {
            if (quickCheckPasses(check, &error))
                state = Database::holdsOurSchema(check) ? BackupState::Healthy : BackupState::Foreign;
            else if (!error.isValid() || reportsDamage(error))
                state = BackupState::Unusable;
            check.close();
        } else {
            error = check.lastError();
            if (reportsDamage(error))
                state = BackupState::Unusable;
        }
        if (state == BackupState::Unchecked)
            *why = error.text();
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

// Copies the backup to `path` (a private, synced file). False when the copy failed; nothing
// is then left at `path`.
bool restoreBackupCopy(const QString &backup, const QString &path)
{
    if (!QFile::copy(backup, path)) {
        if (existsOrIsLink(path))
            QFile::remove(path);
        return false;
    }
    makeOwnerOnly(path);
    if (!platform::syncPath(path)) {
        QFile::remove(path);
        return false;
    }
    platform::syncPath(QFileInfo(path).absolutePath());
    return true;
}

} // namespace

Database::Database(QObject *parent)
    : QObject(parent)
{
}

namespace {

// Writes the compacted copy `backup` of the database `db` is open on: into a temporary file,
// synced, then renamed over the previous copy, so a crash leaves one complete copy or the other.
// A failed copy keeps the previous one.
void writeBackupCopy(sqlite3 *db, const QString &backup)
{
    const QString temporary = backup + QStringLiteral(".tmp");
    QFile::remove(temporary);
    // VACUUM INTO writes into an empty file that is already there, keeping its private mode.
    preparePrivateFile(temporary);

    const QByteArray target = QFile::encodeName(temporary);
    sqlite3_stmt *statement = nullptr;
    int result = sqlite3_prepare_v2(db, "VACUUM INTO ?", -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, target.constData(), int(target.size()), SQLITE_TRANSIENT);
        result = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) {
        qWarning().noquote() << "[Database] backup (VACUUM INTO) failed:" << QString::fromUtf8(sqlite3_errmsg(db));
        QFile::remove(temporary);
        return;
    }

    // VACUUM INTO does not sync its output: the copy is made durable before it replaces the old
    // backup in one atomic rename.
    if (!platform::syncPath(temporary)) {
        qWarning().noquote() << "[Database] backup failed: cannot sync" << temporary;
        QFile::remove(temporary);
        return;
    }
    if (std::rename(target.constData(), QFile::encodeName(backup).constData()) != 0) {
        qWarning().noquote() << "[Database] backup failed: cannot replace" << backup;
        QFile::remove(temporary);
        return;
    }
    platform::syncPath(QFileInfo(backup).absolutePath());
}

} // namespace

namespace {

std::mutex g_workerProbeMutex;
std::function<void(Database::WorkerStep)> g_workerProbe;

// Runs the probe tests set, on the worker's thread.
void workerStepReached(Database::WorkerStep step)
{
    std::function<void(Database::WorkerStep)> probe;
    {
        std::lock_guard<std::mutex> lock(g_workerProbeMutex);
        probe = g_workerProbe;
    }
    if (probe)
        probe(step);
}

} // namespace

void Database::setWorkerProbe(std::function<void(WorkerStep)> probe)
{
    std::lock_guard<std::mutex> lock(g_workerProbeMutex);
    g_workerProbe = std::move(probe);
}

// Works on the database file on a thread of its own, with a connection of its own, where the
// GUI thread would otherwise wait for the disk: it copies the write-ahead log into the file
// (where SQLite would do it inside the commit that filled the log; a checkpoint writes and
// syncs every page the log holds) and writes the periodic backup copy. Its checkpoints are
// passive: they never wait for a writer and no writer waits for them. The main connection's
// commits tell it when the log has grown.
class StoreWorker
{
public:
    // SQLite's own threshold for a checkpoint, in pages of the log.
    static constexpr int kLogPages = 1000;

    // Null when its connection does not open: SQLite's own checkpoints stay.
    static std::unique_ptr<StoreWorker> start(sqlite3 *main, const QString &path)
    {
        sqlite3 *own = nullptr;
        // The connection learns that the file is in WAL mode when it first reads it.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
            || sqlite3_exec(own, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(own);
            return nullptr;
        }
        return std::unique_ptr<StoreWorker>(new StoreWorker(main, own, path + QStringLiteral("-wal")));
    }
    // Waits for the work running on the thread; work asked for and not begun is dropped.
    ~StoreWorker()
    {
        // SQLite's own checkpoints again, for as long as the connection stays open.
        sqlite3_wal_autocheckpoint(m_main, kLogPages);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        sqlite3_close(m_own);
    }
    // Waits for the work running on the thread and keeps the next from starting while the lock
    // is held: the main connection's own checkpoints would give up meanwhile.
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(m_running); }
    // The same without waiting: the lock is not owned when work is running.
    std::unique_lock<std::mutex> tryHold() { return std::unique_lock<std::mutex>(m_running, std::try_to_lock); }
    // Writes the backup copy `backup` on the thread (see writeBackupCopy()).
    void backUp(const QString &backup)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_backup = backup;
        }
        m_wake.notify_all();
    }
    // Syncs the write-ahead log on the thread within `delay` (or sooner, when a sync asked for
    // earlier is due first): the deferred commits made until then become durable.
    void syncLogWithin(std::chrono::milliseconds delay)
    {
        const auto due = std::chrono::steady_clock::now() + delay;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_logSyncDue && *m_logSyncDue <= due)
                return;
            m_logSyncDue = due;
        }
        m_wake.notify_all();
    }
    StoreWorker(const StoreWorker &) = delete;
    StoreWorker &operator=(const StoreWorker &) = delete;

private:
    StoreWorker(sqlite3 *main, sqlite3 *own, const QString &wal) : m_main(main), m_own(own), m_wal(wal)
    {
        m_thread = std::thread([this] { run(); });
        // Takes the place of SQLite's own checkpoints on the main connection.
        sqlite3_wal_hook(m_main, &StoreWorker::committed, this);
    }

    static int committed(void *self, sqlite3 *main, const char *, int pages)
    {
        auto *worker = static_cast<StoreWorker *>(self);
        if (pages < kLogPages) {
            worker->m_overSincePages = 0;
            return SQLITE_OK;
        }
        if (worker->m_overSincePages == 0)
            worker->m_overSincePages = pages;
        {
            std::lock_guard<std::mutex> lock(worker->m_mutex);
            worker->m_due = true;
        }
        worker->m_wake.notify_all();
        // A log that keeps growing while the worker copies it (a burst of commits) is copied here
        // too, as SQLite would, before it takes up the disk; not one that another connection took
        // far past the threshold in one write (a large torrent's metadata), which is left to the
        // worker.
        if (pages >= std::max(kLogPages * 3 / 2, worker->m_overSincePages + kLogPages / 2))
            sqlite3_wal_checkpoint(main, nullptr);
        return SQLITE_OK;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            const bool ready = m_stop || m_due || !m_backup.isEmpty()
                || (m_logSyncDue && *m_logSyncDue <= std::chrono::steady_clock::now());
            if (!ready) {
                // Woken by new work, by a sync asked for (whose time may be earlier), or by the
                // time of the sync due: looked at again in every case.
                if (m_logSyncDue)
                    m_wake.wait_until(lock, *m_logSyncDue);
                else
                    m_wake.wait(lock);
                continue;
            }
            if (m_stop)
                break;
            if (m_logSyncDue && *m_logSyncDue <= std::chrono::steady_clock::now()) {
                m_logSyncDue.reset();
                lock.unlock();
                // Every commit written to the log until now reaches the disk. A checkpoint or a
                // full commit may have done it already; a second sync costs little.
                if (!platform::syncPath(m_wal))
                    qWarning().noquote() << "[Database] could not sync the write-ahead log" << m_wal;
                lock.lock();
                continue;
            }
            const bool checkpoint = std::exchange(m_due, false);
            const QString backup = std::exchange(m_backup, QString());
            lock.unlock();
            {
                std::lock_guard<std::mutex> running(m_running);
                // Busy (another checkpoint runs) or failed: the next commit over the threshold
                // asks again, and close() checkpoints in any case.
                if (checkpoint) {
                    workerStepReached(Database::WorkerStep::Checkpoint);
                    sqlite3_wal_checkpoint_v2(m_own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                }
                if (!backup.isEmpty()) {
                    workerStepReached(Database::WorkerStep::Backup);
                    writeBackupCopy(m_own, backup);
                }
            }
            lock.lock();
        }
    }

    sqlite3 *m_main;
    sqlite3 *m_own;
    const QString m_wal;
    std::mutex m_mutex;
    // Held while work runs.
    std::mutex m_running;
    std::condition_variable m_wake;
    bool m_due = false;
    // The log's size in pages at the first commit that found it over the threshold; 0 while it
    // is under. Only the main connection's commits read and write it.
    int m_overSincePages = 0;
    QString m_backup;
    std::optional<std::chrono::steady_clock::time_point> m_logSyncDue;
    bool m_stop = false;
    std::thread m_thread;
};

Database::~Database()
{
    close();
    stopWorker();
}

void Database::startWorker(const QString &path)
{
    stopWorker();
    if (sqlite3 *db = handleOf(m_db)) {
        m_worker = StoreWorker::start(db, path);
        sqlite3_commit_hook(db, &Database::countCommit, this);
    }
}

int Database::countCommit(void *self)
{
    auto *db = static_cast<Database *>(self);
    ++db->m_commits;
    if (db->m_diskSyncFull)
        ++db->m_syncedCommits;
    return 0; // the commit goes ahead
}

void Database::stopWorker()
{
    m_worker.reset();
}

QSqlQuery *Database::prepared(Statement which, const QString &sql, QSqlError *error)
{
    std::unique_ptr<QSqlQuery> &slot = m_prepared[size_t(which)];
    // A connection closed under the statement (by another store object of the process, say)
    // has finalised it: it is prepared again.
    if (slot && !statementAlive(*slot))
        slot.reset();
    if (!slot) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        if (!query->prepare(sql)) {
            if (error)
                *error = query->lastError();
            return nullptr;
        }
        slot = std::move(query);
    }
    return slot.get();
}

void Database::dropPreparedStatements()
{
    for (auto &statement : m_prepared)
        statement.reset();
}

void Database::assertConnectionThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "Database",
               "used from a thread that does not own the database connection");
}

bool Database::ownsConnection() const
{
    return g_connectionOwner == this;
}

void Database::releaseConnection()
{
    if (ownsConnection())
        g_connectionOwner = nullptr;
    dropPreparedStatements();
    m_db = QSqlDatabase();
}

void Database::checkStoredFileAhead()
{
    if (g_aheadCheck)
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        return;
    const QString path = QDir(folder).filePath(databaseFileName());
    const QFileInfo info(path);
    // A missing file is made (or taken over from an older version) by open(), which checks it.
    if (!info.isFile() || info.isSymLink())
        return;
    auto *check = new AheadCheck;
    check->path = path;
    check->thread = QThread::create([check] {
        static const QString name = QStringLiteral("dm_checkahead");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(check->path);
            // Opened as the main connection will be; when it does not open, the main
            // connection's own open decides what happens.
            if (db.open()) {
                check->passed = quickCheckPasses(db, &check->error);
                check->ran = true;
                closeLeavingLog(db);
            }
        }
        QSqlDatabase::removeDatabase(name);
    });
    g_aheadCheck = check;
    check->thread->start();
}

namespace {

// Runs `work` with a connection of the calling thread's own to the database file `file`
// (`options` as QSqlDatabase takes them), closed again without copying the log; `work` is not
// run when the file does not open.
void withOwnConnection(const QString &file, const QString &options, const std::function<void(QSqlDatabase &)> &work)
{
    const QString name = QStringLiteral("dm_aside_%1").arg(quintptr(QThread::currentThreadId()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(options);
        if (db.open()) {
            work(db);
            closeLeavingLog(db);
        }
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

QByteArray Database::readTorrentInfoAside(const QString &file, qint64 id, const QByteArray &infoHash)
{
    QByteArray info;
    withOwnConnection(file, QStringLiteral("QSQLITE_OPEN_READONLY"), [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        if (query.prepare(QStringLiteral("SELECT info FROM torrent_metadata WHERE task_id = ? AND info_hash = ?"))) {
            query.addBindValue(id);
            query.addBindValue(QString::fromLatin1(infoHash));
            if (query.exec() && query.next())
                info = query.value(0).toByteArray();
        }
    });
    return info;
}

bool Database::keepTorrentInfoAside(const QString &file, qint64 id, const QByteArray &infoHash, const QByteArray &info,
                                    bool checkKept)
{
    bool kept = false;
    withOwnConnection(file, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"), [&](QSqlDatabase &db) {
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));
        kept = keepTorrentInfoOn(db, id, infoHash, info, checkKept, false);
    });
    return kept;
}

QString Database::databasePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(databaseFileName());
}

bool Database::open()
{
    m_openError.clear();
    const bool opened = openFile();
    if (opened) {
        m_openError.clear();
    } else {
        if (m_openError.isEmpty())
            noteOpenError(tr("It could not be opened."));
        qWarning().noquote() << "[Database] the download list cannot be used:" << m_openError;
    }
    return opened;
}

void Database::noteOpenError(const QString &cause)
{
    const QString path = databasePath();
    const QString problem = path.isEmpty() ? QString() : diskProblemAt(path);
    m_openError = problem.isEmpty() ? cause : problem;
}

bool Database::openFile()
{
    m_unfinishedNames.reset();
    assertConnectionThread();
    m_outcome = OpenOutcome::NotOpened;
    m_recovery = OpenOutcome::NotOpened;
    // Opening the shared connection under another object would close it under that object and
    // roll back whatever transaction it has open.
    if (g_connectionOwner && !ownsConnection()) {
        qWarning().noquote() << "[Database] open refused: another Database object holds the default connection";
        m_openError = tr("Another part of the program holds it.");
        return false;
    }

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !platform::makePrivateFolder(folder)) {
        const int error = errno; // before the log line, which writes a file
        qWarning().noquote() << "[Database] cannot create the data folder" << folder;
        m_openError = tr("The folder %1 cannot be created: %2.").arg(pathInText(folder), platform::errorText(error));
        return false;
    }
    const QString path = QDir(folder).filePath(databaseFileName());

    if (!QFileInfo::exists(path))
        adoptLegacyFolder(folder, path);
    // A file found here held tasks once; one made by this open is a first start.
    m_fileWasThere = existsOrIsLink(path);

    // The default connection is registered once per process and reused by every later open,
    // so open, close and open again work in one process.
    g_connectionOwner = this;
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
    stopWorker();
    dropPreparedStatements();
    if (m_db.isOpen())
        m_db.close();
    m_db.setDatabaseName(path);
    // A check started ahead is over before the files are made private and opened here.
    m_aheadCheck = AheadAnswer{};
    m_aheadCheck.taken = takeAheadCheck(path, &m_aheadCheck.passed, &m_aheadCheck.error);
    preparePrivateFile(path);
    for (const char *companion : {"-wal", "-shm", ".bak"})
        makeOwnerOnly(path + QLatin1String(companion));

    if (m_db.open()) {
        if (!ensureHealthyOrRecover(path))
            return false;
    } else {
        qWarning().noquote() << "[Database] open failed:" << m_db.lastError().text() << "— attempting recovery";
        if (!ensureHealthyOrRecover(path) || (!m_db.isOpen() && !m_db.open())) {
            qWarning().noquote() << "[Database] open failed after recovery:" << m_db.lastError().text();
            if (m_openError.isEmpty())
                noteOpenError(tr("It could not be opened: %1").arg(m_db.lastError().text()));
            return false;
        }
    }
    // A list that can only be read would show downloads whose rows are never kept: it is told
    // like one that cannot be opened. (SQLite opens a file it may not write for reading only;
    // on a read-only disk it does so when the last run left the log and the shared memory.)
    if (!connectionWritable()) {
        closeWithoutCheckpoint();
        return false;
    }
    // A file of a newer version is left exactly as it is: this build would drop what it added.
    if (refuseNewerSchema())
        return false;

    QSqlQuery settings(m_db);
    settings.exec(QStringLiteral("PRAGMA journal_mode = WAL;"));
    settings.exec(QStringLiteral("PRAGMA synchronous = FULL;"));
    settings.exec(QStringLiteral("PRAGMA temp_store = MEMORY;"));
    settings.exec(QStringLiteral("PRAGMA cache_size = -2000;"));
    settings.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
    settings.finish();

    if (!createSchema()) {
        noteOpenError(tr("Its tables could not be made ready: %1").arg(m_db.lastError().text()));
        return false;
    }
    startWorker(path);
    m_outcome = m_recovery == OpenOutcome::NotOpened ? OpenOutcome::Opened : m_recovery;
    return true;
}

bool Database::ensureHealthyOrRecover(const QString &path)
{
    assertConnectionThread();
    // Used once, by the open() that took it.
    const AheadAnswer ahead = std::exchange(m_aheadCheck, AheadAnswer{});
    if (!ownsConnection())
        return false;
    if (!m_db.isOpen()) {
        // Only a file SQLite calls damaged is set aside; a file that could not be opened for
        // another reason (busy, locked, unreadable) is kept as it is.
        const QSqlError error = m_db.lastError();
        if (!reportsDamage(error)) {
            qWarning().noquote() << "[Database] database kept, it could not be opened:" << error.text();
            noteOpenError(tr("It could not be opened: %1").arg(error.text()));
            return false;
        }
        return quarantineAndRestore(path);
    }

    QSqlError error;
    // The answer of the check started ahead on the same file; else the check runs now.
    bool passed = ahead.taken ? (error = ahead.error, ahead.passed) : quickCheckPasses(m_db, &error);
    if (passed) {
        // A file without a single table passes the check (an empty file is a valid database),
        // yet it is what a power loss can leave of a database. It is damaged like a corrupt
        // file when it was there before this open or a backup exists; only a first start
        // without a backup fills the file it has just made.
        const int objects = schemaObjectCount(m_db, &error);
        if (objects > 0 || (objects == 0 && !m_fileWasThere && !isNonEmptyFile(path + QStringLiteral(".bak"))))
            return true;
        if (objects == 0) {
            qWarning().noquote() << "[Database] the database holds no tables — treated as damaged.";
            return quarantineAndRestore(path);
        }
        passed = false;
    }
    if (error.isValid() && !reportsDamage(error)) {
        qWarning().noquote() << "[Database] health check could not run, database kept:" << error.text();
        noteOpenError(tr("It could not be read: %1").arg(error.text()));
        dropPreparedStatements();
        m_db.close();
        return false;
    }
    qWarning().noquote() << "[Database] PRAGMA quick_check FAILED — database is corrupt.";
    return quarantineAndRestore(path);
}

QString Database::unwritableCause(const QSqlError &error) const
{
    if (!m_db.isOpen())
        return m_openError.isEmpty() ? tr("The download list is not open.") : m_openError;
    if (isDiskFull(error))
        return tr("The disk is full; free some space.");
    // The system's words where the folder or the file refuses writes (a read-only disk).
    const QString path = m_db.databaseName();
    const QString folderProblem = diskProblemAt(path);
    if (!folderProblem.isEmpty())
        return folderProblem;
    const QString fileProblem = platform::fileWriteProblem(path);
    if (!fileProblem.isEmpty())
        return tr("The file %1 cannot be written: %2.").arg(pathInText(path), fileProblem);
    return tr("It cannot be written: %1").arg(error.text());
}

bool Database::connectionWritable()
{
    QSqlError refusal;
    sqlite3 *raw = handleOf(m_db);
    if (!raw || sqlite3_db_readonly(raw, "main") != 1) {
        // Taking the write lock also asks the log and the shared memory; nothing is written.
        QSqlQuery probe(m_db);
        if (probe.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            probe.exec(QStringLiteral("ROLLBACK"));
            return true;
        }
        refusal = probe.lastError();
        // Another connection writing now is no reason to give the list up.
        const int code = primaryErrorCode(refusal);
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return true;
    }
    const QString fileProblem = platform::fileWriteProblem(m_db.databaseName());
    if (!fileProblem.isEmpty())
        noteOpenError(tr("It can only be read: %1.").arg(fileProblem));
    else if (refusal.isValid())
        noteOpenError(tr("It cannot be written: %1").arg(refusal.text()));
    else
        noteOpenError(tr("It can only be read."));
    qWarning().noquote() << "[Database] the database cannot be written:" << m_openError;
    return false;
}

void Database::closeWithoutCheckpoint()
{
    m_unfinishedNames.reset();
    stopWorker();
    dropPreparedStatements();
    if (!m_db.isOpen())
        return;
    // Closing normally would copy the write-ahead log into the damaged file and delete the log.
    closeLeavingLog(m_db);
}

bool Database::quarantineAndRestore(const QString &path)
{
    closeWithoutCheckpoint();

    const QString backup = path + QStringLiteral(".bak");
    const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QString()};
    // The quarantine and a backup set aside share one stamp; two quarantines within one second
    // must not collide, so a later one gets a counter.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString tag = QStringLiteral(".corrupt-") + stamp;
    for (int n = 2;; ++n) {
        bool taken = existsOrIsLink(backup + tag);
        for (const QString &suffix : suffixes)
            taken = taken || existsOrIsLink(path + tag + suffix);
        if (!taken)
            break;
        tag = QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    const QString quarantine = path + tag;
    const QString backupAside = backup + tag;

    // The log and the shared-memory file go first: a log left beside a restored or fresh
    // database would be replayed into it. Whenever the database cannot be replaced without
    // losing a file, everything moved goes back and nothing is left under a quarantine name.
    QStringList moved;
    const auto putBack = [&] {
        for (const QString &suffix : std::as_const(moved)) {
            if (!setAside(quarantine + suffix, path + suffix))
                qWarning().noquote() << "[Database] could not move" << quarantine + suffix << "back to" << path + suffix;
        }
    };
    for (const QString &suffix : suffixes) {
        if (setAside(path + suffix, quarantine + suffix)) {
            moved << suffix;
            continue;
        }
        qWarning().noquote() << "[Database] cannot set aside" << path + suffix << "— database kept, nothing restored";
        noteOpenError(tr("It is damaged and cannot be set aside."));
        putBack();
        return false;
    }
    // Told once the quarantine stays: a file moved back was never quarantined.
    const auto noteQuarantine = [&] {
        qWarning().noquote() << "[Database] Quarantined corrupt database to" << quarantine;
    };

    QString why;
    switch (checkBackup(backup, &why)) {
    case BackupState::Healthy: {
        const QDateTime backupTime = QFileInfo(backup).lastModified();
        if (!restoreBackupCopy(backup, path)) {
            qWarning().noquote() << "[Database] the healthy backup" << backup
                                 << "could not be copied — database kept, nothing restored";
            noteOpenError(tr("It is damaged, and its backup %1 cannot be copied.").arg(QDir::toNativeSeparators(backup)));
            putBack();
            return false;
        }
        noteQuarantine();
        qWarning().noquote() << "[Database] Restored database from healthy backup" << backup;
        qWarning().noquote() << "[Database] changes made after the backup of"
                             << backupTime.toString(Qt::ISODate) << "live only in" << quarantine;
        m_recovery = OpenOutcome::RestoredBackup;
        preparePrivateFile(path);
        return m_db.open();
    }
    case BackupState::Unchecked:
        qWarning().noquote() << "[Database] the backup" << backup << "could not be checked:" << why
                             << "— database kept, nothing restored";
        noteOpenError(tr("It is damaged, and its backup %1 cannot be used: %2")
                          .arg(QDir::toNativeSeparators(backup), why));
        putBack();
        return false;
    case BackupState::Foreign:
        qWarning().noquote() << "[Database] the backup" << backup
                             << "is not a download list this version knows — it is not restored";
        [[fallthrough]];
    case BackupState::Unusable:
        // The next backup copy would replace it: keep it beside the quarantine instead.
        if (!setAside(backup, backupAside)) {
            qWarning().noquote() << "[Database] cannot set aside the unusable backup" << backup
                                 << "— database kept, nothing restored";
            noteOpenError(tr("It is damaged, and its damaged backup %1 cannot be set aside.")
                              .arg(QDir::toNativeSeparators(backup)));
            putBack();
            return false;
        }
        qWarning().noquote() << "[Database] Set aside the unusable backup to" << backupAside;
        break;
    case BackupState::Missing:
        break;
    }

    noteQuarantine();
    qWarning().noquote() << "[Database] No healthy backup available — starting fresh.";
    qWarning().noquote() << "[Database] the tasks of the damaged database live only in" << quarantine;
    m_recovery = OpenOutcome::StartedFresh;
    preparePrivateFile(path);
    return m_db.open();
}

bool Database::setAsideNewerFile()
{
    assertConnectionThread();
    const QString path = databasePath();
    if (path.isEmpty())
        return false;
    closeWithoutCheckpoint();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString tag = QStringLiteral(".newer-") + stamp;
    const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral(".bak"), QString()};
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const QString &suffix : suffixes)
            taken = taken || existsOrIsLink(path + tag + suffix);
        if (!taken)
            break;
        tag = QStringLiteral(".newer-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    QStringList moved;
    for (const QString &suffix : suffixes) {
        if (setAside(path + suffix, path + tag + suffix)) {
            moved << suffix;
            continue;
        }
        qWarning().noquote() << "[Database] cannot set aside" << path + suffix;
        for (const QString &back : std::as_const(moved))
            setAside(path + tag + back, path + back);
        return false;
    }
    platform::syncPath(QFileInfo(path).absolutePath());
    qWarning().noquote() << "[Database] set the newer version's database aside as" << path + tag;
    return true;
}

bool Database::backupCopyWanted(QString *backup) const
{
    if (!m_db.isOpen() || m_db.databaseName().isEmpty())
        return false;
    *backup = m_db.databaseName() + QStringLiteral(".bak");
    return true;
}

void Database::backupNow()
{
    assertConnectionThread();
    QString backup;
    sqlite3 *db = handleOf(m_db);
    if (!db || !backupCopyWanted(&backup))
        return;
    // One copy at a time: the worker's may be running.
    const auto held = m_worker ? m_worker->hold() : std::unique_lock<std::mutex>();
    writeBackupCopy(db, backup);
}

void Database::backUpInBackground()
{
    assertConnectionThread();
    QString backup;
    if (!m_worker) {
        backupNow();
        return;
    }
    if (backupCopyWanted(&backup))
        m_worker->backUp(backup);
}

void Database::close()
{
    assertConnectionThread();
    m_unfinishedNames.reset();
    if (!ownsConnection())
        return;
    stopWorker();
    if (m_db.isOpen()) {
        if (!writePendingRows()) {
            QStringList ids;
            for (auto it = m_pendingRows.cbegin(); it != m_pendingRows.cend(); ++it)
                ids << QString::number(it.key());
            qWarning().noquote() << "[Database] closing with" << ids.size()
                                 << "task rows that could not be written: tasks" << ids.join(QStringLiteral(", "));
        }
        // The log is emptied before the copy is made: a nearly full disk has room for the copy
        // once the log's space is free.
        {
            QSqlQuery query(m_db);
            query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        backupNow();
        {
            QSqlQuery query(m_db);
            query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        dropPreparedStatements();
        m_db.close();
    }
    m_pendingRows.clear();
    m_rowsInTransaction.clear();
    m_inTransaction = false;
    m_deferredSync = false;
    m_waitingRowsInTransaction = 0;
    m_waitingCause.clear();
    if (m_retryTimer)
        m_retryTimer->stop();
    releaseConnection();
}

void Database::shrinkMemory()
{
    assertConnectionThread();
    if (!m_db.isOpen())
        return;
    // The vacuum's log is copied back and emptied here; a checkpoint running on the
    // worker's thread meanwhile would make that copy give up and leave the file as large.
    const auto held = m_worker ? m_worker->hold() : std::unique_lock<std::mutex>();
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("VACUUM;"));
    query.exec(QStringLiteral("PRAGMA shrink_memory;"));
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
}

void Database::flushWal()
{
    assertConnectionThread();
    if (!m_db.isOpen())
        return;
    // Never waits for the worker: while it copies the log (the same work) or writes the backup
    // copy, this checkpoint is left out and the next finished task asks again.
    const auto held = m_worker ? m_worker->tryHold() : std::unique_lock<std::mutex>();
    QSqlQuery query(m_db);
    if (!m_worker || held.owns_lock())
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE);"));
    query.exec(QStringLiteral("PRAGMA shrink_memory;"));
}

void Database::setDiskSync(bool full)
{
    // Only outside a transaction: SQLite ignores the setting inside one.
    m_diskSyncFull = full;
    QSqlQuery query(m_db);
    if (!query.exec(full ? QStringLiteral("PRAGMA synchronous = FULL;") : QStringLiteral("PRAGMA synchronous = NORMAL;")))
        qWarning().noquote() << "[Database] could not set the disk sync:" << query.lastError().text();
}

bool Database::beginTransaction(Sync sync)
{
    assertConnectionThread();
    // Only a worker bounds how long a deferred commit stays unsynced.
    const bool deferred = sync == Sync::Deferred && !m_inTransaction && m_worker;
    if (deferred)
        setDiskSync(false);
    const bool started = m_db.transaction();
    if (!started)
        qWarning().noquote() << "[Database] beginTransaction failed:" << m_db.lastError().text();
    if (started) {
        m_inTransaction = true;
        m_deferredSync = deferred;
        m_syncAtCommit = false;
        m_rowsInTransaction.clear();
    } else if (deferred) {
        setDiskSync(true);
    }
    return started;
}

QSqlError Database::failedCommitError() const
{
    // The driver reports a failed commit without SQLite's code; the connection still has it.
    const QSqlError error = m_db.lastError();
    if (sqlite3 *db = handleOf(m_db))
        return QSqlError(error.driverText(), error.databaseText(), error.type(),
                         QString::number(sqlite3_extended_errcode(db)));
    return error;
}

bool Database::commitTransaction()
{
    assertConnectionThread();
    const bool committed = m_db.commit();
    m_inTransaction = false;
    const bool deferred = std::exchange(m_deferredSync, false);
    const bool syncNow = std::exchange(m_syncAtCommit, false);
    if (!committed) {
        const QSqlError error = failedCommitError();
        qWarning().noquote() << "[Database] commit failed, rolling back:" << error.text();
        m_db.rollback();
        if (deferred)
            setDiskSync(true);
        // Rows saved inside the transaction are gone again: they wait to be written anew.
        m_unfinishedNames.reset();
        const QList<StoredRow> lost = m_rowsInTransaction.values();
        m_rowsInTransaction.clear();
        m_waitingRowsInTransaction = 0;
        keepPending(lost, error);
    } else {
        if (deferred) {
            setDiskSync(true);
            // What a full commit would have synced. When that fails the worker tries again.
            if (!(syncNow && syncLog()) && m_worker)
                m_worker->syncLogWithin(std::chrono::milliseconds(m_deferredSyncBoundMs));
        }
        if (const int settled = std::exchange(m_waitingRowsInTransaction, 0))
            settleWaitingRows(settled);
    }
    m_rowsInTransaction.clear();
    return committed;
}

void Database::syncAtCommit()
{
    assertConnectionThread();
    if (m_inTransaction)
        m_syncAtCommit = true;
}

void Database::setDeferredSyncBound(int ms)
{
    m_deferredSyncBoundMs = std::max(0, ms);
}

bool Database::syncLog()
{
    const QString wal = m_db.databaseName() + QStringLiteral("-wal");
    if (platform::syncPath(wal))
        return true;
    qWarning().noquote() << "[Database] could not sync the write-ahead log" << wal;
    return false;
}
