// Tables, indexes, migrations and fixed queues, checked on database files built from SQL text
// the way older versions left them.

#include "database.h"
#include "secretsealer.h"
#include "sqltestutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using testutil::column;

// A column name paired with the SQL type and constraints that follow it in a CREATE TABLE. The
// pointers refer to string literals, so they stay valid for the whole run.
struct Column {
    const char *name;
    const char *type;
};

// The tasks table of today, in order.
const QList<Column> &taskColumns()
{
    static const QList<Column> columns{
        {"id", "INTEGER PRIMARY KEY"},
        {"url", "TEXT NOT NULL"},
        {"filename", "TEXT NOT NULL"},
        {"save_path", "TEXT NOT NULL"},
        {"total_bytes", "INTEGER NOT NULL DEFAULT 0"},
        {"downloaded", "INTEGER NOT NULL DEFAULT 0"},
        {"status", "INTEGER NOT NULL DEFAULT 0"},
        {"created_at", "TEXT"},
        {"completed_at", "TEXT"},
        {"error", "TEXT"},
        {"video_format_id", "TEXT"},
        {"audio_format_id", "TEXT"},
        {"queue_id", "INTEGER DEFAULT 1"},
        {"queue_order", "INTEGER DEFAULT 0"},
        {"playlist_id", "TEXT"},
        {"playlist_name", "TEXT"},
        {"audio_url", "TEXT"},
        {"is_video_download", "INTEGER DEFAULT 0"},
        {"temp_audio_path", "TEXT"},
        {"temp_video_path", "TEXT"},
        {"audio_codec", "TEXT"},
        {"original_url", "TEXT"},
        {"cookies", "TEXT"},
        {"headers_json", "TEXT"},
        {"is_torrent", "INTEGER DEFAULT 0"},
        {"seeders", "INTEGER DEFAULT 0"},
        {"leechers", "INTEGER DEFAULT 0"},
        {"uploaded_bytes", "INTEGER DEFAULT 0"},
        {"resume_data", "TEXT"},
        {"speed_limit_bps", "INTEGER DEFAULT 0"},
        {"file_priorities", "TEXT"},
        {"check_pending", "INTEGER DEFAULT 0"},
    };
    return columns;
}

// Builds a list from plain literals, so that expected column and index names can be written
// without wrapping each one. The order given is kept, and the comparisons depend on it.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// The expected result of tableColumns() for a tasks table that is fully up to date, in the same
// order.
QStringList taskColumnNames()
{
    QStringList names;
    for (const Column &column : taskColumns())
        names << QLatin1String(column.name);
    return names;
}

// The layouts tasksTable() can produce. Test data carries them as int, because the data column is
// declared as int, and the test casts them back.
enum class TasksShape {
    Version1,           // before speed limits, still with the old video_url column
    Version1NoVideoUrl, // before speed limits
    Plain,              // every column but the file choice, no foreign key
    WithForeignKey,     // every column but the file choice, queue_id refers to queues
    Current,            // every column, queue_id refers to queues
    MissingCookies,     // a damaged shape the foreign-key rebuild cannot copy
};

// Derives an older table from today's column list by leaving columns out, rather than keeping a
// copy of each old statement. The result is only the SQL text; the caller has to run it.
QString tasksTable(TasksShape shape)
{
    QStringList definitions;
    for (const Column &column : taskColumns()) {
        const QString name = QLatin1String(column.name);
        // Both version 1 shapes lack this column, so the test can tell a value filled in by a
        // migration from one that was copied.
        if (name == QLatin1String("speed_limit_bps") && (shape == TasksShape::Version1 || shape == TasksShape::Version1NoVideoUrl))
            continue;
        // Migration 10 adds the file choice of torrents.
        if (name == QLatin1String("file_priorities") && shape != TasksShape::Current)
            continue;
        // Migration 12 adds the torrent check asked for and not finished.
        if (name == QLatin1String("check_pending") && shape != TasksShape::Current)
            continue;
        // Leaving out a single column that exists in the other shapes is enough to make a copy
        // that names it fail.
        if (name == QLatin1String("cookies") && shape == TasksShape::MissingCookies)
            continue;
        QString type = QLatin1String(column.type);
        // The clause lands after the type's own DEFAULT, giving "queue_id INTEGER DEFAULT 1
        // REFERENCES queues(id) ON DELETE SET DEFAULT". The two work together: deleting the queue
        // of a task sets queue_id to 1, which must itself be an existing queue.
        if (name == QLatin1String("queue_id") && (shape == TasksShape::WithForeignKey || shape == TasksShape::Current))
            type += QStringLiteral(" REFERENCES queues(id) ON DELETE SET DEFAULT");
        definitions << name + QLatin1Char(' ') + type;
        // Puts the old column in the middle of the table, right after error, so a migration that
        // copied by position instead of by name would shift the values behind it.
        if (name == QLatin1String("error") && shape == TasksShape::Version1)
            definitions << QStringLiteral("video_url TEXT");
    }
    return QStringLiteral("CREATE TABLE tasks (%1)").arg(definitions.join(QStringLiteral(", ")));
}

// The remaining tables, which are the same for each tasks shape. They come without rows and
// without idx_ indexes, so a test that wants a version, a queue or an index has to insert or
// create it. The UNIQUE on queues.name is what lets a user's queue block the name of a fixed one.
const QStringList &otherTables()
{
    static const QStringList statements{
        QStringLiteral("CREATE TABLE download_history (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, video_id TEXT, "
                       "filename TEXT NOT NULL, save_path TEXT NOT NULL, completed_at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE queues (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL, "
                       "is_sync INTEGER NOT NULL DEFAULT 0, start_time TEXT DEFAULT '08:30 AM', "
                       "start_enabled INTEGER NOT NULL DEFAULT 0, stop_time TEXT DEFAULT '11:00 AM', "
                       "stop_enabled INTEGER NOT NULL DEFAULT 0, days TEXT DEFAULT 'Sun,Mon,Tue,Wed,Thu,Fri,Sat', "
                       "retries INTEGER NOT NULL DEFAULT 5, post_action INTEGER NOT NULL DEFAULT 0, "
                       "close_app INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE schedules (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, action TEXT NOT NULL, "
                       "trigger_type TEXT NOT NULL, trigger_time TEXT NOT NULL, trigger_days TEXT, "
                       "enabled INTEGER NOT NULL DEFAULT 1, last_run TEXT)"),
        QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL DEFAULT 0)"),
    };
    return statements;
}

// A task row with a distinct value in every column the table has.
QVariantMap taskRow(qint64 id, qint64 queueId, const QStringList &columns)
{
    QVariantMap row;
    // Counts positions in taskColumns(), including columns the table lacks, so a column gets the
    // same number in each shape. For example total_bytes is fifth, which gives 1005 for task 1 and
    // 2005 for task 2; a value that ends up in the wrong column or row is noticed.
    int n = 0;
    for (const Column &column : taskColumns()) {
        const QString name = QLatin1String(column.name);
        ++n;
        if (!columns.contains(name))
            continue;
        // The two ids must stay as given: one is used to find the row again and the other decides
        // what happens to the task's queue. The text values further down hold quotes and non-ASCII
        // characters to show that they survive the copy unchanged.
        if (name == QLatin1String("id"))
            row[name] = id;
        else if (name == QLatin1String("queue_id"))
            row[name] = queueId;
        else if (QByteArray(column.type).startsWith("INTEGER"))
            row[name] = id * 1000 + n;
        else
            row[name] = QStringLiteral("%1 of task %2 — 'quoted' ✓").arg(name).arg(id);
    }
    // This column is not in taskColumns(), so the loop above cannot fill it.
    if (columns.contains(QStringLiteral("video_url")))
        row[QStringLiteral("video_url")] = QStringLiteral("https://video.test/%1").arg(id);
    return row;
}

// Column names in table order. A table that does not exist gives an empty list, not an error, and
// failedMigrationRollsBackAndLaterOnesRun() uses that to show that no tasks_new is left.
QStringList tableColumns(const QSqlDatabase &db, const QString &table)
{
    QStringList names;
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (query.next())
        names << query.value(1).toString();
    return names;
}

// Inserts the map as one row, with keys as column names. Table and column names go into the SQL
// text and only the values are bound, so the names must be plain identifiers. On failure it logs
// the SQL error and returns false, so the caller can give up on the fixture.
bool insertRow(const QSqlDatabase &db, const QString &table, const QVariantMap &row)
{
    QSqlQuery query(db);
    // One key list drives the column names, the number of placeholders and the binding order, so
    // value and column cannot drift apart. A row with three keys gives "VALUES (?, ?, ?)".
    const QStringList names = row.keys();
    query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(table, names.join(QStringLiteral(", ")), QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "))));
    for (const QString &name : names)
        query.addBindValue(row.value(name));
    if (!query.exec()) {
        qWarning() << table << query.lastError().text();
        return false;
    }
    return true;
}

// Reads a row as a map from column name to value, whatever columns the table has. A missing row or
// a failed query gives an empty map, whose values read as empty text or 0; checking a name as well
// as a number therefore shows that the row was found.
QVariantMap readRow(const QSqlDatabase &db, const QString &table, qint64 id)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table));
    query.addBindValue(id);
    QVariantMap row;
    if (query.exec() && query.next()) {
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i)
            row[record.fieldName(i)] = query.value(i);
    }
    return row;
}


// Lists the idx_ indexes in name order, so expected lists must be sorted too. The index SQLite
// makes by itself for the UNIQUE queue name starts with sqlite_ and is left out by the pattern.
QStringList indexNames()
{
    QStringList names;
    for (const QVariant &v : column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name")))
        names << v.toString();
    return names;
}

// "queues/SET DEFAULT" when tasks.queue_id carries the foreign key, else empty.
QString queueForeignKey()
{
    QSqlQuery query(testutil::connection());
    query.exec(QStringLiteral("PRAGMA foreign_key_list(tasks)"));
    const QSqlRecord record = query.record();
    while (query.next()) {
        if (query.value(record.indexOf(QStringLiteral("from"))).toString() == QLatin1String("queue_id"))
            return query.value(record.indexOf(QStringLiteral("table"))).toString() + QLatin1Char('/')
                + query.value(record.indexOf(QStringLiteral("on_delete"))).toString();
    }
    return {};
}

} // namespace

// Qt Test runs the private slots as tests. It calls initTestCase() once, and init() and cleanup()
// around each test and each row of its _data function, so no two cases share a database file. Most
// tests build an old file with makeFixture(), open it through Database, and then look at the
// result with SQL.
class SchemaTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshDatabase();
    void migrationsKeepEveryRow_data();
    void migrationsKeepEveryRow();
    void onlyPendingMigrationsRun_data();
    void onlyPendingMigrationsRun();
    void failedMigrationRollsBackAndLaterOnesRun();
    void fixedQueueNameTakenByUserQueue();
    void missingFixedQueuesFailTheOpen();
    void versionRewriteIsAllOrNothing();

private:
    // Worked out anew at each call, because init() changes the data folder. It is meaningful only
    // after initTestCase() and init(), since the location contains the organisation and
    // application names as well as XDG_DATA_HOME.
    QString dbPath() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/downloads.db");
    }
    // Builds the database file the next open will find. `build` runs on a connection of its own.
    bool makeFixture(const std::function<bool(QSqlDatabase &)> &build);

    // Owns the folder of the running test; destroying it deletes the folder and the database in
    // it.
    std::unique_ptr<QTemporaryDir> m_home;
};

void SchemaTest::initTestCase()
{
    // Both names become folders in AppDataLocation, so they must be set before dbPath() is first
    // used and stay the same while a test runs.
    QCoreApplication::setOrganizationName(QStringLiteral("VodarideDovurir"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovaro"));
}

void SchemaTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Points the data location at the temporary folder, so that the tests do not touch the user's
    // own downloads database. QStandardPaths reads the variable on each call, so setting it before
    // each test is enough.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("data"))));
}

void SchemaTest::cleanup()
{
    m_home.reset();
}

bool SchemaTest::makeFixture(const std::function<bool(QSqlDatabase &)> &build)
{
    // SQLite creates a missing database file but not the folders above it.
    if (!QDir().mkpath(QFileInfo(dbPath()).path()))
        return false;
    // The inner scope ends the life of the handle before removeDatabase(), which warns about a
    // connection still in use while a copy exists. Queries made in `build` are gone by then as
    // well, as they are local to it. Removing the connection also on failure leaves the name free
    // for the next fixture.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(dbPath());
        // `build` runs only on an open database, and its own result decides the outcome. It
        // reports by bool because QVERIFY returns without a value and cannot be used in such a
        // lambda.
        ok = db.open() && build(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    return ok;
}

void SchemaTest::freshDatabase()
{
    // No fixture here: the folder is new and empty, so the whole schema has to come from this
    // open.
    Database db;
    QVERIFY(db.open());
    const QSqlDatabase conn = testutil::connection();

    // Comparing the whole list checks both the number and that there is just one version row.
    QCOMPARE(column(QStringLiteral("SELECT version FROM schema_version")), QVariantList{12});
    QCOMPARE(tableColumns(conn, QStringLiteral("tasks")), taskColumnNames());
    QCOMPARE(tableColumns(conn, QStringLiteral("download_history")),
             strings({"id", "url", "video_id", "filename", "save_path", "completed_at"}));
    QCOMPARE(tableColumns(conn, QStringLiteral("schedules")),
             strings({"id", "name", "action", "trigger_type", "trigger_time", "trigger_days", "enabled", "last_run"}));
    QCOMPARE(queueForeignKey(), QStringLiteral("queues/SET DEFAULT"));
    QCOMPARE(indexNames(), strings({"idx_history_file_path", "idx_history_url", "idx_tasks_file_path",
                                     "idx_tasks_status", "idx_tasks_url"}));

    QCOMPARE(readRow(conn, QStringLiteral("queues"), 0).value(QStringLiteral("name")).toString(), QStringLiteral("(direct)"));
    const QVariantMap main = readRow(conn, QStringLiteral("queues"), 1);
    QCOMPARE(main.value(QStringLiteral("name")).toString(), QStringLiteral("Main download queue"));
    QCOMPARE(main.value(QStringLiteral("is_sync")).toInt(), 0);
    QCOMPARE(main.value(QStringLiteral("start_time")).toString(), QStringLiteral("08:30 AM"));
    QCOMPARE(main.value(QStringLiteral("days")).toString(), QStringLiteral("Sun,Mon,Tue,Wed,Thu,Fri,Sat"));
    QCOMPARE(main.value(QStringLiteral("retries")).toInt(), 5);
    const QVariantMap sync = readRow(conn, QStringLiteral("queues"), 2);
    QCOMPARE(sync.value(QStringLiteral("name")).toString(), QStringLiteral("Synchronization queue"));
    QCOMPARE(sync.value(QStringLiteral("is_sync")).toInt(), 1);
    // Together with the three reads above, this shows that only the fixed queues 0, 1 and 2 were
    // added.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM queues")), QVariantList{3});

    // A task left without its queue falls back to queue 1.
    QSqlQuery query(conn);
    // Only id and name are given, so the other queue columns must have usable defaults.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO queues (id, name) VALUES (5, 'Night')")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, queue_id) VALUES (1, 'u', 'f', '/s', 5)")));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM queues WHERE id = 5")));
    QCOMPARE(column(QStringLiteral("SELECT queue_id FROM tasks WHERE id = 1")), QVariantList{1});
    // Id 2 is free and the required columns are filled, so the unknown queue 42 is what must make
    // this fail. SQLite enforces foreign keys per connection, so this also shows that they are
    // switched on for this one.
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, queue_id) VALUES (2, 'u', 'f', '/s', 42)")));
}

void SchemaTest::migrationsKeepEveryRow_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("shape");

    // Version 1 runs the longest chain of migrations, with and without the column that has to go.
    // Version 4 starts just before the foreign key is added.
    QTest::newRow("version 1 with video_url") << 1 << int(TasksShape::Version1);
    QTest::newRow("version 1 without video_url") << 1 << int(TasksShape::Version1NoVideoUrl);
    QTest::newRow("version 4") << 4 << int(TasksShape::Plain);
}

void SchemaTest::migrationsKeepEveryRow()
{
    QFETCH(int, version);
    QFETCH(int, shape);

    // Task 1 sits in a user queue, task 2 in a queue deleted long ago, task 3 is direct.
    const QList<QPair<qint64, qint64>> tasks{{1, 3}, {2, 7}, {3, 0}};
    // Filled inside the fixture lambda with the rows as they were written, and later used as the
    // source of the expected values.
    QList<QVariantMap> stored;
    // Gives a value to each column of download_history, so that the row read back can be compared
    // as a whole map.
    const QVariantMap history{{QStringLiteral("id"), 4},
                              {QStringLiteral("url"), QStringLiteral("https://example.test/done")},
                              {QStringLiteral("video_id"), QStringLiteral("abc")},
                              {QStringLiteral("filename"), QStringLiteral("done.bin")},
                              {QStringLiteral("save_path"), QStringLiteral("/downloads")},
                              {QStringLiteral("completed_at"), QStringLiteral("2024-05-06T07:08:09")}};
    QVERIFY(makeFixture([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        QStringList statements{tasksTable(TasksShape(shape))};
        statements << otherTables();
        statements << QStringLiteral("INSERT INTO queues (id, name, is_sync) VALUES (0, '(direct)', 0), "
                                     "(1, 'Main download queue', 0), (2, 'Synchronization queue', 1), (3, 'Night', 0)")
                   << QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(version);
        // At version 4 the migration that makes these three indexes counts as done, so the fixture
        // must supply them. Migrations 8 and 9 then bring the total to the five checked below;
        // from version 1 all five come from migrations.
        if (version >= 4)
            statements << QStringLiteral("CREATE INDEX idx_tasks_url ON tasks(url)")
                       << QStringLiteral("CREATE INDEX idx_tasks_file_path ON tasks(filename, save_path)")
                       << QStringLiteral("CREATE INDEX idx_history_url ON download_history(url)");
        for (const QString &statement : std::as_const(statements)) {
            if (!query.exec(statement)) {
                qWarning() << statement << query.lastError().text();
                return false;
            }
        }
        // The columns are read from the table just created, so taskRow() fills video_url when it
        // is there and skips what the shape lacks.
        const QStringList columns = tableColumns(db, QStringLiteral("tasks"));
        for (const auto &[id, queue] : tasks) {
            stored << taskRow(id, queue, columns);
            if (!insertRow(db, QStringLiteral("tasks"), stored.last()))
                return false;
        }
        return insertRow(db, QStringLiteral("download_history"), history);
    }));

    Database db;
    QVERIFY(db.open());
    const QSqlDatabase conn = testutil::connection();
    QCOMPARE(column(QStringLiteral("SELECT version FROM schema_version")), QVariantList{12});
    QCOMPARE(tableColumns(conn, QStringLiteral("tasks")), taskColumnNames());
    QCOMPARE(queueForeignKey(), QStringLiteral("queues/SET DEFAULT"));
    QCOMPARE(indexNames().size(), 5);
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM tasks")), QVariantList{3});

    // Taken by value, because each expected row is adjusted here to what the migrations should
    // make of it.
    for (QVariantMap expected : std::as_const(stored)) {
        const qint64 id = expected.value(QStringLiteral("id")).toLongLong();
        expected.remove(QStringLiteral("video_url"));
        // A version 1 table had no such column, so the default is expected. From version 4 the
        // stored number must survive, for example 1030 for task 1.
        if (!expected.contains(QStringLiteral("speed_limit_bps")))
            expected[QStringLiteral("speed_limit_bps")] = 0;
        // The columns from migrations 10 and 12 are in none of these fixtures, so they must come
        // out as NULL and 0.
        expected[QStringLiteral("file_priorities")] = QVariant();
        expected[QStringLiteral("check_pending")] = 0;
        // Queue 7 has no row, so the foreign key could not hold; the task is expected in queue 1.
        // Task 1 keeps queue 3, and task 3 keeps queue 0, which is a real row and not a missing
        // value.
        if (id == 2)
            expected[QStringLiteral("queue_id")] = 1;
        QVariantMap actual = readRow(conn, QStringLiteral("tasks"), id);
        // Secrets older versions kept in the clear come out sealed.
        for (const char *secret : {"cookies", "headers_json"}) {
            const QString stored = actual.value(QLatin1String(secret)).toString();
            if (!expected.value(QLatin1String(secret)).toString().isEmpty())
                QVERIFY2(stored.startsWith(QLatin1String(kSealedPrefix)), secret);
            // Replaces the sealed text with its plain form, so the general comparison below also
            // proves that unsealing gives back the original. The string `stored` hides the outer
            // list of the same name in this loop.
            actual[QLatin1String(secret)] = unsealSecret(stored);
        }
        // Map keys are sorted, so this compares the sets of columns: one that is lost or left over
        // fails here, before the values are looked at.
        QCOMPARE(actual.keys(), expected.keys());
        // Values are compared as text because the types differ: SQLite returns 64-bit integers
        // where the expected map may hold an int, and a NULL must match the invalid QVariant set
        // above.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(actual.value(it.key()).toString() == it.value().toString(),
                     qPrintable(QStringLiteral("task %1, column %2: %3").arg(id).arg(it.key(), actual.value(it.key()).toString())));
    }
    QCOMPARE(readRow(conn, QStringLiteral("download_history"), 4), history);
    QCOMPARE(readRow(conn, QStringLiteral("queues"), 3).value(QStringLiteral("name")).toString(), QStringLiteral("Night"));
}

void SchemaTest::onlyPendingMigrationsRun_data()
{
    QTest::addColumn<QVariantList>("versionRows");
    QTest::addColumn<QStringList>("expectedIndexes");

    // Migrations 8 and 9 add one index each; migration 4 three and migration 5 the foreign key.
    QTest::newRow("several version rows 3 and 7") << QVariantList{3, 7}
                                                  << strings({"idx_history_file_path", "idx_tasks_status"});
    QTest::newRow("at 9") << QVariantList{9} << QStringList{};
}

void SchemaTest::onlyPendingMigrationsRun()
{
    QFETCH(QVariantList, versionRows);
    QFETCH(QStringList, expectedIndexes);

    QVERIFY(makeFixture([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        // The plain shape has neither the foreign key nor any idx_ index, even where the version
        // says they were added. Whatever is found after the open therefore shows which migrations
        // really ran.
        QStringList statements{tasksTable(TasksShape::Plain)};
        statements << otherTables();
        for (const QVariant &v : std::as_const(versionRows))
            statements << QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(v.toInt());
        statements << QStringLiteral("INSERT INTO queues (id, name) VALUES (3, 'Night')")
                   << QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, queue_id) VALUES (1, 'u', 'f', '/s', 3)");
        for (const QString &statement : std::as_const(statements)) {
            if (!query.exec(statement))
                return false;
        }
        return true;
    }));

    Database db;
    QVERIFY(db.open());
    QCOMPARE(column(QStringLiteral("SELECT version FROM schema_version")), QVariantList{12});
    QCOMPARE(indexNames(), expectedIndexes);
    // Still without a foreign key, so migration 5 was not run again.
    QCOMPARE(queueForeignKey(), QString());
    // The fixture held queue 3 alone, so the open itself must have added the fixed queues beside
    // it.
    QCOMPARE(column(QStringLiteral("SELECT id FROM queues ORDER BY id")), (QVariantList{0, 1, 2, 3}));
    QCOMPARE(column(QStringLiteral("SELECT queue_id FROM tasks")), QVariantList{3});
    // These two columns come from migrations 10 and 12, which are pending for both data rows.
    QVERIFY(tableColumns(testutil::connection(), QStringLiteral("tasks")).contains(QStringLiteral("file_priorities")));
    QVERIFY(tableColumns(testutil::connection(), QStringLiteral("tasks")).contains(QStringLiteral("check_pending")));
}

void SchemaTest::failedMigrationRollsBackAndLaterOnesRun()
{
    // Version 4 makes the foreign-key rebuild the first pending migration, and the missing column
    // makes it fail. Task 1 refers to the absent queue 7, so a rebuild that got halfway would show
    // in its queue_id.
    QVERIFY(makeFixture([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        QStringList statements{tasksTable(TasksShape::MissingCookies)};
        statements << otherTables() << QStringLiteral("INSERT INTO schema_version (version) VALUES (4)")
                   << QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, queue_id) VALUES (1, 'u', 'f', '/s', 7)");
        for (const QString &statement : std::as_const(statements)) {
            if (!query.exec(statement))
                return false;
        }
        return true;
    }));

    Database db;
    QVERIFY(db.open());
    const QSqlDatabase conn = testutil::connection();
    // The version reaches 12 although one migration failed, so that migration is not tried again
    // at the next start.
    QCOMPARE(column(QStringLiteral("SELECT version FROM schema_version")), QVariantList{12});
    // The rebuild was undone as a whole: same table, same row, no half-made copy.
    QVERIFY(!tableColumns(conn, QStringLiteral("tasks")).contains(QStringLiteral("cookies")));
    QCOMPARE(column(QStringLiteral("SELECT queue_id FROM tasks WHERE id = 1")), QVariantList{7});
    // An empty column list means that the table does not exist.
    QVERIFY(tableColumns(conn, QStringLiteral("tasks_new")).isEmpty());
    QCOMPARE(queueForeignKey(), QString());
    // Migrations 8 and 9 ran after the failure. The three indexes of migration 4 are absent
    // because the fixture did not create them and version 4 counts as past that step.
    QCOMPARE(indexNames(), (strings({"idx_history_file_path", "idx_tasks_status"})));
}

void SchemaTest::fixedQueueNameTakenByUserQueue()
{
    QVERIFY(makeFixture([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        // Ids 0 and 1 are free while their usual names belong to queues 6 and 5. As names are
        // unique, a plain insert of the fixed queues would be refused. Queue 2 is already in place
        // and must not be added twice.
        QStringList statements{tasksTable(TasksShape::WithForeignKey)};
        statements << otherTables() << QStringLiteral("INSERT INTO schema_version (version) VALUES (9)")
                   << QStringLiteral("INSERT INTO queues (id, name) VALUES (5, 'Main download queue'), (6, '(direct)')")
                   << QStringLiteral("INSERT INTO queues (id, name, is_sync) VALUES (2, 'Synchronization queue', 1)")
                   << QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, queue_id) VALUES (1, 'u', 'f', '/s', 5)");
        for (const QString &statement : std::as_const(statements)) {
            if (!query.exec(statement))
                return false;
        }
        return true;
    }));

    Database db;
    QVERIFY(db.open());
    const QSqlDatabase conn = testutil::connection();
    // The user's queues keep their names; the fixed ids exist all the same.
    QCOMPARE(readRow(conn, QStringLiteral("queues"), 5).value(QStringLiteral("name")).toString(), QStringLiteral("Main download queue"));
    QCOMPARE(readRow(conn, QStringLiteral("queues"), 6).value(QStringLiteral("name")).toString(), QStringLiteral("(direct)"));
    // A taken name gets a number appended, so the fixed queue differs from the user's by name and
    // is recognised by its id.
    QCOMPARE(readRow(conn, QStringLiteral("queues"), 1).value(QStringLiteral("name")).toString(), QStringLiteral("Main download queue (2)"));
    QCOMPARE(readRow(conn, QStringLiteral("queues"), 0).value(QStringLiteral("name")).toString(), QStringLiteral("(direct) (2)"));
    // The three fixed queues plus the user's 5 and 6.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM queues")), QVariantList{5});

    // Deleting the user's queue can move its task to queue 1 only because queue 1 exists.
    QSqlQuery query(conn);
    QVERIFY2(query.exec(QStringLiteral("DELETE FROM queues WHERE id = 5")), qPrintable(query.lastError().text()));
    QCOMPARE(column(QStringLiteral("SELECT queue_id FROM tasks WHERE id = 1")), QVariantList{1});
}

void SchemaTest::missingFixedQueuesFailTheOpen()
{
    // A database whose fixed queues are gone (a migration that ran out of disk) and cannot get
    // them back: the open must not report success.
    QVERIFY(makeFixture([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        QStringList statements{tasksTable(TasksShape::WithForeignKey)};
        // Queue 0 has to be inserted before the trigger exists, since the trigger refuses each
        // later insert into queues. That leaves 1 and 2 as the missing ones.
        statements << otherTables() << QStringLiteral("INSERT INTO schema_version (version) VALUES (9)")
                   << QStringLiteral("INSERT INTO queues (id, name) VALUES (0, '(direct)')")
                   << QStringLiteral("CREATE TRIGGER no_new_queues BEFORE INSERT ON queues BEGIN SELECT RAISE(ABORT, 'full'); END");
        for (const QString &statement : std::as_const(statements)) {
            if (!query.exec(statement))
                return false;
        }
        return true;
    }));

    {
        Database db;
        // Expected messages must be registered before the open that logs them, and the test fails
        // if one does not appear. The first two are matched by their beginning only; the third
        // must match in full.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] cannot create fixed queue 1")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] cannot create fixed queue 2")));
        QTest::ignoreMessage(QtWarningMsg, "[Database] the fixed queues 0, 1 and 2 are missing and could not be created");
        QVERIFY(!db.open());
        QCOMPARE(db.lastOpenOutcome(), Database::OpenOutcome::NotOpened);
    }

    // Once queues can be inserted again, the next open puts them back.
    {
        // Reuses the connection name that makeFixture() has given back, and needs the same scope
        // before removeDatabase(). The failed Database is already destroyed at this point, so it
        // no longer holds the file.
        QSqlDatabase fixture = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        fixture.setDatabaseName(dbPath());
        QVERIFY(fixture.open());
        // The query is a temporary that ends with this statement, so it does not keep the
        // connection busy when it is closed.
        QVERIFY(QSqlQuery(fixture).exec(QStringLiteral("DROP TRIGGER no_new_queues")));
        fixture.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    Database db;
    QVERIFY(db.open());
    QCOMPARE(db.lastOpenOutcome(), Database::OpenOutcome::Opened);
    // Queue 0 was kept, and 1 and 2 were added by an ordinary open without any other repair.
    QCOMPARE(column(QStringLiteral("SELECT id FROM queues ORDER BY id")), (QVariantList{0, 1, 2}));
}

void SchemaTest::versionRewriteIsAllOrNothing()
{
    // The rows 3 and 7 are rewritten as one row; when the insert of that row fails, the delete
    // before it must not stand, or every later start would take the database for version 0.
    QVERIFY(makeFixture([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        QStringList statements{tasksTable(TasksShape::WithForeignKey)};
        // The two rows must go in before the trigger is created. The trigger refuses inserts only,
        // so an UPDATE of the version still works, and the later migrations can record their
        // progress.
        statements << otherTables() << QStringLiteral("INSERT INTO schema_version (version) VALUES (3), (7)")
                   << QStringLiteral("CREATE TRIGGER no_new_version BEFORE INSERT ON schema_version "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        for (const QString &statement : std::as_const(statements)) {
            if (!query.exec(statement))
                return false;
        }
        return true;
    }));

    Database db;
    // The text of the trigger's error is part of the pattern, which ties the warning to the
    // refused insert and not to some other failure. The open still has to succeed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] could not rewrite the schema version: .*refused")));
    QVERIFY(db.open());
    // Both rows stayed, and migrations 8 to 12 moved them on.
    QCOMPARE(column(QStringLiteral("SELECT version FROM schema_version")), (QVariantList{12, 12}));
    // Only the indexes of migrations 8 and 9 are there, so the work started from 7. Had the
    // version been read as 0 or 3, the three indexes of migration 4 would be present too.
    QCOMPARE(indexNames(), (strings({"idx_history_file_path", "idx_tasks_status"})));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(SchemaTest)
#include "tst_schema.moc"
