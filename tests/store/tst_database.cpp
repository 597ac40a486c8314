// The database file as a whole: first start, legacy adoption, health check, quarantine and
// restore, backup copies, transactions. Every case runs on real SQLite files in a data folder
// of its own.

#include "database.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

namespace {

// Runs statements on a connection of its own, closed again before returning.
bool runSql(const QString &path, const QStringList &statements, const QString &name = QStringLiteral("fixture"))
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : statements) {
            if (!ok)
                break;
            ok = query.exec(statement);
            if (!ok)
                qWarning() << statement << query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The first column of the first row of `sql` on the given connection, or an invalid value.
QVariant scalar(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return {};
    return query.value(0);
}

// The first column of the first row of `sql` in the file at `path`, read on a connection of
// its own.
QVariant scalarIn(const QString &path, const QString &sql)
{
    static const QString name = QStringLiteral("reader");
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open())
            value = scalar(db, sql);
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

QVariant mainScalar(const QString &sql)
{
    return scalar(QSqlDatabase::database(), sql);
}

bool insertTasks(int count, int firstId = 1)
{
    QSqlQuery query(QSqlDatabase::database());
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

QStringList quarantined(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("downloads.db.corrupt-*")}, QDir::Files | QDir::Dirs | QDir::Hidden);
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
    void legacyAdoption_data();
    void legacyAdoption();
    void legacyCommitsOnlyInWal();
    void damagedDatabaseRecovered_data();
    void damagedDatabaseRecovered();
    void walThatCannotBeSetAsideKeepsEverything();
    void lockedDatabaseIsKept();
    void failedBackupKeepsPreviousOne_data();
    void failedBackupKeepsPreviousOne();
    void folderWithApostrophe();
    void failedCommitRollsBack();
    void shrinkMemoryTruncatesLog();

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
    if (!db.open() || !insertTasks(count))
        return false;
    db.close();
    return QFileInfo(dbPath() + QStringLiteral(".bak")).size() > 0;
}

void DatabaseTest::freshStartBackupOnCloseAndReopen()
{
    const QString backup = dbPath() + QStringLiteral(".bak");
    {
        Database db;
        QVERIFY(!QFileInfo::exists(dataFolder()));
        QVERIFY(db.open());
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
    // A second object in the same process reuses the registered connection.
    Database again;
    QVERIFY(again.open());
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

    QTest::newRow("garbage, healthy backup") << "garbage" << "healthy" << 40;
    QTest::newRow("garbage, no backup") << "garbage" << "none" << 0;
    QTest::newRow("overwritten page, healthy backup") << "page" << "healthy" << 40;
    QTest::newRow("overwritten page, empty backup") << "page" << "empty" << 0;
    QTest::newRow("overwritten page, damaged backup") << "page" << "garbage" << 0;
}

void DatabaseTest::damagedDatabaseRecovered()
{
    QFETCH(QString, damage);
    QFETCH(QString, backup);
    QFETCH(int, expectedTasks);

    QVERIFY(makeDatabaseWithBackup(40));
    const QString backupPath = dbPath() + QStringLiteral(".bak");

    if (damage == QLatin1String("garbage")) {
        QVERIFY(testutil::writeFile(dbPath(), QByteArray("definitely not a database ").repeated(400)));
    } else {
        const int root = scalarIn(dbPath(), QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'tasks'")).toInt();
        const int pageSize = scalarIn(dbPath(), QStringLiteral("PRAGMA page_size")).toInt();
        QVERIFY(root > 1);
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(qint64(root - 1) * pageSize));
        QCOMPARE(file.write(QByteArray(pageSize, '\xA5')), qint64(pageSize));
    }
    const QByteArray damaged = testutil::readFile(dbPath());

    if (backup == QLatin1String("none"))
        QVERIFY(QFile::remove(backupPath));
    else if (backup == QLatin1String("empty"))
        QVERIFY(testutil::writeFile(backupPath, QByteArray()));
    else if (backup == QLatin1String("garbage"))
        QVERIFY(testutil::writeFile(backupPath, QByteArray("not a backup either ").repeated(300)));

    Database db;
    QVERIFY(db.open());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), expectedTasks);
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM queues WHERE id IN (0, 1, 2)")).toInt(), 3);
    QCOMPARE(mainScalar(QStringLiteral("PRAGMA quick_check")).toString(), QStringLiteral("ok"));

    // The damaged file is set aside under a time-stamped name, byte for byte.
    const QStringList aside = quarantined(dataFolder());
    QCOMPARE(aside.size(), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^downloads\\.db\\.corrupt-\\d{8}-\\d{6}$")).match(aside.first()).hasMatch());
    QCOMPARE(testutil::readFile(dataFolder() + QLatin1Char('/') + aside.first()), damaged);
}

void DatabaseTest::walThatCannotBeSetAsideKeepsEverything()
{
    QVERIFY(makeDatabaseWithBackup(5));
    const QByteArray garbage = QByteArray("not a database ").repeated(300);
    const QByteArray wal = QByteArray("a log nobody can move ").repeated(50);
    const QString walPath = dbPath() + QStringLiteral("-wal");
    QVERIFY(testutil::writeFile(dbPath(), garbage));
    QVERIFY(testutil::writeFile(walPath, wal));
    if (!setImmutable(walPath, true))
        QSKIP("the file system here cannot mark a file immutable");
    struct Unlock {
        QString path;
        ~Unlock() { setImmutable(path, false); }
    } unlock{walPath};

    {
        Database db;
        QVERIFY(!db.open());
    }
    // Nothing was restored over the damaged file, and nothing was lost.
    QCOMPARE(testutil::readFile(dbPath()), garbage);
    QCOMPARE(testutil::readFile(walPath), wal);
    QVERIFY(quarantined(dataFolder()).isEmpty());

    QVERIFY(setImmutable(walPath, false));
    Database db;
    QVERIFY(db.open());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 5);
    // SQLite itself drops a log without valid frames when it closes the damaged file; what
    // matters is that the database went aside and the old log was not kept beside the backup.
    QCOMPARE(testutil::readFile(dataFolder() + QLatin1Char('/') + quarantined(dataFolder()).value(0)), garbage);
    QVERIFY(testutil::readFile(walPath) != wal);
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

void DatabaseTest::failedCommitRollsBack()
{
    Database db;
    QVERIFY(db.open());
    QVERIFY(db.beginTransaction());
    QSqlQuery query(QSqlDatabase::database());
    // The foreign-key check waits for the commit, which then fails.
    QVERIFY(query.exec(QStringLiteral("PRAGMA defer_foreign_keys = ON")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, queue_id) "
                                      "VALUES (1, 'https://example.test/a', 'a', '/d', 999)")));
    query.finish();
    QVERIFY(!db.commitTransaction());

    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 0);
    // No transaction is left open.
    QVERIFY(db.beginTransaction());
    QVERIFY(insertTasks(1));
    QVERIFY(db.commitTransaction());
    QCOMPARE(mainScalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 1);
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

QTEST_GUILESS_MAIN(DatabaseTest)
#include "tst_database.moc"
