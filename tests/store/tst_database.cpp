// The database file as a whole: first start, legacy adoption, health check, quarantine and
// restore, backup copies, transactions, the owner of the connection and the modes of the files.
// Every case runs on real SQLite files in a data folder of its own.

#include "database.h"
#include "downloadtask.h"
#include "platform.h"
#include "sqltestutil.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using testutil::runSql;
using testutil::scalarIn;

QVariant mainScalar(const QString &sql)
{
    return testutil::scalar(sql);
}

sqlite3 *handleOfMain()
{
    return *static_cast<sqlite3 *const *>(testutil::connection().driver()->handle().constData());
}

bool insertTasks(int count, int firstId = 1)
{
    QSqlQuery query(testutil::connection());
    for (int i = 0; i < count; ++i) {
        query.prepare(QStringLiteral("INSERT INTO tasks (id, url, filename, save_path) VALUES (?, ?, ?, ?)"));
        query.addBindValue(firstId + i);
        query.addBindValue(QStringLiteral("https://example.test/file-%1.bin").arg(firstId + i));
        query.addBindValue(QStringLiteral("file-%1-%2.bin").arg(firstId + i).arg(QString(200, QLatin1Char('x'))));
        query.addBindValue(QStringLiteral("/downloads"));
        if (!query.exec()) {
            qWarning() << query.lastError().text();
            return false;
        }
    }
    return true;
}

using Outcome = Database::OpenOutcome;

// Every name a quarantine uses: the database, its log and shared memory, a backup set aside.
QStringList quarantined(const QString &folder)
{
    QStringList names = QDir(folder).entryList(
        {QStringLiteral("downloads.db.corrupt-*"), QStringLiteral("downloads.db.bak.corrupt-*")},
        QDir::Files | QDir::Dirs | QDir::Hidden);
    names.sort();
    return names;
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Overwrites the root page of the tasks table in place: the file stays a database whose quick
// check fails.
bool damageTasksPage(const QString &path)
{
    const int root = scalarIn(path, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'tasks'")).toInt();
    const int pageSize = scalarIn(path, QStringLiteral("PRAGMA page_size")).toInt();
    if (root <= 1 || pageSize <= 0)
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(qint64(root - 1) * pageSize)
        && file.write(QByteArray(pageSize, '\xA5')) == pageSize;
}

// Sets or clears the immutable attribute, which stops even root from renaming or deleting.
bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Counts the syncs of the database's write-ahead log that go through the platform layer, apart
// for the calling (GUI) thread and for every other thread; removed with the object.
class LogSyncCounter
{
public:
    LogSyncCounter()
    {
        platform::setSyncHook([this, gui = std::this_thread::get_id()](int fd) {
            char target[4096] = {};
            const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
            if (n > 0 && QByteArray(target, int(n)).endsWith("downloads.db-wal"))
                ++(std::this_thread::get_id() == gui ? onGuiThread : elsewhere);
            return true;
        });
    }
    ~LogSyncCounter() { platform::setSyncHook({}); }
    LogSyncCounter(const LogSyncCounter &) = delete;
    LogSyncCounter &operator=(const LogSyncCounter &) = delete;
    std::atomic<int> onGuiThread{0};
    std::atomic<int> elsewhere{0};
};

// Keeps the store's worker at a step of its work until released (or, so that a failing case
// ends, for 30 s); removed with the object.
class ParkedWorker
{
public:
    explicit ParkedWorker(Database::WorkerStep step)
    {
        Database::setWorkerProbe([this, step](Database::WorkerStep reached) {
            if (reached != step)
                return;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_parked = true;
            m_wake.notify_all();
            if (!m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; }))
                m_leftByItself = true;
            m_parked = false;
        });
    }
    ~ParkedWorker()
    {
        release();
        Database::setWorkerProbe({});
    }
    ParkedWorker(const ParkedWorker &) = delete;
    ParkedWorker &operator=(const ParkedWorker &) = delete;
    bool waitUntilParked()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_wake.wait_for(lock, std::chrono::milliseconds(testutil::kEventTimeoutMs), [this] { return m_parked; });
    }
    // Still parked, never having left by itself.
    bool parked()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_parked && !m_leftByItself;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_parked = false;
    bool m_released = false;
    bool m_leftByItself = false;
};

// A file system below SQLite that passes everything to the default one, except that it can keep
// the first sync of a write-ahead log made off the GUI thread waiting: a checkpoint of the
// store's worker is then held halfway, with SQLite's checkpoint lock taken. It lets the worker go
// after `parkMs`. Registered as the default while the object lives.
class ParkingFileSystem
{
public:
    explicit ParkingFileSystem(int parkMs)
    {
        s_self = this;
        m_parkMs = parkMs;
        m_real = sqlite3_vfs_find(nullptr);
        m_vfs = *m_real;
        m_vfs.zName = "tovaro-parking";
        m_vfs.szOsFile = int(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = &ParkingFileSystem::open;
        sqlite3_vfs_register(&m_vfs, 1);
        m_gui = std::this_thread::get_id();
    }
    ~ParkingFileSystem()
    {
        sqlite3_vfs_register(m_real, 1);
        sqlite3_vfs_unregister(&m_vfs);
        s_self = nullptr;
    }
    ParkingFileSystem(const ParkingFileSystem &) = delete;
    ParkingFileSystem &operator=(const ParkingFileSystem &) = delete;
    // The next such sync is held.
    void arm() { m_armed = true; }
    bool waitUntilParked()
    {
        return QTest::qWaitFor([this] { return m_parked.load(); }, testutil::kEventTimeoutMs);
    }

private:
    struct File {
        sqlite3_file base;
        bool wal;
        sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
    };
    static File *of(sqlite3_file *file) { return reinterpret_cast<File *>(file); }

    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        File *f = of(file);
        f->base.pMethods = nullptr;
        f->wal = (flags & SQLITE_OPEN_WAL) != 0;
        const int rc = s_self->m_real->xOpen(s_self->m_real, name, f->real(), flags, outFlags);
        if (f->real()->pMethods)
            f->base.pMethods = &s_methods;
        return rc;
    }
    static int sync(sqlite3_file *file, int flags)
    {
        File *f = of(file);
        if (f->wal && std::this_thread::get_id() != s_self->m_gui && s_self->m_armed.exchange(false)) {
            s_self->m_parked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(s_self->m_parkMs));
        }
        return f->real()->pMethods->xSync(f->real(), flags);
    }
    static int close(sqlite3_file *file)
    {
        const int rc = of(file)->real()->pMethods->xClose(of(file)->real());
        file->pMethods = nullptr;
        return rc;
    }
#define TOVARO_FORWARD(method, ...) of(file)->real()->pMethods->method(of(file)->real() __VA_OPT__(,) __VA_ARGS__)
    static int read(sqlite3_file *file, void *b, int n, sqlite3_int64 o) { return TOVARO_FORWARD(xRead, b, n, o); }
    static int write(sqlite3_file *file, const void *b, int n, sqlite3_int64 o) { return TOVARO_FORWARD(xWrite, b, n, o); }
    static int truncate(sqlite3_file *file, sqlite3_int64 size) { return TOVARO_FORWARD(xTruncate, size); }
    static int fileSize(sqlite3_file *file, sqlite3_int64 *size) { return TOVARO_FORWARD(xFileSize, size); }
    static int lock(sqlite3_file *file, int level) { return TOVARO_FORWARD(xLock, level); }
    static int unlock(sqlite3_file *file, int level) { return TOVARO_FORWARD(xUnlock, level); }
    static int reserved(sqlite3_file *file, int *out) { return TOVARO_FORWARD(xCheckReservedLock, out); }
    static int control(sqlite3_file *file, int op, void *arg) { return TOVARO_FORWARD(xFileControl, op, arg); }
    static int sectorSize(sqlite3_file *file) { return TOVARO_FORWARD(xSectorSize); }
    static int characteristics(sqlite3_file *file) { return TOVARO_FORWARD(xDeviceCharacteristics); }
    static int shmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
    {
        return TOVARO_FORWARD(xShmMap, region, size, extend, out);
    }
    static int shmLock(sqlite3_file *file, int offset, int n, int flags) { return TOVARO_FORWARD(xShmLock, offset, n, flags); }
    static void shmBarrier(sqlite3_file *file) { TOVARO_FORWARD(xShmBarrier); }
    static int shmUnmap(sqlite3_file *file, int remove) { return TOVARO_FORWARD(xShmUnmap, remove); }
    static int fetch(sqlite3_file *file, sqlite3_int64 o, int n, void **out) { return TOVARO_FORWARD(xFetch, o, n, out); }
    static int unfetch(sqlite3_file *file, sqlite3_int64 o, void *p) { return TOVARO_FORWARD(xUnfetch, o, p); }
#undef TOVARO_FORWARD

    static constexpr sqlite3_io_methods s_methods = {
        3, &close, &read, &write, &truncate, &sync, &fileSize, &lock, &unlock, &reserved, &control,
        &sectorSize, &characteristics, &shmMap, &shmLock, &shmBarrier, &shmUnmap, &fetch, &unfetch,
    };
    static inline ParkingFileSystem *s_self = nullptr;
    sqlite3_vfs *m_real = nullptr;
    sqlite3_vfs m_vfs{};
    std::thread::id m_gui;
    int m_parkMs = 0;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_parked{false};
};

} // namespace

class DatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshStartBackupOnCloseAndReopen();
    void operationsOnUnopenedDatabaseDoNothing();
    void oneOwnerOfTheConnection();
    void entryPointsCheckTheirThread();
    void filesArePrivate();
    void legacyAdoption_data();
    void legacyAdoption();
    void legacyCommitsOnlyInWal();
    void damagedDatabaseRecovered_data();
    void damagedDatabaseRecovered();
    void databaseWithoutTables_data();
    void databaseWithoutTables();
    void quarantineKeepsDatabaseAndLogByteExact_data();
    void quarantineKeepsDatabaseAndLogByteExact();
    void backupThatCannotBeCheckedKeepsEverything();
    void walThatCannotBeSetAsideKeepsEverything();
    void restoreWhoseCopyFailsKeepsEverything();
    void rowsWaitForRoomOnAFullDisk_data();
    void rowsWaitForRoomOnAFullDisk();
    void lockedDatabaseIsKept();
    void failedBackupKeepsPreviousOne_data();
    void failedBackupKeepsPreviousOne();
    void backupInBackgroundHoldsCommittedRows();
    void folderWithApostrophe();
    void failedCommitRollsBack_data();
    void failedCommitRollsBack();
    void deferredCommitBecomesDurable_data();
    void deferredCommitBecomesDurable();
    void logGrownAtOnceGoesToTheWorker();
    void shrinkMemoryTruncatesLog();
    void flushDoesNotWaitForTheWorker();
    void longLogIsCopiedIntoTheFile();

private:
    QString dataFolder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    QString dbPath() const { return dataFolder() + QStringLiteral("/downloads.db"); }
    QString legacyFolder() const { return QFileInfo(dataFolder()).path() + QStringLiteral("/Download Manager"); }
    // A closed database holding `count` tasks, with its backup made on close.
    bool makeDatabaseWithBackup(int count);

    std::unique_ptr<QTemporaryDir> m_home;
};

void DatabaseTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("VodarideDovurir"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovaro"));
}

void DatabaseTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("data"))));
    QVERIFY(dataFolder().startsWith(m_home->path()));
    QVERIFY(dataFolder().endsWith(QStringLiteral("/VodarideDovurir/Tovaro")));
}

void DatabaseTest::cleanup()
{
    // Nothing else may be left registered beside the default connection (the connection
    // that checks a backup is removed after use).
    QStringList stray = QSqlDatabase::connectionNames();
    stray.removeAll(QLatin1String(QSqlDatabase::defaultConnection));
    for (const QString &name : std::as_const(stray))
        QSqlDatabase::removeDatabase(name);
    m_home.reset();
    QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QLatin1Char(' '))));
}

bool DatabaseTest::makeDatabaseWithBackup(int count)
{
    Database db;
    if (!db.open())
        return false;
    // One commit: row by row, the log would grow as far as its checkpoints lag behind, which on
    // a busy machine leaves a small disk no room for the backup.
    QSqlDatabase connection = testutil::connection();
    if (!connection.transaction() || !insertTasks(count) || !connection.commit())
        return false;
    db.close();
    return QFileInfo(dbPath() + QStringLiteral(".bak")).size() > 0;
}

void DatabaseTest::freshStartBackupOnCloseAndReopen()
{
    const QString backup = dbPath() + QStringLiteral(".bak");
    {
        Database db;
        QCOMPARE(db.lastOpenOutcome(), Outcome::NotOpened);
        QVERIFY(!QFileInfo::exists(dataFolder()));
        QVERIFY(db.open());
        QCOMPARE(db.lastOpenOutcome(), Outcome::Opened);
        QVERIFY(QFileInfo(dbPath()).isFile());
        QVERIFY(!QFileInfo::exists(backup));
        QCOMPARE(mainScalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(mainScalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
        QCOMPARE(mainScalar(QStringLiteral("PRAGMA synchronous")).toInt(), 2);
        QVERIFY(insertTasks(3));

        db.close();
        QVERIFY(QFileInfo(backup).size() > 0);
        QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".tmp")));
        QVERIFY(!QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
        QCOMPARE(scalarIn(backup, QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 3);

        // The same object opens again after close.
        QVERIFY(db.open());
        QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 3);
        QVERIFY(insertTasks(1, 10));
        // Opening an open database starts over on the same file.
        QVERIFY(db.open());
        QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 4);
    }
    // Another object in the same process reuses the registered connection once the first is gone.
    Database again;
    QVERIFY(again.open());
    QCOMPARE(again.lastOpenOutcome(), Outcome::Opened);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 4);
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList{QLatin1String(QSqlDatabase::defaultConnection)});
    QVERIFY(quarantined(dataFolder()).isEmpty());
}

void DatabaseTest::operationsOnUnopenedDatabaseDoNothing()
{
    Database db;
    db.backupNow();
    db.shrinkMemory();
    db.flushWal();
    db.close();
    QVERIFY(!QFileInfo::exists(dataFolder()));

    // Closed again after a real open: nothing more is written.
    QVERIFY(db.open());
    db.close();
    const QByteArray backup = testutil::readFile(dbPath() + QStringLiteral(".bak"));
    QVERIFY(!backup.isEmpty());
    QVERIFY(QFile::remove(dbPath() + QStringLiteral(".bak")));
    db.backupNow();
    db.shrinkMemory();
    db.flushWal();
    db.close();
    QVERIFY(!QFileInfo::exists(dbPath() + QStringLiteral(".bak")));
}

void DatabaseTest::oneOwnerOfTheConnection()
{
    auto first = std::make_unique<Database>();
    QVERIFY(first->open());
    QVERIFY(first->beginTransaction());
    QVERIFY(insertTasks(2));
    {
        // A second object neither takes the connection nor closes it: the first object's
        // transaction survives and commits.
        Database second;
        QTest::ignoreMessage(QtWarningMsg, "[Database] open refused: another Database object holds the default connection");
        QVERIFY(!second.open());
        QCOMPARE(second.lastOpenOutcome(), Outcome::NotOpened);
        second.close();
        second.backupNow();
    }
    QVERIFY(testutil::connection().isOpen());
    QVERIFY(first->commitTransaction());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 2);

    // Once its owner has closed it, another object may open it; the former owner can no longer
    // close it.
    first->close();
    QVERIFY(!testutil::connection().isOpen());
    QVERIFY(!mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).isValid());
    Database third;
    QVERIFY(third.open());
    first->close();
    first.reset();
    QVERIFY(testutil::connection().isOpen());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 2);
}

void DatabaseTest::entryPointsCheckTheirThread()
{
#ifdef QT_NO_DEBUG
    QSKIP("assertions are compiled out of this build");
#else
    // The child opens the database itself: a fork taken while the store's worker thread runs
    // could leave a lock of that thread held for good in the child.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // A call from another thread stops the process instead of using the connection. The
        // child's own report of the fatal assertion would read like a failure of this case.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        Database db;
        if (!db.open())
            ::_exit(3);
        std::thread other([&db] { db.getNextTaskId(); });
        other.join();
        ::_exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    const bool done = QTest::qWaitFor([&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; },
                                      testutil::kEventTimeoutMs);
    if (!done) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        QFAIL("the child neither stopped nor ended");
    }
    QCOMPARE(ended, child);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, qPrintable(QString::number(status)));
#endif
}

void DatabaseTest::filesArePrivate()
{
    const mode_t previousMask = ::umask(022);
    struct RestoreMask {
        mode_t mask;
        ~RestoreMask() { ::umask(mask); }
    } restoreMask{previousMask};
    const QString key = dataFolder() + QStringLiteral("/.dbkey");
    const QString backup = dbPath() + QStringLiteral(".bak");
    const auto checkPrivate = [&](const QStringList &files) {
        QCOMPARE(modeOf(dataFolder()), mode_t(0700));
        for (const QString &file : files)
            QVERIFY2(modeOf(file) == 0600, qPrintable(QStringLiteral("%1: %2").arg(file).arg(modeOf(file), 0, 8)));
    };

    // A first start that adopts an older version's files, all readable by everyone.
    QVERIFY(QDir().mkpath(legacyFolder()));
    QVERIFY(runSql(legacyFolder() + QStringLiteral("/downloads.db"), {QStringLiteral("CREATE TABLE marker (origin TEXT)")}));
    QVERIFY(runSql(legacyFolder() + QStringLiteral("/downloads.db.bak"), {QStringLiteral("CREATE TABLE marker (origin TEXT)")}));
    QVERIFY(testutil::writeFile(legacyFolder() + QStringLiteral("/.dbkey"), QByteArray(32, 'k')));
    for (const QString &name : {QStringLiteral("downloads.db"), QStringLiteral("downloads.db.bak"), QStringLiteral(".dbkey")})
        QVERIFY(setMode(legacyFolder() + QLatin1Char('/') + name, 0644));
    {
        Database db;
        QVERIFY(db.open());
        checkPrivate({dbPath(), dbPath() + QStringLiteral("-wal"), dbPath() + QStringLiteral("-shm"), backup, key});
        db.close();
        checkPrivate({dbPath(), backup, key});
    }

    // Files of an earlier version of ours are tightened on the next open.
    QVERIFY(setMode(dataFolder(), 0755));
    QVERIFY(setMode(dbPath(), 0644));
    QVERIFY(setMode(backup, 0644));
    {
        Database db;
        QVERIFY(db.open());
        checkPrivate({dbPath(), dbPath() + QStringLiteral("-wal"), dbPath() + QStringLiteral("-shm"), backup});
        db.backupNow();
        checkPrivate({backup});
    }

    // A quarantine and the database restored in its place.
    QVERIFY(testutil::writeFile(dbPath(), QByteArray("garbage ").repeated(1000)));
    QVERIFY(setMode(dbPath(), 0644));
    Database db;
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), Outcome::RestoredBackup);
    QStringList files{dbPath(), dbPath() + QStringLiteral("-wal"), dbPath() + QStringLiteral("-shm")};
    for (const QString &name : quarantined(dataFolder()))
        files << dataFolder() + QLatin1Char('/') + name;
    QCOMPARE(files.size(), 4);
    checkPrivate(files);
}

void DatabaseTest::legacyAdoption_data()
{
    QTest::addColumn<bool>("withDatabase");
    QTest::addColumn<bool>("withKeyAndBackup");

    QTest::newRow("database, key and backup") << true << true;
    QTest::newRow("database only") << true << false;
    QTest::newRow("key without database") << false << true;
}

void DatabaseTest::legacyAdoption()
{
    QFETCH(bool, withDatabase);
    QFETCH(bool, withKeyAndBackup);

    QVERIFY(QDir().mkpath(legacyFolder()));
    const QString legacyDb = legacyFolder() + QStringLiteral("/downloads.db");
    const QByteArray key(32, '\x5a');
    if (withDatabase) {
        QVERIFY(runSql(legacyDb, {QStringLiteral("CREATE TABLE marker (origin TEXT)"),
                                  QStringLiteral("INSERT INTO marker VALUES ('legacy')")}));
    }
    if (withKeyAndBackup) {
        QVERIFY(testutil::writeFile(legacyFolder() + QStringLiteral("/.dbkey"), key));
        QVERIFY(runSql(legacyDb + QStringLiteral(".bak"), {QStringLiteral("CREATE TABLE marker (origin TEXT)"),
                                                           QStringLiteral("INSERT INTO marker VALUES ('backup')")}));
    }
    const QString currentKey = dataFolder() + QStringLiteral("/.dbkey");

    {
        Database db;
        QVERIFY(db.open());
        QCOMPARE(mainScalar(QStringLiteral("SELECT origin FROM marker")).toString(),
                 withDatabase ? QStringLiteral("legacy") : QString());
        const bool copied = withDatabase && withKeyAndBackup;
        QCOMPARE(QFileInfo::exists(currentKey), copied);
        QCOMPARE(QFileInfo::exists(dbPath() + QStringLiteral(".bak")), copied);
        if (copied) {
            QCOMPARE(testutil::readFile(currentKey), key);
            QCOMPARE(scalarIn(dbPath() + QStringLiteral(".bak"), QStringLiteral("SELECT origin FROM marker")).toString(),
                     QStringLiteral("backup"));
        }
        QVERIFY(QFileInfo::exists(legacyDb) == withDatabase);
    }

    // Once the database exists, the legacy folder is left alone for good.
    QFile::remove(currentKey);
    if (withDatabase)
        QVERIFY(runSql(legacyDb, {QStringLiteral("UPDATE marker SET origin = 'changed'")}));
    Database db;
    QVERIFY(db.open());
    QVERIFY(!QFileInfo::exists(currentKey));
    QCOMPARE(mainScalar(QStringLiteral("SELECT origin FROM marker")).toString(),
             withDatabase ? QStringLiteral("legacy") : QString());
}

void DatabaseTest::legacyCommitsOnlyInWal()
{
    // An older version that stopped without checkpointing leaves its last commits in the log.
    const QString stage = m_home->filePath(QStringLiteral("stage"));
    QVERIFY(QDir().mkpath(stage));
    QVERIFY(QDir().mkpath(legacyFolder()));
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(stage + QStringLiteral("/downloads.db"));
        QVERIFY(writer.open());
        QSqlQuery query(writer);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode = WAL")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0")));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE marker (origin TEXT)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO marker VALUES ('checkpointed')")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO marker VALUES ('only in the log')")));
        query.finish();
        // Snapshot of the files as a crashed process leaves them.
        QVERIFY(QFile::copy(stage + QStringLiteral("/downloads.db"), legacyFolder() + QStringLiteral("/downloads.db")));
        QVERIFY(QFile::copy(stage + QStringLiteral("/downloads.db-wal"), legacyFolder() + QStringLiteral("/downloads.db-wal")));
        writer.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    QVERIFY(QFileInfo(legacyFolder() + QStringLiteral("/downloads.db-wal")).size() > 0);

    Database db;
    QVERIFY(db.open());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM marker")).toInt(), 2);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM marker WHERE origin = 'only in the log'")).toInt(), 1);
}

void DatabaseTest::damagedDatabaseRecovered_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<int>("expectedTasks");
    // The check started ahead of open() on a thread of its own (as the program starts).
    QTest::addColumn<bool>("ahead");

    QTest::newRow("garbage, healthy backup") << "garbage" << "healthy" << 40 << false;
    QTest::newRow("garbage, no backup") << "garbage" << "none" << 0 << false;
    QTest::newRow("overwritten page, healthy backup") << "page" << "healthy" << 40 << false;
    QTest::newRow("overwritten page, empty backup") << "page" << "empty" << 0 << false;
    QTest::newRow("overwritten page, damaged backup") << "page" << "garbage" << 0 << false;
    // A healthy database that is not a download list of this version is never restored.
    QTest::newRow("overwritten page, another program's database") << "page" << "foreign" << 0 << false;
    QTest::newRow("overwritten page, link to another program's database") << "page" << "link" << 0 << false;
    QTest::newRow("overwritten page, backup of a newer schema") << "page" << "newer" << 0 << false;
    QTest::newRow("checked ahead: garbage, healthy backup") << "garbage" << "healthy" << 40 << true;
    QTest::newRow("checked ahead: overwritten page, no backup") << "page" << "none" << 0 << true;
}

void DatabaseTest::damagedDatabaseRecovered()
{
    QFETCH(QString, damage);
    QFETCH(QString, backup);
    QFETCH(int, expectedTasks);
    QFETCH(bool, ahead);

    QVERIFY(makeDatabaseWithBackup(40));
    const QString backupPath = dbPath() + QStringLiteral(".bak");

    if (damage == QLatin1String("garbage"))
        QVERIFY(testutil::writeFile(dbPath(), QByteArray("definitely not a database ").repeated(400)));
    else
        QVERIFY(damageTasksPage(dbPath()));
    const QByteArray damaged = testutil::readFile(dbPath());

    if (backup == QLatin1String("none"))
        QVERIFY(QFile::remove(backupPath));
    else if (backup == QLatin1String("empty"))
        QVERIFY(testutil::writeFile(backupPath, QByteArray()));
    else if (backup == QLatin1String("garbage"))
        QVERIFY(testutil::writeFile(backupPath, QByteArray("not a backup either ").repeated(300)));
    const QString other = m_home->filePath(QStringLiteral("other.db"));
    if (backup == QLatin1String("foreign") || backup == QLatin1String("link")) {
        QVERIFY(QFile::remove(backupPath));
        const QString foreign = backup == QLatin1String("link") ? other : backupPath;
        QVERIFY(runSql(foreign, {QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"),
                                 QStringLiteral("INSERT INTO notes (body) VALUES ('keep me')")}));
        if (backup == QLatin1String("link"))
            QVERIFY(QFile::link(other, backupPath));
    } else if (backup == QLatin1String("newer")) {
        QVERIFY(runSql(backupPath, {QStringLiteral("UPDATE schema_version SET version = 99")}));
    }
    const QByteArray unusableBackup = testutil::readFile(backupPath);
    const QByteArray otherBefore = testutil::readFile(other);

    if (ahead)
        Database::checkStoredFileAhead();
    Database db;
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), backup == QLatin1String("healthy") ? Outcome::RestoredBackup : Outcome::StartedFresh);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), expectedTasks);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM queues WHERE id IN (0, 1, 2)")).toInt(), 3);
    QCOMPARE(mainScalar(QStringLiteral("PRAGMA quick_check")).toString(), QStringLiteral("ok"));

    // The damaged file is set aside under a time-stamped name, byte for byte, with the log and
    // shared-memory files that SQLite made while checking it; an unusable backup goes aside
    // under the same stamp.
    const QStringList aside = quarantined(dataFolder());
    const QStringList databases = aside.filter(QRegularExpression(QStringLiteral("^downloads\\.db\\.corrupt-\\d{8}-\\d{6}$")));
    QVERIFY2(databases.size() == 1, qPrintable(aside.join(QLatin1Char(' '))));
    const QString quarantine = databases.first();
    QStringList expected{quarantine};
    if (damage == QLatin1String("page"))
        expected << quarantine + QStringLiteral("-shm") << quarantine + QStringLiteral("-wal");
    const bool setAside = backup != QLatin1String("healthy") && backup != QLatin1String("none");
    if (setAside)
        expected.prepend(QStringLiteral("downloads.db.bak") + quarantine.mid(QStringLiteral("downloads.db").size()));
    expected.sort();
    QCOMPARE(aside, expected);
    QCOMPARE(testutil::readFile(dataFolder() + QLatin1Char('/') + quarantine), damaged);

    // A backup copy made now can never replace the backup that was set aside.
    db.backupNow();
    QCOMPARE(scalarIn(backupPath, QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), expectedTasks);
    if (setAside)
        QCOMPARE(testutil::readFile(dataFolder() + QLatin1Char('/') + expected.first()), unusableBackup);
    QCOMPARE(testutil::readFile(other), otherBefore);
}

void DatabaseTest::databaseWithoutTables_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("withBackup");
    for (const char *damage : {"0 bytes", "valid file without tables", "half a file", "header flipped", "missing"}) {
        QTest::addRow("%s, healthy backup", damage) << QString::fromLatin1(damage) << true;
        QTest::addRow("%s, no backup", damage) << QString::fromLatin1(damage) << false;
    }
}

// What a power loss or a kill can leave of the database file, with its log and shared memory
// gone: the tasks come back from the backup, and the backup is still whole after the next close.
void DatabaseTest::databaseWithoutTables()
{
    QFETCH(QString, damage);
    QFETCH(bool, withBackup);

    QVERIFY(makeDatabaseWithBackup(60));
    const QString backup = dbPath() + QStringLiteral(".bak");
    QCOMPARE(scalarIn(backup, QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 60);
    if (!withBackup)
        QVERIFY(QFile::remove(backup));
    for (const char *companion : {"-wal", "-shm"})
        QFile::remove(dbPath() + QLatin1String(companion));

    QByteArray bytes = testutil::readFile(dbPath());
    QVERIFY(bytes.size() > 8192);
    if (damage == QLatin1String("0 bytes")) {
        bytes.clear();
    } else if (damage == QLatin1String("valid file without tables")) {
        QVERIFY(QFile::remove(dbPath()));
        QVERIFY(runSql(dbPath(), {QStringLiteral("PRAGMA user_version = 7"), QStringLiteral("VACUUM")}));
        bytes = testutil::readFile(dbPath());
        QCOMPARE(scalarIn(dbPath(), QStringLiteral("SELECT COUNT(*) FROM sqlite_master")).toInt(), 0);
    } else if (damage == QLatin1String("half a file")) {
        bytes.truncate(bytes.size() / 2);
    } else if (damage == QLatin1String("header flipped")) {
        for (int i = 0; i < 100; ++i)
            bytes[i] = char(~bytes.at(i));
    }
    if (damage == QLatin1String("missing")) {
        QVERIFY(QFile::remove(dbPath()));
    } else if (damage != QLatin1String("valid file without tables")) {
        QVERIFY(testutil::writeFile(dbPath(), bytes));
    }
    const bool wasThere = damage != QLatin1String("missing");

    {
        Database db;
        QVERIFY(db.open());
        if (withBackup) {
            QCOMPARE(db.lastOpenOutcome(), Outcome::RestoredBackup);
            QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 60);
        } else {
            // A first start after the file went missing is an ordinary first start.
            QCOMPARE(db.lastOpenOutcome(), wasThere ? Outcome::StartedFresh : Outcome::Opened);
            QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 0);
        }
        QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM queues WHERE id IN (0, 1, 2)")).toInt(), 3);
        db.backupNow();
    }
    // Whatever was there is kept in quarantine, byte for byte.
    const QStringList aside = quarantined(dataFolder());
    if (wasThere) {
        const QStringList databases = aside.filter(QRegularExpression(QStringLiteral("^downloads\\.db\\.corrupt-[-\\d]+$")));
        QVERIFY2(databases.size() == 1, qPrintable(aside.join(QLatin1Char(' '))));
        QCOMPARE(testutil::readFile(dataFolder() + QLatin1Char('/') + databases.first()), bytes);
    } else {
        QVERIFY(aside.filter(QStringLiteral(".bak")).isEmpty());
    }
    // The backup after the close holds the tasks again (with a backup) or the fresh database.
    QCOMPARE(scalarIn(backup, QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), withBackup ? 60 : 0);

    // The next start opens what the last one left.
    Database db;
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), Outcome::Opened);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), withBackup ? 60 : 0);
    QCOMPARE(quarantined(dataFolder()), aside);
}

void DatabaseTest::quarantineKeepsDatabaseAndLogByteExact_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::newRow("checked by open") << false;
    // The connection of the check started ahead closes without touching the log either.
    QTest::newRow("checked ahead") << true;
}

void DatabaseTest::quarantineKeepsDatabaseAndLogByteExact()
{
    QFETCH(bool, ahead);
    // A crash left commits in the log of a database with one damaged page. Closing the damaged
    // database normally would copy the log into it and delete the log.
    QVERIFY(makeDatabaseWithBackup(40));
    const QString stage = m_home->filePath(QStringLiteral("stage"));
    QVERIFY(QDir().mkpath(stage));
    const QString walPath = dbPath() + QStringLiteral("-wal");
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(dbPath());
        QVERIFY(writer.open());
        QSqlQuery query(writer);
        QVERIFY(query.exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0")));
        for (int i = 0; i < 20; ++i)
            QVERIFY(query.exec(QStringLiteral("INSERT INTO download_history (url, filename, save_path, completed_at) "
                                              "VALUES ('u%1', 'f', '/d', '2025-01-01T00:00:00')").arg(i)));
        query.finish();
        QVERIFY(QFile::copy(dbPath(), stage + QStringLiteral("/db")));
        QVERIFY(QFile::copy(walPath, stage + QStringLiteral("/wal")));
        writer.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    QVERIFY(QFile::remove(dbPath()));
    QVERIFY(QFile::copy(stage + QStringLiteral("/db"), dbPath()));
    // Damaged before the log is back: reading the file with the log beside it would merge it.
    QVERIFY(damageTasksPage(dbPath()));
    QVERIFY(!QFileInfo::exists(walPath));
    QVERIFY(QFile::copy(stage + QStringLiteral("/wal"), walPath));
    const QByteArray damaged = testutil::readFile(dbPath());
    const QByteArray wal = testutil::readFile(walPath);
    QVERIFY(wal.size() > 20 * 1024);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] changes made after the backup of .* live only in .*\\.corrupt-")));
    if (ahead)
        Database::checkStoredFileAhead();
    Database db;
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), Outcome::RestoredBackup);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM download_history")).toInt(), 0);
    const QStringList aside = quarantined(dataFolder());
    QCOMPARE(aside.size(), 3);
    const QString quarantine = dataFolder() + QLatin1Char('/') + aside.first();
    QCOMPARE(testutil::readFile(quarantine), damaged);
    QCOMPARE(testutil::readFile(quarantine + QStringLiteral("-wal")), wal);
}

void DatabaseTest::backupThatCannotBeCheckedKeepsEverything()
{
    // A backup that cannot be read may well be healthy: nothing may replace the database then.
    QVERIFY(makeDatabaseWithBackup(3));
    QVERIFY(testutil::writeFile(dbPath(), QByteArray("garbage ").repeated(1000)));
    const QString backup = dbPath() + QStringLiteral(".bak");
    QVERIFY(QFile::rename(backup, backup + QStringLiteral(".real")));
    QVERIFY(QDir().mkpath(backup));
    {
        Database db;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] the backup .* could not be checked")));
        QVERIFY(!db.open());
        QCOMPARE(db.lastOpenOutcome(), Outcome::NotOpened);
    }
    QCOMPARE(testutil::readFile(dbPath()), QByteArray("garbage ").repeated(1000));
    QVERIFY(QFileInfo(backup).isDir());
    QVERIFY(quarantined(dataFolder()).isEmpty());

    QVERIFY(QDir().rmdir(backup));
    QVERIFY(QFile::rename(backup + QStringLiteral(".real"), backup));
    Database db;
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), Outcome::RestoredBackup);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 3);
}

void DatabaseTest::walThatCannotBeSetAsideKeepsEverything()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    QVERIFY(makeDatabaseWithBackup(5));
    const QByteArray garbage = QByteArray("not a database ").repeated(300);
    const QByteArray wal = QByteArray("a log nobody can move ").repeated(50);
    const QString walPath = dbPath() + QStringLiteral("-wal");
    QVERIFY(testutil::writeFile(dbPath(), garbage));
    QVERIFY(testutil::writeFile(walPath, wal));
    // Root renames anything in a read-only folder, but not an immutable file; anyone else is
    // stopped by a read-only folder.
    const bool root = ::geteuid() == 0;
    struct Unlock {
        QString path;
        bool root;
        ~Unlock() { root ? (void)setImmutable(path, false) : (void)setMode(QFileInfo(path).path(), 0700); }
    } unlock{walPath, root};
    if (root ? !setImmutable(walPath, true) : !setMode(dataFolder(), 0555))
        QSKIP("this machine cannot make a file immovable here");

    {
        Database db;
        QVERIFY(!db.open());
        QCOMPARE(db.lastOpenOutcome(), Outcome::NotOpened);
    }
    // Nothing was restored over the damaged file, and nothing was lost.
    QCOMPARE(testutil::readFile(dbPath()), garbage);
    QCOMPARE(testutil::readFile(walPath), wal);
    QVERIFY(quarantined(dataFolder()).isEmpty());

    QVERIFY(root ? setImmutable(walPath, false) : setMode(dataFolder(), 0700));
    Database db;
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), Outcome::RestoredBackup);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 5);
    const QString quarantine = dataFolder() + QLatin1Char('/') + quarantined(dataFolder()).value(0);
    QCOMPARE(testutil::readFile(quarantine), garbage);
    QCOMPARE(testutil::readFile(quarantine + QStringLiteral("-wal")), wal);
    QVERIFY(testutil::readFile(walPath) != wal);
}

void DatabaseTest::restoreWhoseCopyFailsKeepsEverything()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    // A full disk: the damaged database can be set aside (a rename) but the healthy backup
    // cannot be copied in its place. Starting empty now would let the next backup copy replace
    // the only clean copy of 600 tasks.
    testutil::ScopedTmpfs disk(8 * 1024 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path() + QStringLiteral("/data")));
    QVERIFY(makeDatabaseWithBackup(600));
    const QString backup = dbPath() + QStringLiteral(".bak");
    QVERIFY(QFileInfo(backup).size() > 256 * 1024);
    QVERIFY(damageTasksPage(dbPath()));
    const QByteArray damaged = testutil::readFile(dbPath());
    const QByteArray backupBytes = testutil::readFile(backup);
    // Room for SQLite's shared-memory file while it checks the files, not for the copy.
    const QString filler = disk.path() + QStringLiteral("/filler");
    QVERIFY(testutil::fillFreeSpace(filler, 160 * 1024));

    {
        Database db;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] the healthy backup .* could not be copied")));
        QVERIFY(!db.open());
        QCOMPARE(db.lastOpenOutcome(), Outcome::NotOpened);
        db.backupNow();
    }
    QCOMPARE(testutil::readFile(dbPath()), damaged);
    QCOMPARE(testutil::readFile(backup), backupBytes);
    QVERIFY(quarantined(dataFolder()).isEmpty());
    // Nor is a part of the copy left anywhere.
    const QStringList left = QDir(dataFolder()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.filter(QRegularExpression(QStringLiteral("^downloads\\.db(-wal|-shm|\\.bak)?$"))) == left,
             qPrintable(left.join(QLatin1Char(' '))));

    // With room again, the backup is restored.
    QVERIFY(QFile::remove(filler));
    Database db;
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), Outcome::RestoredBackup);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 600);
}

void DatabaseTest::rowsWaitForRoomOnAFullDisk_data()
{
    // When the waiting rows are written once the disk has room again.
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("inTransaction"); // the rows were saved inside a transaction
    QTest::newRow("next save") << "save" << false;
    QTest::newRow("retry") << "retry" << false;
    QTest::newRow("close") << "close" << false;
    QTest::newRow("saved in a transaction, next save") << "save" << true;
    QTest::newRow("saved in a transaction, close") << "close" << true;
}

// Downloads keep finishing while the data disk is full: no finished download is left without
// its row once there is room again, and the user hears of it once.
void DatabaseTest::rowsWaitForRoomOnAFullDisk()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    QFETCH(QString, road);
    QFETCH(bool, inTransaction);
    testutil::ScopedTmpfs disk(4 * 1024 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path() + QStringLiteral("/data")));

    std::vector<std::unique_ptr<DownloadTask>> tasks;
    for (int id = 1; id <= 61; ++id) {
        auto task = std::make_unique<DownloadTask>();
        task->id = id;
        task->url = QStringLiteral("https://files.example/%1/").arg(id) + QString(300, QLatin1Char('u'));
        task->filename = QStringLiteral("file-%1-").arg(id) + QString(150, QLatin1Char('n')) + QStringLiteral(".bin");
        task->savePath = QStringLiteral("/downloads");
        task->status = DownloadTask::Downloading;
        tasks.push_back(std::move(task));
    }

    auto db = std::make_unique<Database>();
    QVERIFY(db->open());
    QSignalSpy told(db.get(), &Database::rowsWaiting);
    for (int i = 0; i < 16; ++i)
        db->saveTask(tasks.at(i).get());
    // An empty log: every further row needs room the disk no longer has.
    db->shrinkMemory();
    const QString filler = disk.path() + QStringLiteral("/filler");
    QVERIFY(testutil::fillFreeSpace(filler, 0));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] (save|commit) failed")));
    if (inTransaction)
        QVERIFY(db->beginTransaction());
    for (int i = 0; i < 60; ++i) {
        tasks.at(i)->status = DownloadTask::Completed;
        tasks.at(i)->completedAt = QDateTime::currentDateTime();
        db->saveTask(tasks.at(i).get());
    }
    if (inTransaction)
        QVERIFY(!db->commitTransaction());
    QVERIFY(db->pendingRowCount() > 0);
    QCOMPARE(told.count(), 1);
    // Meanwhile the store answers with the rows as they were saved.
    const std::unique_ptr<DownloadTask> waiting(db->loadTask(60));
    QVERIFY(waiting);
    QCOMPARE(waiting->status, int(DownloadTask::Completed));
    QCOMPARE(db->loadTaskMetadata(60).value(QStringLiteral("filename")).toString(), tasks.at(59)->filename);
    // A save while the disk is still full tells nobody again.
    db->saveTask(tasks.at(0).get());
    QCOMPARE(told.count(), 1);

    QVERIFY(QFile::remove(filler));
    if (road == QLatin1String("save")) {
        db->saveTask(tasks.at(60).get());
        QCOMPARE(db->pendingRowCount(), 0);
    } else if (road == QLatin1String("retry")) {
        QTRY_COMPARE_WITH_TIMEOUT(db->pendingRowCount(), 0, testutil::kEventTimeoutMs);
    }
    db.reset();

    Database again;
    QVERIFY(again.open());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE status = 7")).toInt(), 60);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), road == QLatin1String("save") ? 61 : 60);
    QCOMPARE(told.count(), 1);
}

void DatabaseTest::lockedDatabaseIsKept()
{
    QVERIFY(QDir().mkpath(dataFolder()));
    const QString locker = QStringLiteral("locker");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), locker);
        other.setDatabaseName(dbPath());
        QVERIFY(other.open());
        QSqlQuery query(other);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE marker (origin TEXT)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO marker VALUES ('kept')")));
        QVERIFY(query.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO marker VALUES ('uncommitted')")));
        query.finish();

        {
            Database db;
            QVERIFY(!db.open());
        }
        QVERIFY(quarantined(dataFolder()).isEmpty());

        QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
        query.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(locker);

    Database db;
    QVERIFY(db.open());
    QCOMPARE(mainScalar(QStringLiteral("SELECT group_concat(origin) FROM marker")).toString(), QStringLiteral("kept"));
    QVERIFY(quarantined(dataFolder()).isEmpty());
}

void DatabaseTest::failedBackupKeepsPreviousOne_data()
{
    QTest::addColumn<bool>("blockTemporaryPath");
    QTest::newRow("temporary path taken by a folder") << true;
    QTest::newRow("inside a transaction") << false;
}

void DatabaseTest::failedBackupKeepsPreviousOne()
{
    QFETCH(bool, blockTemporaryPath);

    QVERIFY(makeDatabaseWithBackup(2));
    const QString backup = dbPath() + QStringLiteral(".bak");
    const QString temporary = backup + QStringLiteral(".tmp");
    const QByteArray previous = testutil::readFile(backup);

    Database db;
    QVERIFY(db.open());
    QVERIFY(insertTasks(3, 100));
    if (blockTemporaryPath) {
        QVERIFY(QDir().mkpath(temporary + QStringLiteral("/inside")));
    } else {
        QVERIFY(db.beginTransaction());
    }

    db.backupNow();
    QCOMPARE(testutil::readFile(backup), previous);
    QCOMPARE(QFileInfo(temporary).isDir(), blockTemporaryPath);

    if (blockTemporaryPath)
        QVERIFY(QDir(temporary).removeRecursively());
    else
        QVERIFY(db.commitTransaction());
    db.backupNow();
    QVERIFY(!QFileInfo::exists(temporary));
    QCOMPARE(scalarIn(backup, QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 5);
}

// The periodic copy is written on the store's worker while the program's connection goes on:
// it holds what was committed, even with a transaction open meanwhile.
void DatabaseTest::backupInBackgroundHoldsCommittedRows()
{
    const QString backup = dbPath() + QStringLiteral(".bak");
    Database db;
    QVERIFY(db.open());
    QVERIFY(insertTasks(3));
    QVERIFY(db.beginTransaction());
    QVERIFY(insertTasks(2, 100));
    db.backUpInBackground();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(backup).size() > 0, testutil::kEventTimeoutMs);
    QCOMPARE(scalarIn(backup, QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 3);
    QVERIFY(db.commitTransaction());
    db.close();
    QCOMPARE(scalarIn(backup, QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 5);
    QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".tmp")));
}

void DatabaseTest::folderWithApostrophe()
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("it's data"))));
    QVERIFY(dataFolder().contains(QLatin1Char('\'')));

    Database db;
    QVERIFY(db.open());
    QVERIFY(insertTasks(2));
    db.backupNow();
    QCOMPARE(scalarIn(dbPath() + QStringLiteral(".bak"), QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 2);

    // Recovery in the same folder restores that backup.
    db.close();
    QVERIFY(testutil::writeFile(dbPath(), QByteArray("garbage ").repeated(1000)));
    QVERIFY(db.open());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 2);
    QCOMPARE(quarantined(dataFolder()).size(), 1);
}

void DatabaseTest::failedCommitRollsBack_data()
{
    QTest::addColumn<Database::Sync>("sync");
    QTest::newRow("full") << Database::Sync::Full;
    QTest::newRow("deferred") << Database::Sync::Deferred;
}

// A transaction whose commit does not wait for the disk leaves the connection syncing every
// later commit again, whether it committed or not.
void DatabaseTest::failedCommitRollsBack()
{
    QFETCH(Database::Sync, sync);
    const int during = sync == Database::Sync::Deferred ? 1 : 2;
    Database db;
    QVERIFY(db.open());
    QVERIFY(db.beginTransaction(sync));
    QCOMPARE(mainScalar(QStringLiteral("PRAGMA synchronous")).toInt(), during);
    QSqlQuery query(testutil::connection());
    // The foreign-key check waits for the commit, which then fails.
    QVERIFY(query.exec(QStringLiteral("PRAGMA defer_foreign_keys = ON")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, queue_id) "
                                      "VALUES (1, 'https://example.test/a', 'a', '/d', 999)")));
    query.finish();
    QVERIFY(!db.commitTransaction());
    QCOMPARE(mainScalar(QStringLiteral("PRAGMA synchronous")).toInt(), 2);

    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 0);
    // No transaction is left open.
    QVERIFY(db.beginTransaction(sync));
    QCOMPARE(mainScalar(QStringLiteral("PRAGMA synchronous")).toInt(), during);
    QVERIFY(insertTasks(1));
    QVERIFY(db.commitTransaction());
    QCOMPARE(mainScalar(QStringLiteral("PRAGMA synchronous")).toInt(), 2);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 1);
}

void DatabaseTest::deferredCommitBecomesDurable_data()
{
    QTest::addColumn<bool>("waitingRow"); // a finished download's row waits to be written
    QTest::newRow("resume data only") << false;
    QTest::newRow("a waiting row joins") << true;
}

// A commit that did not wait for the disk is synced within the bound; one that carries rows
// which had waited to be written (finished downloads among them) is synced before it returns.
void DatabaseTest::deferredCommitBecomesDurable()
{
    QFETCH(bool, waitingRow);
    Database db;
    QVERIFY(db.open());
    db.setDeferredSyncBound(200);

    DownloadTask finished;
    finished.id = 7;
    finished.url = QStringLiteral("https://example.test/a");
    finished.filename = QStringLiteral("a.bin");
    finished.savePath = QStringLiteral("/downloads");
    finished.status = DownloadTask::Completed;
    if (waitingRow) {
        // The row is refused once, for a cause that goes away.
        QVERIFY(testutil::exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN NEW.id = 7 "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] save failed")));
        db.saveTask(&finished);
        QCOMPARE(db.pendingRowCount(), 1);
        QVERIFY(testutil::exec(QStringLiteral("DROP TRIGGER refuse")));
    }

    LogSyncCounter syncs;
    DownloadTask seeding;
    seeding.id = 8;
    seeding.url = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    seeding.filename = QStringLiteral("b");
    seeding.savePath = QStringLiteral("/downloads");
    seeding.isTorrent = true;
    seeding.status = DownloadTask::Completed;
    seeding.resumeData = QStringLiteral("ZDEyOmZpbGUtZm9ybWF0MjI6bGlidG9ycmVudCByZXN1bWUgZmlsZWU=");
    QVERIFY(db.beginTransaction(Database::Sync::Deferred));
    db.saveTask(&seeding);
    QVERIFY(db.commitTransaction());
    QCOMPARE(db.pendingRowCount(), 0);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), waitingRow ? 2 : 1);
    if (waitingRow) {
        QVERIFY(syncs.onGuiThread > 0);
    } else {
        QCOMPARE(syncs.onGuiThread.load(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(syncs.elsewhere > 0, testutil::kEventTimeoutMs);
    }
}

// A log that another connection pushes far past the checkpoint threshold in one write (the
// metadata of a large torrent, kept aside) is copied into the file by the worker, not by the
// commit of the GUI thread that finds it so: that commit returns while the worker is held. A log
// that goes on growing while the worker has it is copied by the committing connection, as before.
void DatabaseTest::logGrownAtOnceGoesToTheWorker()
{
    Database db;
    QVERIFY(db.open());
    QVERIFY(insertTasks(2));
    const qint64 before = QFileInfo(dbPath()).size();
    const auto writeBlob = [](sqlite3 *handle, int taskId, int bytes) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, "INSERT OR REPLACE INTO torrent_metadata (task_id, info_hash, info) VALUES (?, 'ab', ?)",
                               -1, &statement, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_int(statement, 1, taskId);
        sqlite3_bind_zeroblob(statement, 2, bytes);
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
        return done;
    };
    {
        // About 1,800 pages of log from a connection of its own that leaves checkpoints to others.
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(dbPath()).constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_wal_autocheckpoint(other, 0);
        const bool written = writeBlob(other, 1, 7 * 1024 * 1024);
        sqlite3_close(other);
        QVERIFY(written);
    }
    QCOMPARE(QFileInfo(dbPath()).size(), before);

    ParkedWorker worker(Database::WorkerStep::Checkpoint);
    QVERIFY(insertTasks(1, 10));
    QVERIFY(worker.waitUntilParked());
    QCOMPARE(QFileInfo(dbPath()).size(), before);

    // About 600 pages more while the worker is held.
    QVERIFY(writeBlob(handleOfMain(), 2, 2400 * 1024));
    QVERIFY(QFileInfo(dbPath()).size() > before + 8 * 1024 * 1024);
    QVERIFY(worker.parked());
    worker.release();
}

void DatabaseTest::shrinkMemoryTruncatesLog()
{
    Database db;
    QVERIFY(db.open());
    QVERIFY(insertTasks(50));
    const QString wal = dbPath() + QStringLiteral("-wal");
    QVERIFY(QFileInfo(wal).size() > 0);
    db.flushWal();
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 50);
    db.shrinkMemory();
    QCOMPARE(QFileInfo(wal).size(), qint64(0));
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 50);
}

// A finished download's flush of the log does not wait while the worker writes the backup copy.
void DatabaseTest::flushDoesNotWaitForTheWorker()
{
    Database db;
    QVERIFY(db.open());
    QVERIFY(insertTasks(50));
    ParkedWorker worker(Database::WorkerStep::Backup);
    db.backUpInBackground();
    QVERIFY(worker.waitUntilParked());
    db.flushWal();
    QVERIFY(worker.parked());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 50);
    worker.release();
    db.close();
    QCOMPARE(scalarIn(dbPath() + QStringLiteral(".bak"), QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 50);
}

// Commits that fill the log past SQLite's checkpoint threshold have it copied into the file
// without a flush, and the clean-up's compaction still empties the log while that copy runs: a
// checkpoint of the worker is held halfway (for two seconds) as the compaction begins.
void DatabaseTest::longLogIsCopiedIntoTheFile()
{
    ParkingFileSystem files(2000);
    Database db;
    QVERIFY(db.open());
    const QString wal = dbPath() + QStringLiteral("-wal");
    const qint64 empty = QFileInfo(dbPath()).size();
    auto fill = [&](int firstId) {
        // About 1,300 pages of log in commits of about 65 pages.
        for (int batch = 0; batch < 20; ++batch) {
            if (!db.beginTransaction() || !insertTasks(500, firstId + batch * 500) || !db.commitTransaction())
                return false;
        }
        return true;
    };
    QVERIFY(fill(1));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dbPath()).size() > empty + 2 * 1024 * 1024, testutil::kEventTimeoutMs);

    files.arm();
    QVERIFY(fill(10001));
    QVERIFY(files.waitUntilParked());
    db.shrinkMemory();
    QCOMPARE(QFileInfo(wal).size(), qint64(0));
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 20000);
}

QTEST_GUILESS_MAIN(DatabaseTest)
#include "tst_database.moc"
