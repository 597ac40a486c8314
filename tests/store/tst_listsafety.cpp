// The download list is never given up in silence: an open that fails says why, a list that
// cannot be written is told like one that cannot be opened, a file written by a newer version is
// left unwritten, a row refused for a cause of its own does not hold back the others that wait,
// and rows that wait are told with their cause, a full disk once per full period.

#include "database.h"
#include "downloadtask.h"
#include "sqltestutil.h"
#include "unwritabledisk.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testutil::scalar;

namespace {

// Every message logged while it lives.
class LogCapture
{
public:
    LogCapture() { s_lines.clear(); m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QString text() const { return s_lines.join(QLatin1Char('\n')); }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines << message; }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

QByteArray hashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

std::unique_ptr<DownloadTask> makeTask(qint64 id, int urlLength = 40)
{
    auto task = std::make_unique<DownloadTask>();
    task->id = id;
    task->url = QStringLiteral("https://files.example/%1/").arg(id) + QString(urlLength, QLatin1Char('u'));
    task->filename = QStringLiteral("file-%1.bin").arg(id);
    task->savePath = QStringLiteral("/downloads");
    task->status = DownloadTask::Completed;
    return task;
}

} // namespace

class ListSafetyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("VodarideDovurir"));
        QCoreApplication::setApplicationName(QStringLiteral("Tovaro"));
    }
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("data"))));
    }
    void cleanup()
    {
        for (const QString &name : QSqlDatabase::connectionNames()) {
            if (name != QLatin1String(QSqlDatabase::defaultConnection))
                QSqlDatabase::removeDatabase(name);
        }
        m_home.reset();
    }

    void openFailureNamesItsCause_data();
    void openFailureNamesItsCause();
    void unwritableListIsToldWithItsCause_data();
    void unwritableListIsToldWithItsCause();
    void newerVersionFileIsNeverWritten();
    void waitingRowsPassOneRefusedForItsOwnCause();
    void fullDiskIsToldOncePerFullPeriod();

private:
    QString dataFolder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    QString dbPath() const { return Database::databasePath(); }
    std::unique_ptr<QTemporaryDir> m_home;
};

void ListSafetyTest::openFailureNamesItsCause_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("cause"); // a part of the reason open() gives
    QTest::newRow("folder at the path") << "folder" << "A folder is in its place";
    QTest::newRow("damaged, backup unusable") << "damaged" << "It is damaged, and its backup";
    QTest::newRow("locked by another program") << "locked" << "It could not be";
}

// An open that fails keeps the files as they were and says why, in words the window can show.
void ListSafetyTest::openFailureNamesItsCause()
{
    QFETCH(QString, setup);
    QFETCH(QString, cause);
    QVERIFY(QDir().mkpath(dataFolder()));
    const QString locker = QStringLiteral("locker");
    std::unique_ptr<QSqlQuery> lockHolder;
    if (setup == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(dbPath()));
    } else if (setup == QLatin1String("damaged")) {
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
        file.close();
        QVERIFY(QDir().mkpath(dbPath() + QStringLiteral(".bak")));
    } else {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), locker);
        other.setDatabaseName(dbPath());
        QVERIFY(other.open());
        lockHolder = std::make_unique<QSqlQuery>(other);
        QVERIFY(lockHolder->exec(QStringLiteral("CREATE TABLE marker (origin TEXT)")));
        QVERIFY(lockHolder->exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QVERIFY(lockHolder->exec(QStringLiteral("INSERT INTO marker VALUES ('held')")));
    }
    const QStringList before = QDir(dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    LogCapture log;
    {
        Database db;
        QVERIFY(!db.open());
        QCOMPARE(db.lastOpenOutcome(), Database::OpenOutcome::NotOpened);
        QVERIFY2(db.openError().contains(cause), qPrintable(db.openError()));
    }
    // Nothing was moved for good, and nothing claims a quarantine that was undone.
    QCOMPARE(QDir(dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QVERIFY2(!log.text().contains(QStringLiteral("Quarantined")), qPrintable(log.text()));

    if (lockHolder) {
        lockHolder->exec(QStringLiteral("ROLLBACK"));
        lockHolder.reset();
        QSqlDatabase::database(locker, false).close();
    }
}

void ListSafetyTest::unwritableListIsToldWithItsCause_data()
{
    testutil::addUnwritableListRows();
}

// A list that cannot be written is told at start like one that cannot be opened, with its cause,
// and a row saved afterwards (a finished download's) waits with a notice that names the cause.
void ListSafetyTest::unwritableListIsToldWithItsCause()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    QFETCH(QString, setup);
    QFETCH(QString, cause);
    testutil::UnwritableListDisk disk(setup);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path() + QStringLiteral("/data")));
    const auto first = makeTask(1);
    const auto finished = makeTask(2);
    if (disk.turnsReadOnlyWhileRunning()) {
        Database db;
        QVERIFY(db.open());
        db.saveTask(first.get());
        QSignalSpy told(&db, &Database::rowsWaiting);
        QVERIFY2(disk.failAsReadOnly(), qPrintable(disk.errorString()));
        db.saveTask(finished.get());
        QCOMPARE(db.pendingRowCount(), 1);
        QCOMPARE(told.count(), 1);
        QVERIFY2(told.constFirst().constFirst().toString().contains(cause), qPrintable(told.constFirst().constFirst().toString()));
        QCOMPARE(db.pendingRowsCause(), told.constFirst().constFirst().toString());
        // Every later failure has the same cause: nothing more is told.
        db.saveTask(first.get());
        QCOMPARE(told.count(), 1);
    } else {
        {
            Database db;
            QVERIFY(db.open());
            db.saveTask(first.get());
        }
        QVERIFY2(disk.makeUnwritable(dbPath()), qPrintable(disk.errorString()));
    }

    // The next start.
    Database db;
    QVERIFY(!db.open());
    QCOMPARE(db.lastOpenOutcome(), Database::OpenOutcome::NotOpened);
    QVERIFY2(db.openError().contains(cause), qPrintable(db.openError()));
    QSignalSpy told(&db, &Database::rowsWaiting);
    db.saveTask(finished.get());
    QCOMPARE(db.pendingRowCount(), 1);
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.constFirst().constFirst().toString(), db.openError());
}

// A file of a newer version keeps every byte: nothing is written until the user starts a new
// list, and then the old file is kept aside whole.
void ListSafetyTest::newerVersionFileIsNeverWritten()
{
    {
        Database db;
        QVERIFY(db.open());
        auto task = makeTask(7);
        db.saveTask(task.get());
    }
    const int newer = Database::latestSchemaVersion() + 1;
    QVERIFY(testutil::runSql(dbPath(), {QStringLiteral("ALTER TABLE tasks ADD COLUMN added_later TEXT NOT NULL DEFAULT 'x'"),
                                        QStringLiteral("UPDATE schema_version SET version = %1").arg(newer)}));
    QVERIFY(!QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
    const QByteArray original = hashOf(dbPath());

    Database db;
    QVERIFY(!db.open());
    QCOMPARE(db.lastOpenOutcome(), Database::OpenOutcome::NewerVersion);
    QVERIFY2(db.openError().contains(QStringLiteral("newer version")), qPrintable(db.openError()));
    auto task = makeTask(8);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] save failed")));
    db.saveTask(task.get());
    QCOMPARE(hashOf(dbPath()), original);

    QVERIFY(db.setAsideNewerFile());
    const QStringList aside = QDir(dataFolder()).entryList({QStringLiteral("downloads.db.newer-*")}, QDir::Files)
                                .filter(QRegularExpression(QStringLiteral("^downloads\\.db\\.newer-[0-9-]+$")));
    QCOMPARE(aside.size(), 1);
    QCOMPARE(hashOf(QDir(dataFolder()).filePath(aside.constFirst())), original);
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), Database::OpenOutcome::Opened);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 0);
}

// Rows wait in memory; one of them is refused for a cause of its own: the others are written.
void ListSafetyTest::waitingRowsPassOneRefusedForItsOwnCause()
{
    Database db;
    QVERIFY(db.open());
    QVERIFY(testutil::exec(QStringLiteral("CREATE TEMP TABLE refused (id INTEGER PRIMARY KEY)")));
    QVERIFY(testutil::exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.tasks "
                                          "WHEN NEW.id IN (SELECT id FROM refused) BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    std::vector<std::unique_ptr<DownloadTask>> tasks;
    for (qint64 id = 1; id <= 12; ++id) {
        QVERIFY(testutil::exec(QStringLiteral("INSERT INTO refused VALUES (%1)").arg(id)));
        tasks.push_back(makeTask(id));
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] save failed")));
    for (const auto &task : tasks)
        db.saveTask(task.get());
    QCOMPARE(db.pendingRowCount(), 12);

    // Only one row is still refused, whichever the order of the waiting rows.
    for (qint64 refused : {1, 6, 12}) {
        QVERIFY(testutil::exec(QStringLiteral("DELETE FROM refused WHERE id <> %1").arg(refused)));
        QVERIFY(!db.writePendingRows());
        QCOMPARE(db.pendingRowCount(), 1);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 11);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE id = %1").arg(refused)).toInt(), 0);
        // Back to every row waiting.
        QVERIFY(testutil::exec(QStringLiteral("DELETE FROM tasks")));
        for (const auto &task : tasks) {
            QVERIFY(testutil::exec(QStringLiteral("INSERT OR IGNORE INTO refused VALUES (%1)").arg(task->id)));
            db.saveTask(task.get());
        }
        QCOMPARE(db.pendingRowCount(), 12);
    }
}

// While the disk stays full the user hears of it once, also when every save happens inside a
// transaction whose commit the full disk refuses; once the rows are written it may come again.
void ListSafetyTest::fullDiskIsToldOncePerFullPeriod()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    testutil::ScopedTmpfs disk(4 * 1024 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path() + QStringLiteral("/data")));

    std::vector<std::unique_ptr<DownloadTask>> tasks;
    for (qint64 id = 1; id <= 40; ++id)
        tasks.push_back(makeTask(id, 300));
    Database db;
    QVERIFY(db.open());
    QSignalSpy told(&db, &Database::rowsWaiting);
    QSignalSpy written(&db, &Database::waitingRowsWritten);
    db.shrinkMemory();
    const QString filler = disk.path() + QStringLiteral("/filler");
    QVERIFY(testutil::fillFreeSpace(filler, 0));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] (save|commit) failed")));
    for (int i = 0; i < 20; ++i)
        db.saveTask(tasks.at(i).get());
    QVERIFY(db.pendingRowCount() > 0);
    QCOMPARE(told.count(), 1);
    // A running torrent's saves: each batch in a transaction the full disk refuses at commit.
    for (int round = 0; round < 6; ++round) {
        QVERIFY(db.beginTransaction(Database::Sync::Deferred));
        db.saveTask(tasks.at(20 + round).get());
        db.commitTransaction();
    }
    QCOMPARE(told.count(), 1);
    QCOMPARE(written.count(), 0);

    QVERIFY(QFile::remove(filler));
    QVERIFY(db.writePendingRows());
    QCOMPARE(db.pendingRowCount(), 0);
    QCOMPARE(written.count(), 1);

    // A new full period is news again.
    db.shrinkMemory();
    QVERIFY(testutil::fillFreeSpace(filler, 0));
    for (int i = 30; i < 40; ++i)
        db.saveTask(tasks.at(i).get());
    QVERIFY(db.pendingRowCount() > 0);
    QCOMPARE(told.count(), 2);
    QVERIFY(QFile::remove(filler));
}

QTEST_GUILESS_MAIN(ListSafetyTest)
#include "tst_listsafety.moc"
