/*
 * Creates the tables of the database and brings an older file up to the current schema, one
 * numbered migration after another. createSchema() is the main path: it creates missing tables,
 * reduces the version table to one row, runs the migrations above the stored number and then makes
 * sure that the fixed queues exist. The version row is the shared state, and a migration changes
 * it in the same transaction as its own work. holdsOurSchema() and refuseNewerSchema() judge a
 * file by that number without changing its tables; the refusal has to come before createSchema(),
 * which writes to the file. Two migrations need more than a list of statements: one rebuilds the
 * tasks table around a foreign key, the other seals cookies and headers that were stored as plain
 * text.
 */
#include "database.h"

#include "secretsealer.h"
#include "transactionguard.h"

#include <QDebug>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// A new migration needs this number raised and a case of its own in createSchema(); the loop there
// runs up to it, and a number without a case does nothing. holdsOurSchema() and
// refuseNewerSchema() also take it as the highest version this program understands.
constexpr int LatestSchemaVersion = 12;

// The column list of the tasks table in its current order; `queueColumn` is the type and
// constraint of queue_id.
QString taskColumnDefinitions(const QString &queueColumn)
{
    // Both createSchema() and the rebuild in migrateForeignKeys() use this text, so a new file and
    // a rebuilt one get the same columns. Files that already have the table do not gain a column
    // by a change here; that takes an ALTER TABLE in a new migration as well.
    return QStringLiteral("("
                          "id INTEGER PRIMARY KEY, "
                          "url TEXT NOT NULL, "
                          "filename TEXT NOT NULL, "
                          "save_path TEXT NOT NULL, "
                          "total_bytes INTEGER NOT NULL DEFAULT 0, "
                          "downloaded INTEGER NOT NULL DEFAULT 0, "
                          "status INTEGER NOT NULL DEFAULT 0, "
                          "created_at TEXT, "
                          "completed_at TEXT, "
                          "error TEXT, "
                          "video_format_id TEXT, "
                          "audio_format_id TEXT, "
                          "queue_id %1, "
                          "queue_order INTEGER DEFAULT 0, "
                          "playlist_id TEXT, "
                          "playlist_name TEXT, "
                          "audio_url TEXT, "
                          "is_video_download INTEGER DEFAULT 0, "
                          "temp_audio_path TEXT, "
                          "temp_video_path TEXT, "
                          "audio_codec TEXT, "
                          "original_url TEXT, "
                          "cookies TEXT, "
                          "headers_json TEXT, "
                          "is_torrent INTEGER DEFAULT 0, "
                          "seeders INTEGER DEFAULT 0, "
                          "leechers INTEGER DEFAULT 0, "
                          "uploaded_bytes INTEGER DEFAULT 0, "
                          "resume_data TEXT, "
                          "speed_limit_bps INTEGER DEFAULT 0, "
                          "file_priorities TEXT, "
                          "check_pending INTEGER DEFAULT 0)")
        .arg(queueColumn);
}

// The columns migrateForeignKeys() copies from the old table into the new one. file_priorities and
// check_pending are not among them: they belong to migrations 10 and 12, so a table on its way
// through migration 5 may lack them, and naming a missing column would make the whole copy fail.
// In the rebuilt table they start with their defaults.
const QString &taskColumnList()
{
    static const QString columns = QStringLiteral(
        "id, url, filename, save_path, total_bytes, downloaded, status, created_at, completed_at, error, "
        "video_format_id, audio_format_id, queue_id, queue_order, playlist_id, playlist_name, audio_url, "
        "is_video_download, temp_audio_path, temp_video_path, audio_codec, original_url, cookies, "
        "headers_json, is_torrent, seeders, leechers, uploaded_bytes, resume_data, speed_limit_bps");
    return columns;
}

// A queue the program relies on by its id. The name is just the one wanted: insertFixedQueues()
// may have to alter it.
struct FixedQueue {
    int id;
    const char *name;
    int isSync;
};

// fixedQueuesExist() repeats these ids and their number in its query, so a change to this table
// has to be made there too.
constexpr FixedQueue fixedQueues[] = {
    {0, "(direct)", 0},
    {1, "Main download queue", 0},
    {2, "Synchronization queue", 1},
};

// False also when the query itself fails, so true means that the three rows were really seen.
bool fixedQueuesExist(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM queues WHERE id IN (0, 1, 2)")) && query.next()
        && query.value(0).toInt() == 3;
}

} // namespace

// Checks a connection handed in by the caller, not the object's own. It looks for five tables by
// name and then for a version this program knows; torrent_metadata is not asked for, so a file
// without it can still pass.
bool Database::holdsOurSchema(const QSqlDatabase &db)
{
    QSqlQuery tables(db);
    tables.setForwardOnly(true);
    if (!tables.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                    "('tasks', 'download_history', 'queues', 'schedules', 'schema_version')"))
        || !tables.next() || tables.value(0).toInt() != 5)
        return false;
    QSqlQuery version(db);
    version.setForwardOnly(true);
    if (!version.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !version.next())
        return false;
    bool ok = false;
    // An empty version table makes MAX return NULL, which cannot pass as a number from 1 up, so
    // such a file is rejected. So is version 0, the state before the first migration is done.
    const int stored = version.value(0).toInt(&ok);
    return ok && stored >= 1 && stored <= LatestSchemaVersion;
}

// Works on new and old files alike. In a new file the tasks table has its present columns from the
// start, and the migrations still run from 1; those that add a column then find it there already.
bool Database::createSchema()
{
    assertConnectionThread();
    // IF NOT EXISTS leaves an existing table exactly as it is, old columns included, which is why
    // the migrations below are needed besides these statements.
    const QStringList creates{
        QStringLiteral("CREATE TABLE IF NOT EXISTS tasks ") + taskColumnDefinitions(QStringLiteral("INTEGER DEFAULT 1")),
        QStringLiteral("CREATE TABLE IF NOT EXISTS download_history ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "url TEXT NOT NULL, "
                       "video_id TEXT, "
                       "filename TEXT NOT NULL, "
                       "save_path TEXT NOT NULL, "
                       "completed_at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS queues ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "name TEXT UNIQUE NOT NULL, "
                       "is_sync INTEGER NOT NULL DEFAULT 0, "
                       "start_time TEXT DEFAULT '08:30 AM', "
                       "start_enabled INTEGER NOT NULL DEFAULT 0, "
                       "stop_time TEXT DEFAULT '11:00 AM', "
                       "stop_enabled INTEGER NOT NULL DEFAULT 0, "
                       "days TEXT DEFAULT 'Sun,Mon,Tue,Wed,Thu,Fri,Sat', "
                       "retries INTEGER NOT NULL DEFAULT 5, "
                       "post_action INTEGER NOT NULL DEFAULT 0, "
                       "close_app INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS schedules ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "name TEXT NOT NULL, "
                       "action TEXT NOT NULL, "
                       "trigger_type TEXT NOT NULL, "
                       "trigger_time TEXT NOT NULL, "
                       "trigger_days TEXT, "
                       "enabled INTEGER NOT NULL DEFAULT 1, "
                       "last_run TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS torrent_metadata ("
                       "task_id INTEGER PRIMARY KEY, "
                       "info_hash TEXT NOT NULL, "
                       "info BLOB NOT NULL)"),
    };

    // A failed statement ends the creation but not the method: the version and migration steps
    // still follow, and the failure is reported by the return value at the end.
    bool created = true;
    {
        QSqlQuery query(m_db);
        for (const QString &statement : creates) {
            if (!query.exec(statement)) {
                qWarning().noquote() << "[Database] createSchema failed:" << query.lastError().text();
                created = false;
                break;
            }
        }
    }

    int version = 0;
    {
        QSqlQuery query(m_db);
        QVariant stored;
        if (query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) && query.next())
            stored = query.value(0);
        // Ends the read of schema_version before the same table is written.
        query.finish();
        // MAX gives NULL for an empty table. The other branch then inserts a 0, which matters
        // later: runCheckedMigration() records its number with an UPDATE, and that would change
        // nothing in a table without a row.
        if (!stored.isNull()) {
            version = stored.toInt();
            // Down to one row, in one transaction: a failure keeps every row as it was.
            TransactionGuard transaction(m_db);
            // Rows 3, 4 and 5, for example, become a single 5. If this fails, MAX still gives the
            // same version, so the migrations below start at the right place either way.
            QSqlQuery rewrite(m_db);
            bool rewritten = transaction.isActive() && rewrite.exec(QStringLiteral("DELETE FROM schema_version"));
            if (rewritten) {
                rewrite.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
                rewrite.addBindValue(version);
                rewritten = rewrite.exec();
            }
            rewrite.finish();
            if (!rewritten || !transaction.commit())
                qWarning().noquote() << "[Database] could not rewrite the schema version:"
                                     << (rewrite.lastError().isValid() ? rewrite.lastError() : m_db.lastError()).text();
        } else {
            query.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"));
        }
    }

    // For statements that may fail without harm. SQLite has no IF NOT EXISTS for ADD COLUMN, so
    // adding a column that is already there gives an error, and here that error means that the
    // work is done.
    const auto ignoreResult = [](QSqlQuery &query, const char *statement) {
        query.exec(QLatin1String(statement));
    };

    // Starts one above the stored version: a file at 9 goes through 10, 11 and 12, and one at 12
    // through none. A negative number is treated like 0. The order matters, since later steps
    // build on tables and columns from earlier ones.
    for (int n = qMax(version, 0) + 1; n <= LatestSchemaVersion; ++n) {
        switch (n) {
        case 1:
            runMigration(1, [&](QSqlQuery &query) {
                // Columns that came later, such as speed_limit_bps, are not listed here but added
                // by the migrations with higher numbers.
                static const char *const columns[] = {
                    "video_format_id TEXT",        "audio_format_id TEXT",   "queue_id INTEGER DEFAULT 1",
                    "queue_order INTEGER DEFAULT 0", "is_torrent INTEGER DEFAULT 0", "seeders INTEGER DEFAULT 0",
                    "leechers INTEGER DEFAULT 0",  "uploaded_bytes INTEGER DEFAULT 0", "playlist_id TEXT",
                    "playlist_name TEXT",          "audio_url TEXT",         "is_video_download INTEGER DEFAULT 0",
                    "temp_audio_path TEXT",        "temp_video_path TEXT",   "audio_codec TEXT",
                    "resume_data TEXT",            "original_url TEXT",      "cookies TEXT",
                    "headers_json TEXT",
                };
                // A column that exists already makes its statement fail harmlessly.
                for (const char *column : columns)
                    query.exec(QStringLiteral("ALTER TABLE tasks ADD COLUMN ") + QLatin1String(column));
            });
            break;
        case 2:
            runMigration(2, [&](QSqlQuery &query) {
                // SQLite has no "drop column if it exists", so the table is asked first. Position
                // 1 of a table_info row is the column's name.
                bool hasVideoUrl = false;
                if (query.exec(QStringLiteral("PRAGMA table_info(tasks)"))) {
                    while (query.next())
                        hasVideoUrl = hasVideoUrl || query.value(1).toString() == QLatin1String("video_url");
                }
                // Ends the read of the table's description before the table itself is altered.
                query.finish();
                if (hasVideoUrl) {
                    QSqlQuery drop(m_db);
                    if (!drop.exec(QStringLiteral("ALTER TABLE tasks DROP COLUMN video_url")))
                        qWarning().noquote() << "[Database] Migration 2: Failed to drop video_url column:"
                                             << drop.lastError().text();
                }
            });
            break;
        case 3:
            runMigration(3, [&](QSqlQuery &query) {
                ignoreResult(query, "ALTER TABLE tasks ADD COLUMN speed_limit_bps INTEGER DEFAULT 0");
            });
            break;
        case 4:
            runMigration(4, [&](QSqlQuery &query) {
                // Migration 5 drops the tasks table and with it the two indexes on tasks made
                // here, so it creates them again. The index on download_history is not affected.
                ignoreResult(query, "CREATE INDEX IF NOT EXISTS idx_tasks_url ON tasks(url)");
                ignoreResult(query, "CREATE INDEX IF NOT EXISTS idx_tasks_file_path ON tasks(filename, save_path)");
                ignoreResult(query, "CREATE INDEX IF NOT EXISTS idx_history_url ON download_history(url)");
            });
            break;
        case 5:
            // Goes around runMigration(), because it must switch foreign keys off before its
            // transaction begins; it therefore opens the transaction and sets the version itself.
            migrateForeignKeys();
            break;
        case 6:
        case 7:
            // Nothing to change for these two numbers, but the version still has to move past
            // them.
            runMigration(n, [](QSqlQuery &) {});
            break;
        case 8:
            runMigration(8, [&](QSqlQuery &query) {
                ignoreResult(query, "CREATE INDEX IF NOT EXISTS idx_history_file_path ON download_history(filename, save_path)");
            });
            break;
        case 9:
            runMigration(9, [&](QSqlQuery &query) {
                ignoreResult(query, "CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status)");
            });
            break;
        case 10:
            runMigration(10, [&](QSqlQuery &query) {
                // A table created or rebuilt from taskColumnDefinitions() has this column already;
                // the statement then fails and the failure is ignored. The same goes for
                // check_pending in migration 12.
                ignoreResult(query, "ALTER TABLE tasks ADD COLUMN file_priorities TEXT");
            });
            break;
        case 11:
            sealStoredSecrets();
            break;
        case 12:
            runMigration(12, [&](QSqlQuery &query) {
                ignoreResult(query, "ALTER TABLE tasks ADD COLUMN check_pending INTEGER DEFAULT 0");
            });
            break;
        default:
            break;
        }
    }

    // Missing fixed queues (a migration that failed on a full disk, say) are created again;
    // without them queue edits and task saves would fail later on their own.
    insertFixedQueues();
    if (!fixedQueuesExist(m_db)) {
        qWarning().noquote() << "[Database] the fixed queues 0, 1 and 2 are missing and could not be created";
        return false;
    }
    return created;
}

int Database::latestSchemaVersion()
{
    return LatestSchemaVersion;
}

// Gives -1 when the version cannot be read, 0 for a file without the version table or with an
// empty one, and otherwise the highest number stored.
int Database::storedSchemaVersion()
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    // A file without the table is new or predates versions: version 0.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"))
        || !query.next())
        return -1;
    if (query.value(0).toInt() == 0)
        return 0;
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// True means that the file was refused and the connection closed, so the caller must not go on
// using it. The reason is left in m_openError and m_outcome.
bool Database::refuseNewerSchema()
{
    const int stored = storedSchemaVersion();
    // With 12 as the latest version, a stored 13 is refused. The -1 of a failed read passes here
    // as "not newer", so false does not prove that the version could be read.
    if (stored <= LatestSchemaVersion)
        return false;
    qWarning().noquote() << "[Database] the database has schema version" << stored << "from a newer version (this one"
                         << "knows" << LatestSchemaVersion << "): left unwritten";
    m_openError = tr("It was written by a newer version of Tovaro.");
    m_outcome = OpenOutcome::NewerVersion;
    closeWithoutCheckpoint();
    return true;
}

// Migration 11: seals cookies and headers that are still plain text, then clears the old texts out
// of the log and the backup. The sealing and the version change form one transaction; the clearing
// follows after the commit, and only if at least one task was changed.
bool Database::sealStoredSecrets()
{
    constexpr int number = 11;
    // The plain texts are overwritten where they lay, not only left in free pages.
    QSqlQuery pragma(m_db);
    // The setting found here is put back at the end. If it cannot be read, 0 (off) is taken as the
    // earlier one.
    const int secureDelete =
        pragma.exec(QStringLiteral("PRAGMA secure_delete")) && pragma.next() ? pragma.value(0).toInt() : 0;
    pragma.finish();
    pragma.exec(QStringLiteral("PRAGMA secure_delete = ON"));
    pragma.finish();
    // Runs on each way out from here on, whether the migration succeeds, fails or finds nothing to
    // seal.
    const auto restore = qScopeGuard([&] {
        QSqlQuery query(m_db);
        query.exec(QStringLiteral("PRAGMA secure_delete = %1").arg(secureDelete));
    });

    int sealed = 0;
    const bool migrated = runCheckedMigration(number, [&] {
        // Texts an older version stored in the clear: neither the current nor the retired sealed form.
        const auto plain = [](const char *column) {
            // Gives the condition for one column. A NULL column makes it NULL, which WHERE treats
            // as not matching. Both prefixes are 8 characters long, hence substr(1, 8); a prefix
            // of another length would need another number here, and sealedText() below has to go
            // by the same forms.
            return QStringLiteral("(%1 <> '' AND substr(%1, 1, 8) NOT IN ('MACKEY2:', 'MACKEY1:'))")
                .arg(QLatin1String(column));
        };
        // A tasks table without the two columns (a migration that added them failed) has
        // nothing to seal.
        QSqlQuery columns(m_db);
        int secretColumns = 0;
        if (columns.exec(QStringLiteral("PRAGMA table_info(tasks)"))) {
            while (columns.next()) {
                const QString name = columns.value(1).toString();
                // Each matching name adds 1, so the sum is 2 only when both columns are there.
                secretColumns += name == QLatin1String("cookies") || name == QLatin1String("headers_json");
            }
        }
        columns.finish();
        QSqlQuery select(m_db);
        select.setForwardOnly(true);
        if (secretColumns < 2) {
            // A query without rows lets the rest run as usual with an empty list, so the migration
            // completes and its number is recorded.
            select.exec(QStringLiteral("SELECT 1 WHERE 0"));
        } else if (!select.exec(QStringLiteral("SELECT id, cookies, headers_json FROM tasks WHERE ") + plain("cookies")
                         + QStringLiteral(" OR ") + plain("headers_json"))) {
            qWarning().noquote() << "[Database] Migration" << number << ": could not read the stored secrets:"
                                 << select.lastError().text();
            return false;
        }
        struct Row {
            qint64 id;
            QString cookies;
            QString headers;
        };
        // All rows are read into memory and the query is finished before the first UPDATE, so the
        // table is not changed while it is still being read.
        QList<Row> rows;
        while (select.next())
            rows.append({select.value(0).toLongLong(), select.value(1).toString(), select.value(2).toString()});
        select.finish();

        // Looks at each text again, because the query joins its two conditions with OR: a row with
        // plain cookies may come with headers that are sealed or empty, and those must go back
        // unchanged, not be sealed twice. `ok` can only go from true to false, so a success with
        // the headers does not hide a failure with the cookies.
        const auto sealedText = [](const QString &stored, bool *ok) {
            if (stored.isEmpty() || stored.startsWith(QLatin1String(kSealedPrefix))
                || stored.startsWith(QLatin1String("MACKEY1:")))
                return stored;
            const QString text = sealSecret(stored);
            *ok = *ok && !text.isEmpty();
            return text;
        };
        QSqlQuery update(m_db);
        update.prepare(QStringLiteral("UPDATE tasks SET cookies = ?, headers_json = ? WHERE id = ?"));
        for (const Row &row : std::as_const(rows)) {
            bool ok = true;
            update.bindValue(0, sealedText(row.cookies, &ok));
            update.bindValue(1, sealedText(row.headers, &ok));
            update.bindValue(2, row.id);
            // A text that cannot be sealed is kept as it is; the migration runs again next time.
            if (!ok || !update.exec()) {
                qWarning().noquote() << "[Database] Migration" << number << ": could not seal the secrets of task"
                                     << row.id << ", rolling back:" << update.lastError().text();
                return false;
            }
            // Counted inside the transaction but used only after it has committed, so the number
            // never includes rows that were rolled back.
            ++sealed;
        }
        update.finish();
        return true;
    });
    if (!migrated)
        return false;
    if (sealed == 0)
        return true;
    qInfo().noquote() << "[Database] sealed the stored secrets of" << sealed << "tasks";
    // The old pages of the file and the backup copy still hold the clear texts: the log is copied
    // over them and emptied, and the backup is made anew.
    {
        // Has to wait for the commit, since SQLite cannot run a checkpoint inside a write
        // transaction. TRUNCATE cuts the log file down to zero length once its pages are copied
        // over.
        QSqlQuery checkpoint(m_db);
        checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    // Replaces a backup that exists but does not create a first one.
    if (QFileInfo::exists(m_db.databaseName() + QStringLiteral(".bak")))
        backupNow();
    return true;
}

// For steps in which no single statement decides the outcome. The body has no result, so a
// statement that fails inside it does not keep the version from being raised; work that must be
// undone on failure belongs in runCheckedMigration().
bool Database::runMigration(int number, const std::function<void(QSqlQuery &)> &body)
{
    return runCheckedMigration(number, [&] {
        // Lives only inside this function, so the query is gone before the version is changed and
        // the transaction committed.
        QSqlQuery query(m_db);
        body(query);
        return true;
    });
}

// Runs the body and the version change in one transaction: either both are stored or neither is. A
// body that returns false ends the attempt before the version is touched, and the guard undoes
// what it wrote.
bool Database::runCheckedMigration(int number, const std::function<bool()> &body)
{
    TransactionGuard transaction(m_db);
    if (!transaction.isActive()) {
        qWarning().noquote() << "[Database] Migration" << number << ": could not begin transaction:"
                             << m_db.lastError().text();
        return false;
    }
    if (!body())
        return false;
    QSqlQuery bump(m_db);
    if (!bump.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(number))) {
        qWarning().noquote() << "[Database] Migration" << number << ": version bump failed, rolling back:"
                             << bump.lastError().text();
        return false;
    }
    // Releases the statement so that nothing is left running when the transaction commits.
    bump.finish();
    if (!transaction.commit()) {
        qWarning().noquote() << "[Database] Migration" << number << ": commit failed, rolling back:"
                             << m_db.lastError().text();
        return false;
    }
    return true;
}

// Lets a series of steps be written without a test after each one: the first failure sets `ok` to
// false, and the later calls return without running their statement. The message names migration
// 5, so other migrations need their own.
void Database::execMigrationStep(bool &ok, QSqlQuery &query, const QString &statement)
{
    if (!ok)
        return;
    if (!query.exec(statement)) {
        qWarning().noquote() << "[Database] Migration 5 step failed:" << query.lastError().text() << "::" << statement;
        ok = false;
    }
}

// Rebuilds the tasks table so that its queue column refers to the queues table.
void Database::migrateForeignKeys()
{
    QSqlQuery pragma(m_db);
    pragma.exec(QStringLiteral("PRAGMA foreign_keys = OFF;"));
    // Queue 1 must exist before the rebuild: it takes in tasks without a valid queue and is the
    // default the new foreign key falls back to.
    insertFixedQueues();

    {
        TransactionGuard transaction(m_db);
        if (transaction.isActive()) {
            bool ok = true;
            {
                QSqlQuery query(m_db);
                // Must come before the copy, so that the new table holds no reference to a missing
                // queue. If there is no queue 9, a task in queue 9 moves to queue 1. A NULL
                // queue_id is not matched and stays, which a foreign key allows.
                execMigrationStep(ok, query, QStringLiteral("UPDATE tasks SET queue_id = 1 WHERE queue_id NOT IN (SELECT id FROM queues)"));
                // SQLite cannot add a foreign key to an existing column, so a second table is
                // built, filled, and given the old name once the old table is dropped. ON DELETE
                // SET DEFAULT then sends the tasks of a deleted queue to queue 1.
                execMigrationStep(ok, query, QStringLiteral("CREATE TABLE tasks_new ")
                                                 + taskColumnDefinitions(QStringLiteral("INTEGER DEFAULT 1 REFERENCES queues(id) ON DELETE SET DEFAULT")));
                execMigrationStep(ok, query, QStringLiteral("INSERT INTO tasks_new (%1) SELECT %1 FROM tasks").arg(taskColumnList()));
                execMigrationStep(ok, query, QStringLiteral("DROP TABLE tasks"));
                execMigrationStep(ok, query, QStringLiteral("ALTER TABLE tasks_new RENAME TO tasks"));
                // Dropping the old table removed its indexes too, so both are made again on the
                // new one. The status index follows in migration 9.
                execMigrationStep(ok, query, QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tasks_url ON tasks(url)"));
                execMigrationStep(ok, query, QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tasks_file_path ON tasks(filename, save_path)"));
                // Part of the same transaction, so version 5 is stored only together with the
                // rebuilt table.
                if (ok && !query.exec(QStringLiteral("UPDATE schema_version SET version = 5")))
                    ok = false;
            }
            if (ok && !transaction.commit())
                ok = false;
            if (!ok) {
                // Brings back the old tasks table with its rows and indexes, as well as the queue
                // numbers changed in the first step.
                transaction.rollback();
                qWarning().noquote() << "[Database] Migration 5 (FK) rolled back.";
            }
        }
    }

    // Reached on success, after a rollback and when no transaction could be started, so foreign
    // keys are not left off by a failure.
    pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
}

// The three fixed queues. A fixed id is always created: when a user queue already holds the
// fixed name under another id, the fixed queue takes the name with a counter appended.
void Database::insertFixedQueues()
{
    // Can be called again at any time, since a queue that exists is skipped, whatever it is called
    // now. migrateForeignKeys() needs the rows before its rebuild, and createSchema() calls this
    // once more at the end.
    QSqlQuery query(m_db);
    for (const FixedQueue &fixed : fixedQueues) {
        query.prepare(QStringLiteral("SELECT 1 FROM queues WHERE id = ?"));
        query.addBindValue(fixed.id);
        if (!query.exec()) {
            qWarning().noquote() << "[Database] cannot read queues:" << query.lastError().text();
            // If the table cannot be read, the remaining queues are not tried either.
            // createSchema() learns of it through fixedQueuesExist().
            return;
        }
        const bool exists = query.next();
        query.finish();
        if (exists)
            continue;

        const QString wanted = QLatin1String(fixed.name);
        QString name = wanted;
        // The name column is UNIQUE, so a free name is needed first. If "Main download queue" is
        // taken, "Main download queue (2)" is tried, then "(3)" and so on. The loop also ends when
        // the lookup fails, leaving the decision to the INSERT.
        for (int n = 2;; ++n) {
            query.prepare(QStringLiteral("SELECT id FROM queues WHERE name = ?"));
            query.addBindValue(name);
            if (!query.exec() || !query.next())
                break;
            // True in the first round only, so the clash is logged once and not for each further
            // name tried.
            if (name == wanted)
                qWarning().noquote() << "[Database] queue" << query.value(0).toLongLong() << "already uses the name"
                                     << wanted << "of fixed queue" << fixed.id;
            query.finish();
            name = QStringLiteral("%1 (%2)").arg(wanted, QString::number(n));
        }
        query.finish();
        if (name != wanted)
            qWarning().noquote() << "[Database] fixed queue" << fixed.id << "is created as" << name;

        // OR IGNORE makes a clash of id or name skip the row without an error, so a successful
        // exec() does not prove that the queue was created; the count in fixedQueuesExist() does.
        query.prepare(QStringLiteral("INSERT OR IGNORE INTO queues (id, name, is_sync) VALUES (?, ?, ?)"));
        query.addBindValue(fixed.id);
        query.addBindValue(name);
        query.addBindValue(fixed.isSync);
        if (!query.exec())
            qWarning().noquote() << "[Database] cannot create fixed queue" << fixed.id << ":" << query.lastError().text();
        query.finish();
    }
}
