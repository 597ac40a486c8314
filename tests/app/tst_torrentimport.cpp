// .torrent files that arrive as downloads, through the real controller: the auto-import's checks
// on its own thread (an HTML page, a missing ending, an oversized file, ...), the move out of
// the temporary folders, the log without link secrets, the controller destroyed mid-import; the
// completion pipeline's fetched and disguised torrents over the loopback test server; the
// intake's torrent route; the torrent queue across a restart and the daily start, against a
// seeding libtorrent session on 127.0.0.1.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "logfile.h"
#include "testhttpserver.h"
#include "testutil.h"
#include "torrenttestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The handler runs on whichever thread logs, and the auto-import's checks run on a thread of their
// own, so reads and writes of the list take this mutex.
QMutex capturedMutex;
QStringList captured;

// Every message is kept for the test and then written as the program writes it.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The inner block ends the lock before the message is passed on, so a thread writing to
        // the log does not hold up another one that wants to add to the list.
        QMutexLocker lock(&capturedMutex);
        captured << message;
    }
    tovaro::logfile::messageHandler(type, context, message);
}

// Counts messages, not occurrences: a message that holds the text twice adds one. The match is
// case-sensitive.
int capturedCount(const QString &text)
{
    QMutexLocker lock(&capturedMutex);
    int n = 0;
    for (const QString &line : std::as_const(captured))
        n += line.contains(text) ? 1 : 0;
    return n;
}

// A file that can't be opened gives the same empty array as an empty file. Comparing the result
// with non-empty bytes therefore also proves that the file exists.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, because QFile does not make them, and replaces older content.
// The result is true only if the full length was accepted, so callers wrap it in QVERIFY and a
// broken setup stops the test there.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The line break and the blanks before the doctype matter: a check that looked for markup at the
// very first byte would not recognise this page.
const QByteArray kHtmlPage = QByteArrayLiteral("\n  <!DOCTYPE html><html><body><div>Please log in</div></body></html>");

// Gives the indices 0 to 9 as the file selection. The torrents made here have at most three files,
// so the list covers each of them and also holds indices past the end.
QVariantList everyFile()
{
    QVariantList indices;
    for (int i = 0; i < 10; ++i)
        indices << i;
    return indices;
}

} // namespace

// Qt Test runs the private slots: initTestCase once, then init and cleanup around each test
// function and around each row of its data. The controller, the folder and the seeder are
// therefore new for every row.
class TorrentImportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failures_data();
    void failures();
    void validFileMovesOutOfTheTemporaryFoldersOnly_data();
    void validFileMovesOutOfTheTemporaryFoldersOnly();
    void failureLogCarriesNoLinkSecrets();
    void controllerDestroyedDuringASlowImport();
    void fileAlreadyInTheTorrentFolderStays();
    void webPageAtATorrentLinkIsNoCompletedDownload();

    void disguisedTorrentIsImported_data();
    void disguisedTorrentIsImported();
    void fetchedTorrentFile_data();
    void fetchedTorrentFile();

    void intakeRoute();
    void argumentsRoute();

    void queuedTorrentStartsAfterARestart();
    void dailyStartRequeuesPausedTorrents();
    void removingAStoredTorrentWithItsFiles();

private:
    // Lies inside m_dir, which is itself created under the temporary folder and is deleted by
    // cleanup.
    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }
    // A folder outside every temporary folder.
    QString elsewhere(const QString &name) const { return QDir::home().filePath(QStringLiteral("elsewhere/") + name); }
    // Asks the controller instead of naming a folder, so the tests compare with the place the
    // program itself chooses. It needs a live controller.
    QString torrentsFolder() const { return m_controller->resolveSavePath(QString(), QString(), true); }
    enginetest::MadeTorrent make(const QString &name, int files = 1);
    // Gives -1 if the engine has no such task. A test for "not this status" is therefore also true
    // for a task that is gone.
    int status(qint64 id) const;
    bool connectSeeder(qint64 id);

    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<enginetest::TorrentSeeder> m_seeder;
    // Started once and kept for the whole run, unlike the three members above. init does not reset
    // it, so content set by one test is still there in the next; the tests use different resource
    // names.
    TestHttpServer m_server;
};

void TorrentImportTest::initTestCase()
{
    apptest::prepareProcess();
    // The temporary folder of this run lies beside HOME, not around it, so that HOME is a place
    // "elsewhere".
    const QString temp = QDir(QDir::tempPath()).filePath(QStringLiteral("tmp"));
    // The folder must exist before the check below. The canonical path of a missing folder is
    // empty, and with the slash added it would be "/", with which every absolute HOME starts.
    QVERIFY(QDir().mkpath(temp));
    // On Unix QDir::tempPath() reads this variable, so from here on it names the "tmp" subfolder.
    // The folder was worked out above from the old value; m_dir is later created under the new
    // one.
    qputenv("TMPDIR", temp.toLocal8Bit());
    // The added slash keeps a neighbour apart from a child: "/x/tmp2" starts with "/x/tmp" but not
    // with "/x/tmp/".
    QVERIFY(!QDir::home().canonicalPath().startsWith(QFileInfo(QDir::tempPath()).canonicalFilePath() + QLatin1Char('/')));
    // From here on a message reaches both the list that capturedCount searches and the program's
    // own log, so tests can look at the text before and after the log handler.
    qInstallMessageHandler(captureHandler);
    QVERIFY(m_server.start());
}

// The order counts: the old state is cleared before a controller is made on it, and the captured
// messages are dropped after that clearing, so that a count covers the present test row.
void TorrentImportTest::init()
{
    apptest::clearState();
    {
        QMutexLocker lock(&capturedMutex);
        captured.clear();
    }
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_seeder = std::make_unique<enginetest::TorrentSeeder>();
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true);
    m_controller->setDeferredParseInterval(20);
}

// Qt Test calls this after a failed test too. The controller goes first, while the seeder and the
// folder its torrents may use still exist. The "elsewhere" folder is not inside m_dir and has to
// be removed separately, or one row's files would meet the next row.
void TorrentImportTest::cleanup()
{
    m_controller.reset();
    m_seeder.reset();
    m_dir.reset();
    QDir(QDir::home().filePath(QStringLiteral("elsewhere"))).removeRecursively();
}

// The later tests rely on the layout: a torrent with one file holds "Later.bin" for the name
// "Later", one with several holds a folder such as "Keep" with "f1.bin" in it. Torrent and data
// are made under m_dir, so they vanish with it.
enginetest::MadeTorrent TorrentImportTest::make(const QString &name, int files)
{
    return m_seeder->seedNew(m_dir->path(), name, files, 30000);
}

int TorrentImportTest::status(qint64 id) const
{
    const DownloadTask *task = m_controller->engine()->taskById(id);
    return task ? task->status : -1;
}

// Links the engine's torrent to this test's own seeder. The task must already be live in the
// engine, and the tests call this before they wait for a torrent to complete.
bool TorrentImportTest::connectSeeder(qint64 id)
{
    return m_seeder->connectTo(*m_controller->engine(), id);
}

// ---- auto-import ----

void TorrentImportTest::failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // "-" for no file at all
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("retries");

    // A small well-formed torrent: one file "x" of 3 bytes, which fits into a single piece of
    // 16384, hence one 20-byte hash. Since the content is in order, the row with the wrong ending
    // can fail by its name alone.
    const QByteArray torrent = QByteArrayLiteral("d4:infod6:lengthi3e4:name1:x12:piece lengthi16384e6:pieces20:"
                                                 "aaaaaaaaaaaaaaaaaaaaee");
    QTest::newRow("HTML page") << QStringLiteral("login.torrent") << kHtmlPage
                               << QStringLiteral("The downloaded file appears to be an HTML webpage, not a torrent "
                                                 "file. Check if the download link requires login or has expired.")
                               << 2;
    // The one row without a retry: waiting can change what is in a file, but not its name.
    QTest::newRow("no .torrent ending") << QStringLiteral("good.bin") << torrent
                                        << QStringLiteral("File does not have .torrent extension.") << 0;
    // The content "-" is a marker for failures(), which then writes no file; an empty array could
    // not serve, as the next row uses it for a file of 0 bytes.
    QTest::newRow("missing") << QStringLiteral("gone.torrent") << QByteArray("-")
                             << QStringLiteral("File does not exist on disk.") << 2;
    QTest::newRow("empty") << QStringLiteral("empty.torrent") << QByteArray()
                           << QStringLiteral("File is empty (0 bytes).") << 2;
    // The escape \x04 ends before the "z", which is no hex digit, so the bytes are P, K, 3, 4 and
    // then "zip". The first byte is not the "d" of a bencoded dictionary.
    QTest::newRow("not bencoded") << QStringLiteral("junk.torrent") << QByteArrayLiteral("PK\x03\x04zip")
                                  << QStringLiteral("Invalid torrent bencode structure (does not start with 'd').") << 2;
    // The first 30 bytes end right after the "12" that announces the key "piece length". The file
    // still starts with "d", so it gets past the first-byte check and fails in the parser. The
    // expected text stops at the bracket, as the parser's own reason follows there.
    QTest::newRow("truncated") << QStringLiteral("cut.torrent") << torrent.left(30)
                               << QStringLiteral("Failed to parse torrent metadata (") << 2;
    // Filled with "d" so that the first-byte check lets it through and the size is what gets
    // reported.
    QTest::newRow("11 MB") << QStringLiteral("big.torrent") << QByteArray(11 * 1000 * 1000, 'd')
                           << QStringLiteral("Failed to parse torrent metadata (file too large). The file may be "
                                             "corrupt.")
                           << 2;
}

void TorrentImportTest::failures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(int, retries);

    const QString file = elsewhere(name);
    if (content != "-")
        QVERIFY(writeFile(file, content));
    // Both spies are attached before the import starts, so no signal can slip by between the call
    // and the wait.
    QSignalSpy notices(m_controller.get(), &AppController::notificationRequested);
    QSignalSpy dialogs(m_controller.get(), &AppController::showTorrentImportDialog);
    m_controller->autoImportTorrent(file, QStringLiteral("https://h/get"), QStringLiteral("https://cdn/get"));
    // Still 1 for certain: the outcome comes back through this thread's event loop, which has not
    // run since the call. The wait on the next line runs it.
    QCOMPARE(m_controller->runningAutoImports(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(m_controller->runningAutoImports(), 0);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Torrent Import Failed"));
    const QString text = notices.at(0).at(1).toString();
    // Compared by its beginning, because the parser's reason in the truncated row is left open.
    QVERIFY2(text.startsWith(QStringLiteral("Failed to validate downloaded torrent file:\n") + error), qPrintable(text));
    // Two retries mean three attempts. The count is exact for this row because init emptied the
    // list.
    QCOMPARE(capturedCount(QStringLiteral("Retrying validation after 100ms")), retries);
    QVERIFY(dialogs.isEmpty());
    // The file stays where it is.
    QCOMPARE(QFile::exists(file), content != "-");
}

void TorrentImportTest::validFileMovesOutOfTheTemporaryFoldersOnly_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("moves");
    QTest::newRow("preview cache") << QStringLiteral("cache") << true;
    QTest::newRow("temporary folder") << QStringLiteral("temp") << true;
    QTest::newRow("elsewhere") << QStringLiteral("home") << false;
}

void TorrentImportTest::validFileMovesOutOfTheTemporaryFoldersOnly()
{
    QFETCH(QString, where);
    QFETCH(bool, moves);

    const enginetest::MadeTorrent made = make(QStringLiteral("Pack"), 3);
    // The empty name makes elsewhere() return the folder itself, the one of the three places that
    // is not a temporary folder.
    const QString folder = where == QLatin1String("cache")  ? tovaro::torrentPreviewCacheFolder()
                           : where == QLatin1String("temp") ? QDir::tempPath()
                                                            : elsewhere(QString());
    const QString file = QDir(folder).filePath(QStringLiteral("Pack.torrent"));
    QVERIFY(writeFile(file, fileBytes(made.torrentPath)));
    // The name is taken in the torrent folder: the moved file gets a free one.
    QVERIFY(writeFile(QDir(torrentsFolder()).filePath(QStringLiteral("Pack.torrent")), "taken"));

    QSignalSpy dialogs(m_controller.get(), &AppController::showTorrentImportDialog);
    QSignalSpy notices(m_controller.get(), &AppController::notificationRequested);
    m_controller->autoImportTorrent(file, QStringLiteral("https://h/Pack.torrent"), QStringLiteral("https://h/Pack.torrent"));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.size(), 1, testutil::kEventTimeoutMs);
    QVERIFY(notices.isEmpty());
    const QString shown = dialogs.at(0).at(0).toString();
    if (moves) {
        QCOMPARE(shown, QDir(torrentsFolder()).filePath(QStringLiteral("Pack (1).torrent")));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(fileBytes(shown), fileBytes(made.torrentPath));
    } else {
        // Outside the temporary folders the file belongs to the user: the dialog gets the original
        // path, and no copy appears in the torrent folder either.
        QCOMPARE(shown, file);
        QVERIFY(QFile::exists(file));
        QVERIFY(!QFile::exists(QDir(torrentsFolder()).filePath(QStringLiteral("Pack (1).torrent"))));
    }
    QCOMPARE(m_controller->runningAutoImports(), 0);
}

void TorrentImportTest::failureLogCarriesNoLinkSecrets()
{
    const QString file = elsewhere(QStringLiteral("private.torrent"));
    QVERIFY(writeFile(file, kHtmlPage));
    QSignalSpy notices(m_controller.get(), &AppController::notificationRequested);
    m_controller->autoImportTorrent(file, QStringLiteral("https://user:pw@tracker.example/dl/77?passkey=SECRET1#frag"),
                                    QStringLiteral("https://cdn.example/file.torrent?token=SECRET2"));
    // The log is read after the notice has come, as before that the import may still be retrying
    // and the report may not be written.
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, testutil::kEventTimeoutMs);
    const QString log = apptest::logText();
    QVERIFY2(log.contains(QStringLiteral("[TORRENT AUTO-IMPORT FAILURE LOG]")), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("FAILED (The downloaded file appears to be an HTML webpage")));
    QVERIFY(log.contains(QStringLiteral("https://tracker.example/dl/77")));
    QVERIFY(log.contains(QStringLiteral("https://cdn.example/file.torrent")));
    // The parameter names are searched for as well, so the query has to be gone as a whole;
    // masking the values would not be enough.
    for (const char *secret : {"SECRET1", "SECRET2", "passkey", "token", "frag", "user:pw"})
        QVERIFY2(!log.contains(QLatin1String(secret)), secret);
    // The report itself says so too, before any log handler touches it.
    QCOMPARE(capturedCount(QStringLiteral("SECRET")), 0);
}

void TorrentImportTest::controllerDestroyedDuringASlowImport()
{
    // Three attempts 100 ms apart: the controller goes while the thread still checks.
    QList<QString> files;
    for (int i = 0; i < 3; ++i) {
        files << elsewhere(QStringLiteral("slow%1.torrent").arg(i));
        QVERIFY(writeFile(files.last(), kHtmlPage));
    }
    QSignalSpy notices(m_controller.get(), &AppController::notificationRequested);
    for (const QString &file : std::as_const(files))
        m_controller->autoImportTorrent(file, QString(), QString());
    // The imports run side by side: a second call does not wait for the first or replace it.
    QCOMPARE(m_controller->runningAutoImports(), 3);
    // An HTML page is tried again twice with 100 ms between, so the threads are still busy here.
    // The wait of 400 ms below outlasts both pauses and gives late results the time to arrive.
    m_controller.reset();
    // Whatever the threads still hand back finds no controller; their objects are freed.
    QTest::qWait(400);
    // Objects released with deleteLater are freed when their event is delivered. Sending those
    // events here makes it happen inside the test, where a bad access would show.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The spy keeps what it recorded after its sender is gone, so this also covers the destruction
    // itself.
    QVERIFY(notices.isEmpty());
    m_controller = apptest::makeController();
}

// ---- the completion pipeline ----

void TorrentImportTest::disguisedTorrentIsImported_data()
{
    QTest::addColumn<bool>("support");
    QTest::newRow("torrent support on") << true;
    QTest::newRow("torrent support off") << false;
}

// The link and the file name end in ".php", so only the content can show that this is a torrent.
// With support on, the finished file is renamed and offered for import; with support off, it stays
// a completed download under its own name.
void TorrentImportTest::disguisedTorrentIsImported()
{
    QFETCH(bool, support);
    m_controller->setTorrentSupportEnabled(support);
    const enginetest::MadeTorrent made = make(QStringLiteral("Disguised"));
    m_server.setContent(QByteArrayLiteral("/download.php"), fileBytes(made.torrentPath));
    const QString folder = elsewhere(QStringLiteral("dl"));
    // Takes the name that "download.php" would get with its ending replaced, so the import has to
    // go on to "download (1).torrent".
    QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("download.torrent")), "taken"));

    QSignalSpy dialogs(m_controller.get(), &AppController::showTorrentImportDialog);
    QSignalSpy completed(m_controller.get(), &AppController::downloadCompleted);
    const qint64 id = m_controller->addDownload(QString::fromLatin1(m_server.urlBytes("/download.php")),
                                                QStringLiteral("download.php"), folder);
    QVERIFY(id > 0);
    if (support) {
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.size(), 1, testutil::kEventTimeoutMs);
        const QString imported = QDir(folder).filePath(QStringLiteral("download (1).torrent"));
        QCOMPARE(dialogs.at(0).at(0).toString(), imported);
        QCOMPARE(fileBytes(imported), fileBytes(made.torrentPath));
        // The file was renamed, not copied.
        QVERIFY(!QFile::exists(QDir(folder).filePath(QStringLiteral("download.php"))));
        // The finished task left the list, the engine and the database.
        QVERIFY(!m_controller->engine()->taskById(id));
        QVERIFY(m_controller->database()->loadTaskMetadata(id).isEmpty());
        // A download that turns into an import is not also announced as completed; the other
        // branch expects that signal.
        QVERIFY(completed.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, testutil::kEventTimeoutMs);
        QCOMPARE(fileBytes(QDir(folder).filePath(QStringLiteral("download.php"))), fileBytes(made.torrentPath));
        QCOMPARE(m_controller->database()->loadTaskMetadata(id).value(QStringLiteral("status")).toInt(),
                 int(DownloadTask::Completed));
        QTest::qWait(200); // no dialog may follow
        QVERIFY(dialogs.isEmpty());
    }
}

void TorrentImportTest::fetchedTorrentFile_data()
{
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<bool>("imported");
    QTest::newRow("a torrent") << QByteArrayLiteral("/Fetched.torrent") << true;
    QTest::newRow("not found") << QByteArrayLiteral("/missing.torrent") << false;
}

// Asking for the details of a link returns a placeholder at once, while the file is fetched in the
// background by an engine task. The dialog opens whether or not the fetch succeeded; what differs
// is the file it is given.
void TorrentImportTest::fetchedTorrentFile()
{
    QFETCH(QByteArray, resource);
    QFETCH(bool, imported);
    const enginetest::MadeTorrent made = make(QStringLiteral("Fetched"));
    m_server.setContent(QByteArrayLiteral("/Fetched.torrent"), fileBytes(made.torrentPath));
    const QString link = QString::fromLatin1(m_server.urlBytes(resource));

    QSignalSpy dialogs(m_controller.get(), &AppController::showTorrentImportDialog);
    // The fetch uses a task of its own, which must be gone from the engine by the time the dialog
    // is shown.
    QSignalSpy removed(m_controller->engine(), &DownloadEngine::taskRemoved);
    QCOMPARE(m_controller->getTorrentDetails(link).value(QStringLiteral("name")).toString(),
             QStringLiteral("Preparing torrent file..."));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.size(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(removed.size(), 1);
    QVERIFY(m_controller->deferredParseAttempts().isEmpty());
    const QString cache = tovaro::torrentPreviewCacheFolder();
    const QString shown = dialogs.at(0).at(0).toString();
    if (imported) {
        // Out of the preview cache, into the torrent folder, and readable there.
        QCOMPARE(shown, QDir(torrentsFolder()).filePath(QStringLiteral("Fetched.torrent")));
        // A torrent with one file carries that file's name, hence "Fetched.bin" and not "Fetched".
        QCOMPARE(m_controller->getTorrentDetails(shown).value(QStringLiteral("name")).toString(),
                 QStringLiteral("Fetched.bin"));
        QVERIFY(QDir(cache).entryList(QDir::Files).isEmpty());
    } else {
        // After a failed fetch the path stays in the preview cache. The folder alone is compared,
        // since the name there is not fixed by this test. Asking for its details then gives the
        // marker for invalid content.
        QCOMPARE(QFileInfo(shown).absolutePath(), QFileInfo(cache).absoluteFilePath());
        QCOMPARE(m_controller->getTorrentDetails(shown).value(QStringLiteral("name")).toString(),
                 QStringLiteral("INVALID_TORRENT_CONTENT"));
    }
    QTest::qWait(100); // no second dialog may follow
    QCOMPARE(dialogs.size(), 1);
}

void TorrentImportTest::fileAlreadyInTheTorrentFolderStays()
{
    // The torrent folder lies inside the temporary folder (as it does for a home there).
    const QByteArray temp = qgetenv("TMPDIR");
    // Asked before TMPDIR changes, so that the answer is the usual folder.
    const QString torrents = torrentsFolder();
    // Makes the torrent folder's parent the temporary folder. The file then counts as temporary by
    // its path, although it is already where a move would take it.
    qputenv("TMPDIR", QFileInfo(torrents).absolutePath().toLocal8Bit());
    // A failing QVERIFY or QCOMPARE returns from the function at once. The guard restores the
    // variable on that way out too, or the tests after this one would run with the wrong temporary
    // folder.
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", temp); });
    QVERIFY(QFileInfo(torrents).absoluteFilePath().startsWith(QDir::tempPath()));

    const enginetest::MadeTorrent made = make(QStringLiteral("good"));
    const QString file = QDir(torrents).filePath(QStringLiteral("good.torrent"));
    QVERIFY(writeFile(file, fileBytes(made.torrentPath)));
    QSignalSpy dialogs(m_controller.get(), &AppController::showTorrentImportDialog);
    m_controller->autoImportTorrent(file, QStringLiteral("https://h/good.torrent"), QStringLiteral("https://h/good.torrent"));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.size(), 1, testutil::kEventTimeoutMs);
    // Moving the file onto itself would find its own name taken and produce "good (1).torrent";
    // the unchanged path and the single entry below rule that out.
    QCOMPARE(dialogs.at(0).at(0).toString(), file);
    QCOMPARE(fileBytes(file), fileBytes(made.torrentPath));
    QCOMPARE(QDir(torrents).entryList(QDir::Files), QStringList{QStringLiteral("good.torrent")});
}

void TorrentImportTest::webPageAtATorrentLinkIsNoCompletedDownload()
{
    m_server.setContent(QByteArrayLiteral("/login.torrent"), kHtmlPage);
    QSignalSpy notices(m_controller.get(), &AppController::notificationRequested);
    QSignalSpy completed(m_controller.get(), &AppController::downloadCompleted);
    // addDownload answers -1 for a torrent link although it starts a task, so the id has to come
    // from the engine's signal.
    QSignalSpy added(m_controller->engine(), &DownloadEngine::taskAdded);
    QCOMPARE(m_controller->addDownload(QString::fromLatin1(m_server.urlBytes("/login.torrent"))), qlonglong(-1));
    QCOMPARE(added.size(), 1);
    const qint64 id = added.at(0).at(0).toLongLong();

    // The download ends; the import's check says what it is.
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, testutil::kEventTimeoutMs);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Torrent Intercepted"));
    QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Torrent Import Failed"));
    QVERIFY2(notices.at(1).at(1).toString().contains(QLatin1String("HTML webpage")),
             qPrintable(notices.at(1).at(1).toString()));
    QVERIFY(completed.isEmpty());
    QCOMPARE(m_controller->runningAutoImports(), 0);
    // The row stays an ordinary download that completed.
    QCOMPARE(m_controller->database()->loadTaskMetadata(id).value(QStringLiteral("status")).toInt(),
             int(DownloadTask::Completed));
    // The rejected page is neither deleted nor renamed.
    QCOMPARE(fileBytes(QDir(torrentsFolder()).filePath(QStringLiteral("login.torrent"))), kHtmlPage);
}

// ---- the intake ----

void TorrentImportTest::intakeRoute()
{
    QSignalSpy dialogs(m_controller.get(), &AppController::showTorrentImportDialog);
    QSignalSpy addWindows(m_controller.get(), &AppController::showAddDialog);
    QSignalSpy notices(m_controller.get(), &AppController::notificationRequested);

    // A magnet link and a local .torrent go to the import dialog.
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=film.mp4");
    m_controller->onUrlIntercepted(magnet, QString(), -1, QString(), QString(), QString());
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.at(0).at(0).toString(), magnet);
    const enginetest::MadeTorrent made = make(QStringLiteral("Local"));
    // A local file needs no download, so there is no id to return, and the dialog is there without
    // a wait.
    QCOMPARE(m_controller->addDownload(made.torrentPath), qlonglong(-1));
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs.at(1).at(0).toString(), made.torrentPath);
    QVERIFY(addWindows.isEmpty());

    // A remote .torrent is fetched in the background into the torrent folder.
    m_server.setContent(QByteArrayLiteral("/remote.torrent"), fileBytes(made.torrentPath));
    QCOMPARE(m_controller->addDownload(QString::fromLatin1(m_server.urlBytes("/remote.torrent"))), qlonglong(-1));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Torrent Intercepted"));
    // When it has arrived, the completion pipeline offers it for import.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.size(), 3, testutil::kEventTimeoutMs);
    QCOMPARE(dialogs.at(2).at(0).toString(), QDir(torrentsFolder()).filePath(QStringLiteral("remote.torrent")));

    // Anything else, and everything while torrent support is off, is an ordinary download.
    m_controller->onUrlIntercepted(QStringLiteral("https://h/a.zip?x=1"), QString(), -1, QString(), QString(), QString());
    QCOMPARE(addWindows.size(), 1);
    m_controller->setTorrentSupportEnabled(false);
    // The extra parameter makes this link differ from the first one, so the result can't come from
    // the link having been seen before.
    m_controller->onUrlIntercepted(magnet + QStringLiteral("&x=2"), QString(), -1, QString(), QString(), QString());
    QCOMPARE(addWindows.size(), 2);
    QCOMPARE(dialogs.size(), 3);
}

void TorrentImportTest::argumentsRoute()
{
    // Switched off first, so that the check below shows the argument itself turning it on.
    m_controller->setTorrentSupportEnabled(false);
    const enginetest::MadeTorrent made = make(QStringLiteral("Opened"));
    QSignalSpy dialogs(m_controller.get(), &AppController::showTorrentImportDialog);
    QSignalSpy shows(m_controller.get(), &AppController::showRequested);

    // An existing .torrent file (as a file: URL) switches torrent support on and is shown.
    m_controller->onArgumentsReceived({QUrl::fromLocalFile(made.torrentPath).toString()});
    QVERIFY(m_controller->torrentSupportEnabled());
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.at(0).at(0).toString(), made.torrentPath);
    QVERIFY(shows.isEmpty());

    // A .torrent that is not there, or any other argument, only brings the window forward.
    m_controller->onArgumentsReceived({path(QStringLiteral("nothing.torrent")), QStringLiteral("--flag")});
    QCOMPARE(dialogs.size(), 1);
    // One request for the whole list of two arguments, not one for each.
    QCOMPARE(shows.size(), 1);
}

// ---- the torrent queue across a restart and at the daily start ----

void TorrentImportTest::queuedTorrentStartsAfterARestart()
{
    m_controller->setMaxActiveTorrents(1);
    const enginetest::MadeTorrent made = make(QStringLiteral("Later"));
    const QString save = path(QStringLiteral("save"));
    // With these flags the torrent is stored as Queued although the one slot is free, which leaves
    // the start to the next run.
    const qint64 id = m_controller->startTorrentDownload(made.torrentPath, save, everyFile(), false, false, true, true);
    QVERIFY(id > 0);
    QCOMPARE(status(id), int(DownloadTask::Queued));

    // The next run, on the same database and settings.
    m_controller.reset();
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true);
    // A new controller does not take up stored torrents by itself; runDeferredStartup does, and it
    // hands this one the free slot at once.
    QVERIFY(m_controller->queuedTorrents().isEmpty());
    m_controller->runDeferredStartup();
    QVERIFY(m_controller->engine()->taskById(id));
    // Means something only after the check above it, since status() gives -1 for a missing task
    // and that also differs from Queued.
    QVERIFY(status(id) != DownloadTask::Queued);
    QVERIFY(m_controller->queuedTorrents().isEmpty());
    QVERIFY(connectSeeder(id));
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, status(id) == int(DownloadTask::Completed));
    // Completed is just a status; comparing the bytes proves that the data came over from the
    // seeder.
    QCOMPARE(fileBytes(QDir(save).filePath(QStringLiteral("Later.bin"))), made.content(QStringLiteral("Later.bin")));

}

void TorrentImportTest::dailyStartRequeuesPausedTorrents()
{
    m_controller->setMaxActiveTorrents(1);
    const QString save = path(QStringLiteral("save"));
    // Three files, because the file choices further down need one that can be deselected.
    const qint64 a = m_controller->startTorrentDownload(make(QStringLiteral("A"), 3).torrentPath, save, everyFile(),
                                                        false, false, false);
    const qint64 b = m_controller->startTorrentDownload(make(QStringLiteral("B")).torrentPath, save, everyFile(), false,
                                                        false, false);
    QCOMPARE(status(a), int(DownloadTask::Paused));
    QCOMPARE(status(b), int(DownloadTask::Paused));
    // Ticks before the start time change nothing.
    QDateTime now(QDate(2026, 3, 2), QTime(19, 59, 30));
    // The clock holds a reference to "now", so assigning to that variable moves the controller's
    // time. Clock and start time are set before the schedule is enabled, which keeps the real time
    // of day out of the test.
    m_controller->setScheduleClock([&now] { return now; });
    m_controller->setScheduleTime(QStringLiteral("20:00"));
    m_controller->setScheduleEnabled(true);
    m_controller->onSchedulerTick();
    QCOMPARE(status(a), int(DownloadTask::Paused));

    // At the start time both wait in the torrent queue; the lower id takes the one slot.
    now = QDateTime(QDate(2026, 3, 2), QTime(20, 0, 1));
    // The time went from 19:59:30 to 20:00:01 between two ticks, so this one is the first past the
    // start time.
    m_controller->onSchedulerTick();
    // Starting takes a moment, so either state shows that the slot was given.
    QVERIFY(DownloadTask::isRunningStatus(status(a)) || status(a) == DownloadTask::Preparing);
    QCOMPARE(status(b), int(DownloadTask::Queued));
    QCOMPARE(m_controller->queuedTorrents(), QSet<qint64>{b});
    // The waiting state is stored too, not just held in memory, so a restart would find it.
    QCOMPARE(m_controller->database()->loadTaskMetadata(b).value(QStringLiteral("status")).toInt(),
             int(DownloadTask::Queued));

    // The torrent page's file choices reach the running torrent.
    TORRENT_TRY_VERIFY(*m_controller->engine(), a, m_controller->getTorrentFiles(a).size() == 3);
    // Priority 0 deselects the file. The call takes the row's own "index" value rather than its
    // position in the list.
    m_controller->setTorrentFilePriority(a, m_controller->getTorrentFiles(a).at(1).toMap().value(QStringLiteral("index")).toInt(), 0);
    TORRENT_TRY_VERIFY(*m_controller->engine(), a, m_controller->getTorrentFiles(a).at(1).toMap().value(QStringLiteral("priority")).toInt() == 0);
    // An id that belongs to no task gives an empty list.
    QCOMPARE(m_controller->getTorrentFiles(987654).size(), 0);

    // Once the first completes, the second takes the slot.
    QVERIFY(connectSeeder(a));
    // Reached with one of the three files deselected, so completion counts the wanted files.
    TORRENT_TRY_VERIFY(*m_controller->engine(), a, status(a) == int(DownloadTask::Completed));
    now = now.addSecs(30);
    m_controller->onSchedulerTick();
    TORRENT_TRY_VERIFY(*m_controller->engine(), b, DownloadTask::isRunningStatus(status(b)) || status(b) == DownloadTask::Preparing);
    QVERIFY(m_controller->queuedTorrents().isEmpty());
}

void TorrentImportTest::removingAStoredTorrentWithItsFiles()
{
    // With 0 here the two torrents are not held to one slot: both are connected to the seeder
    // before either is awaited.
    m_controller->setMaxActiveTorrents(0);
    const QString save = path(QStringLiteral("save"));
    QVERIFY(writeFile(QDir(save).filePath(QStringLiteral("neighbour.txt")), "stays"));
    const enginetest::MadeTorrent keep = make(QStringLiteral("Keep"), 2);
    const enginetest::MadeTorrent drop = make(QStringLiteral("Drop"), 3);
    const qint64 kept = m_controller->startTorrentDownload(keep.torrentPath, save, everyFile(), false);
    const qint64 dropped = m_controller->startTorrentDownload(drop.torrentPath, save, everyFile(), false);
    QVERIFY(connectSeeder(kept));
    QVERIFY(connectSeeder(dropped));
    TORRENT_TRY_VERIFY(*m_controller->engine(), kept, status(kept) == int(DownloadTask::Completed));
    TORRENT_TRY_VERIFY(*m_controller->engine(), dropped, status(dropped) == int(DownloadTask::Completed));
    // The names are read while the tasks are live, because after the restart the engine no longer
    // knows them. For a torrent with several files the name is its folder.
    const QString keptData = QDir(save).filePath(m_controller->engine()->taskById(kept)->filename);
    const QString droppedData = QDir(save).filePath(m_controller->engine()->taskById(dropped)->filename);
    // Proves that the data is on disk, without which the later check for its absence would show
    // nothing.
    QVERIFY(QFileInfo(droppedData + QStringLiteral("/f2.bin")).size() > 0);

    // The next run, before the seeding torrents are taken back: neither is live.
    m_controller.reset();
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true);
    // runDeferredStartup is not called in this run, so the engine holds neither task and
    // deleteTask has to work from what the database stored.
    QVERIFY(!m_controller->engine()->taskById(kept) && !m_controller->engine()->taskById(dropped));
    QSignalSpy removed(m_controller.get(), &AppController::taskRemoved);
    // The second argument decides about the data: false removes the entry and keeps the files,
    // true deletes them as well.
    m_controller->deleteTask(kept, false);
    m_controller->deleteTask(dropped, true);
    QCOMPARE(removed.size(), 2);
    // The signals are there when the calls return, but the files may go later, so their removal is
    // awaited.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(droppedData + QStringLiteral("/f2.bin")), testutil::kEventTimeoutMs);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!QFileInfo::exists(droppedData + QStringLiteral("/f%1.bin").arg(i)));
    QCOMPARE(fileBytes(keptData + QStringLiteral("/f1.bin")), keep.content(QStringLiteral("Keep/f1.bin")));
    // Both torrents share this folder with a foreign file. Deleting one must take its own files
    // and leave the folder's other content alone.
    QCOMPARE(fileBytes(QDir(save).filePath(QStringLiteral("neighbour.txt"))), QByteArray("stays"));
    QVERIFY(m_controller->database()->loadTaskMetadata(kept).isEmpty());
    QVERIFY(m_controller->database()->loadTaskMetadata(dropped).isEmpty());
    QVERIFY(!m_controller->engine()->taskById(dropped));
}

// Runs on a QCoreApplication, so the tests need no display. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TorrentImportTest)
#include "tst_torrentimport.moc"
