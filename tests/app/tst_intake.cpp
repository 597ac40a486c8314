// New downloads through the real controller: the repeat filter of intercepted links, the forms
// of addDownload, folders and names, and the link refresh (the wait, cookies per origin, a
// partial whose file changed behind the fresh link). A real engine and database under a
// private HOME; the loopback test server for downloads that run.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistmodel.h"
#include "sqlcommitcount.h"
#include "sqlstatementcount.h"
#include "startgate.h"
#include "tasktestutil.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// The folder the tests expect when a download is added without a save path: the category's own
// name directly under the downloads root. addDownload() compares both the live task and the stored
// row with it, so the category column there must hold the folder name as it is on disk, such as
// "Videos" or "Compressed".
QString productFolder(const QString &category)
{
    return QDir(tovaro::downloadsRoot()).filePath(category);
}

} // namespace

// Each test function, and each data row of it, gets a cleared state, a new temporary folder and a
// new controller from init(), while one loopback server serves them all. Tests that play a restart
// replace the controller halfway, so anything taken from the old one (engine, database, model,
// signal spies) has to be taken again afterwards.
class IntakeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void repeatFilter_data();
    void repeatFilter();
    void interceptReachesTheAddWindowOrThePlaylistImport();
    void argumentsBringTheWindowForward();
    void addDownload_data();
    void addDownload();
    void addDownloadNeedsThePledge();
    void linkBatch_data();
    void linkBatch();
    void startedBatchIsToldTogether();
    void restoreOfManyIsToldAsABatch();
    void startedBatchRunsAFewAtATime();
    void batchDownloadPausedAndResumedIsToldAlone_data();
    void batchDownloadPausedAndResumedIsToldAlone();
    void stoppedBatchReadsInTheListAsStored_data();
    void stoppedBatchReadsInTheListAsStored();
    void quitAddsTheWaitingLinks();
    void batchesHandedOverFromInsideABatchKeepTheirLastLinks();
    void nameThatCleansToATakenNameGetsAFreeOne_data();
    void nameThatCleansToATakenNameGetsAFreeOne();
    void linksBeforeThePledgeAreOfferedOnceAccepted_data();
    void linksBeforeThePledgeAreOfferedOnceAccepted();
    void resolveSavePath_data();
    void resolveSavePath();
    void validateSavePath();
    void freshLinkCookiesFollowTheOrigin_data();
    void freshLinkCookiesFollowTheOrigin();
    void waitForAVanishedTaskCarriesOn();
    void waitingOpensTheDownloadPage_data();
    void waitingOpensTheDownloadPage();
    void freshLinkNeverMixesWithTheOldPartial_data();
    void freshLinkNeverMixesWithTheOldPartial();

private:
    // `n` links of 16 KiB files on the test server, named by `prefix` and a number, each of
    // whose answers waits after its first byte until releaseStalls().
    QStringList heldLinks(const QByteArray &prefix, int n);
    // The run ends with tasks 1, 2, … stored as downloading `links` (named by `nameForm` and a
    // number from 0): the next run's controller, after its start-up clean-up.
    void endRunWhileDownloading(const QStringList &links, const QString &nameForm);

    // Owned by the running entry. endRunWhileDownloading() and the full-disk row of linkBatch()
    // destroy and rebuild it to play the next run, which leaves earlier engine(), database() and
    // taskModel() pointers dangling.
    std::unique_ptr<AppController> m_controller;
    // The save folder of one entry. It has to outlive the controller, whose downloads write into
    // it, so cleanup() drops it second.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared by the whole run, so a path set by one test is still served in the next. The tests
    // therefore use path prefixes of their own, such as /batch-, /few-, /held-, /again- and
    // /restored-.
    TestHttpServer m_server;
};

void IntakeTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    // 200000 bytes from seed 3, the file behind the "SERVER/v.mp4" row of addDownload_data(), the
    // row there that runs to its end.
    m_server.setGenerated(QByteArrayLiteral("/v.mp4"), 200000, 3);
}

void IntakeTest::init()
{
    // The state goes before the controller is made, because the controller opens its database as
    // it is built. Tests rely on the empty store: ids start at 1, which endRunWhileDownloading()
    // and addDownloadNeedsThePledge() count on.
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_controller = apptest::makeController();
    // Without the pledge addDownload() returns -1 and intercepted links are held back, so it is
    // accepted here for all tests; those about the pledge withdraw it again themselves.
    m_controller->setPledgeAccepted(true);
}

void IntakeTest::cleanup()
{
    // The controller ends first: it may still have downloads with files open in the folder that
    // the next line removes.
    m_controller.reset();
    m_dir.reset();
}

// Registers the files and returns their links in number order. The answers stay held until
// releaseStalls(), so a caller sets up a scope guard for that call right away; then a failed
// check, which leaves the test function early, lets them go as well.
QStringList IntakeTest::heldLinks(const QByteArray &prefix, int n)
{
    QStringList links;
    for (int i = 0; i < n; ++i) {
        const QByteArray path = prefix + QByteArray::number(i) + QByteArrayLiteral(".bin");
        TestHttpServer::Resource resource;
        resource.generatedSize = 16 * 1024;
        resource.seed = quint64(i + 1);
        // One byte arrives, so the download is truly running, and then nothing more. The tests can
        // look at, pause or stop a running batch without racing against its completion.
        resource.stallAfterBytes = 1;
        resource.stallTimes = -1;
        m_server.setResource(path, resource);
        links << m_server.url(path).toString();
    }
    return links;
}

// Writes the rows straight into the store, past the engine, because a run that is cut off leaves
// just that: rows marked as downloading with no live task behind them. The caller then decides
// when to call restorePreviousDownloads(), after connecting its spies to the new controller.
void IntakeTest::endRunWhileDownloading(const QStringList &links, const QString &nameForm)
{
    Database *db = m_controller->database();
    QVERIFY(db->beginTransaction());
    for (int i = 0; i < links.size(); ++i) {
        DownloadTask task;
        // Ids are given by hand from 1, so the store must be empty here; with 5 links the rows are
        // 1 to 5, and links.at(0) belongs to task 1.
        task.id = i + 1;
        task.url = links.at(i);
        task.filename = nameForm.arg(i);
        task.savePath = m_dir->path();
        task.status = DownloadTask::Downloading;
        task.createdAt = QDateTime::currentDateTime();
        db->saveTask(&task);
    }
    QVERIFY(db->commitTransaction());
    // The old controller is destroyed before the next is made. Assigning the new one directly
    // would build it while the old one still had the same database open, which is not what a
    // restart looks like.
    m_controller.reset();
    m_controller = apptest::makeController();
    m_controller->performStartupCleanup();
}

void IntakeTest::repeatFilter_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QList<int>>("atMs");
    QTest::addColumn<QStringList>("shown");
    const QString a = QStringLiteral("https://files.example/a.zip");
    const QString b = QStringLiteral("https://files.example/b.zip");
    // The window is 2000 ms. The link at 0 is shown, the one at 1500 falls inside the window and
    // is dropped, and the one at 2500 is past it and shown, so two remain.
    QTest::newRow("again after 1500 and 2500 ms") << QStringList{a, a, a} << QList<int>{0, 1500, 2500}
                                                  << QStringList{a, a};
    // A link is compared with the last accepted one alone. At 1000 ms the first link is well
    // inside 2000 ms of its own showing, but b was accepted in between, so it is shown again.
    QTest::newRow("another link between") << QStringList{a, b, a} << QList<int>{0, 500, 1000} << QStringList{a, b, a};
    // Pins both edges. 1999 is dropped and 2000 is accepted, so the window ends at exactly 2000
    // ms; 3999 is 1999 ms after that and dropped. If a dropped repeat moved the window, the link
    // at 2000 would come 1 ms after the one at 1999 and be dropped too.
    QTest::newRow("window from the accepted one") << QStringList{a, a, a, a} << QList<int>{0, 1999, 2000, 3999}
                                                  << QStringList{a, a};
}

void IntakeTest::repeatFilter()
{
    QFETCH(QStringList, urls);
    QFETCH(QList<int>, atMs);
    QFETCH(QStringList, shown);
    qint64 now = 1700000000000;
    // The filter reads the time through this function, so the row's times hold to the millisecond
    // and the test waits for nothing. The lambda reads `now` by reference, which lets the loop
    // below move the clock.
    m_controller->setInterceptClock([&now] { return now; });
    QSignalSpy dialogs(m_controller.get(), &AppController::showAddDialog);
    const qint64 start = now;
    for (int i = 0; i < urls.size(); ++i) {
        now = start + atMs.at(i);
        m_controller->onUrlIntercepted(urls.at(i), QString(), -1, QString(), QString(), QString());
    }
    QStringList seen;
    for (const QList<QVariant> &args : std::as_const(dialogs))
        seen << args.at(0).toString();
    QCOMPARE(seen, shown);
}

void IntakeTest::interceptReachesTheAddWindowOrThePlaylistImport()
{
    QSignalSpy dialogs(m_controller.get(), &AppController::showAddDialog);
    QSignalSpy playlists(m_controller.get(), &AppController::playlistIntercepted);

    // The name in the header is percent-encoded and differs from the name passed in the call
    // ("x"). The add window has to get the header's name, decoded: "clip one.mp4".
    const QString headers = QString::fromUtf8(R"({"Content-Disposition":"attachment; filename=\"clip%20one.mp4\""})");
    m_controller->onUrlIntercepted(QStringLiteral("https://v.example/x?sig=1"), QStringLiteral("x"), 4096,
                                   QStringLiteral("c=1"), headers, QString(), QStringLiteral("https://v.example/a"));
    QCOMPARE(dialogs.count(), 1);
    // The whole argument list is compared: link, name, size, cookies, headers as they came, and
    // the page the link was found on. A change of the signal's order or count shows up here.
    QCOMPARE(dialogs.at(0),
             (QVariantList{QStringLiteral("https://v.example/x?sig=1"), QStringLiteral("clip one.mp4"), qlonglong(4096),
                           QStringLiteral("c=1"), headers, QStringLiteral("https://v.example/a")}));

    m_controller->onUrlIntercepted(QStringLiteral("https://www.youtube.com/playlist?list=PL1"), QString(), -1,
                                   QStringLiteral("c=2"), QString(), QStringLiteral("playlist"));
    // A playlist goes to the import with its link and cookies and not to the add window as well,
    // whose count stays at 1 below. The links in this test all differ, so the repeat filter drops
    // none of them although they arrive at once.
    QCOMPARE(playlists.count(), 1);
    QCOMPARE(playlists.at(0), (QVariantList{QStringLiteral("https://www.youtube.com/playlist?list=PL1"), QStringLiteral("c=2")}));
    QCOMPARE(dialogs.count(), 1);

    // The media type is compared with its letter case.
    m_controller->onUrlIntercepted(QStringLiteral("https://www.youtube.com/playlist?list=PL2"), QString(), -1, QString(),
                                   QString(), QStringLiteral("Playlist"));
    QCOMPARE(playlists.count(), 1);
    QCOMPARE(dialogs.count(), 2);
}

void IntakeTest::argumentsBringTheWindowForward()
{
    // Nothing takes an argument yet (torrents and custom links come with their screens): every
    // list, the empty one too, brings the window forward once.
    QSignalSpy shown(m_controller.get(), &AppController::showRequested);
    // Called by name through the meta-object system and queued, the way a call from elsewhere in
    // the event loop arrives. The check fails when no invokable method of that name and argument
    // type exists, which a renamed or unmarked method would otherwise hide until run time.
    QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "onArgumentsReceived", Qt::QueuedConnection,
                                      Q_ARG(QStringList, QStringList{QStringLiteral("/no/such.torrent")})));
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, testutil::kEventTimeoutMs);
    // A direct call, so the second signal has to be there as soon as it returns, without a turn of
    // the event loop.
    m_controller->onArgumentsReceived({});
    QCOMPARE(shown.count(), 2);
}

// Each row gives the arguments of one addDownload() call and what must come of it, in the engine
// and in the store. Started rows are stored with queue id 0 and are live; rows kept for later are
// stored in queue 1 and are not.
void IntakeTest::addDownload_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("headersJson");
    QTest::addColumn<QString>("audioUrl");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("live");         // the engine holds it right after the call
    QTest::addColumn<bool>("videoPage");    // a stored video page task
    QTest::addColumn<qint64>("queueId");    // of the stored row
    QTest::addColumn<QString>("storedUrl");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("audioCodec"); // empty: no audio link
    QTest::addColumn<QString>("videoCodec"); // the live task's property

    const QString watch = QStringLiteral("https://www.youtube.com/watch?v=abc");
    // The name comes from the last path segment without the query, "watch". It has no suffix to
    // sort by, so the category is the general "Downloads" folder.
    QTest::newRow("video page, started") << watch << "" << "" << true << true << true << qint64(0) << watch << "watch"
                                         << "Downloads" << "" << "";
    QTest::newRow("video page, later") << watch << "" << "" << false << false << true << qint64(1) << watch << "watch"
                                       << "Downloads" << "" << "";
    // A stream host by itself does not make a video page: without the quality and page entries in
    // the headers the link is stored as it is, as a plain file.
    QTest::newRow("stream host without a marker") << "https://rr1.googlevideo.com/videoplayback?expire=1" << "" << ""
                                                  << false << false << false << qint64(1)
                                                  << "https://rr1.googlevideo.com/videoplayback?expire=1" << "videoplayback"
                                                  << "Downloads" << "" << "";
    // The quality and page entries in the headers make any host a video page. The stored link
    // becomes the marked page, while the name and category still come from the link that was
    // passed: "v.mp4" in "Videos".
    QTest::newRow("quality and a marked page, any host")
        << "https://files.example/v.mp4"
        << R"({"__dm_quality":"720p","__dm_page_url":"https://www.tiktok.com/@u/video/1"})" << "" << false << false << true
        << qint64(1) << "https://www.tiktok.com/@u/video/1" << "v.mp4" << "Videos" << "" << "";
    QTest::newRow("kept for later") << "https://files.example/file.zip" << "" << "" << false << false << false
                                    << qint64(1) << "https://files.example/file.zip" << "file.zip" << "Compressed" << ""
                                    << "";
    // The codec travels behind the audio link as "|codec=opus". It is split off before the link is
    // stored, so audioUrl ends in a.webm and audioCodec is "opus".
    QTest::newRow("audio link with its codec") << "https://files.example/v.webm" << ""
                                               << "https://files.example/a.webm|codec=opus" << false << false << false
                                               << qint64(1) << "https://files.example/v.webm" << "v.webm" << "Videos"
                                               << "opus" << "";
    // Nothing follows the audio link here, and the stored codec falls back to "aac".
    QTest::newRow("audio link without a codec") << "https://files.example/v.webm" << "" << "https://files.example/a.m4a"
                                                << false << false << false << qint64(1) << "https://files.example/v.webm"
                                                << "v.webm" << "Videos" << "aac" << "";
    // The marker stands at the very start, with no link in front of it. It is then not split off:
    // the text stays whole as the link, no codec is set, and the bar, which is replaced in file
    // names, gives "_codec=vp9".
    QTest::newRow("codec at position 0") << "|codec=vp9" << "" << "" << false << false << false << qint64(1)
                                         << "|codec=vp9" << "_codec=vp9" << "Downloads" << "" << "";
    // SERVER is replaced with the test server's address when the row runs, since its port is not
    // known while the rows are built. The video codec is looked up as a property of the live task,
    // so this can be tested with a started download only.
    QTest::newRow("started at once, with a codec") << "SERVER/v.mp4|codec=avc1" << "" << "" << true << true << false
                                                   << qint64(0) << "SERVER/v.mp4" << "v.mp4" << "Videos" << ""
                                                   << "avc1";
}

void IntakeTest::addDownload()
{
    QFETCH(QString, url);
    QFETCH(QString, headersJson);
    QFETCH(QString, audioUrl);
    QFETCH(bool, autoStart);
    QFETCH(bool, live);
    QFETCH(bool, videoPage);
    QFETCH(qint64, queueId);
    QFETCH(QString, storedUrl);
    QFETCH(QString, name);
    QFETCH(QString, category);
    QFETCH(QString, audioCodec);
    QFETCH(QString, videoCodec);
    QString server = m_server.url(QByteArrayLiteral("/")).toString();
    // The address of "/" ends in a slash, and the rows write "SERVER/v.mp4"; without the chop the
    // link would have two slashes and miss the path the server knows.
    server.chop(1);
    url.replace(QLatin1String("SERVER"), server);
    storedUrl.replace(QLatin1String("SERVER"), server);

    DownloadEngine *engine = m_controller->engine();
    QSignalSpy resolve(engine, &DownloadEngine::requestResolveYoutubeTask);
    QSignalSpy finished(engine, &DownloadEngine::taskFinished);
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    // Checked before and after the call: adding a download arms the action that follows the
    // downloads, for rows kept for later just as for started ones.
    QVERIFY(!m_controller->postActionArmed());

    const qint64 id = m_controller->addDownload(url, QString(), QString(), autoStart, QStringLiteral("k=v"), headersJson,
                                                audioUrl);
    QVERIFY(id >= 1);
    QVERIFY(m_controller->postActionArmed());
    QVERIFY(changed.count() >= 1);

    DownloadTask *task = engine->taskById(id);
    // A download kept for later exists in the store alone, and the engine returns null for its id.
    // A started one must be held as soon as addDownload() returns, with no turn of the event loop
    // between.
    QCOMPARE(task != nullptr, live);
    const QString folder = productFolder(category);
    if (task) {
        QCOMPARE(task->url, storedUrl);
        QCOMPARE(task->filename, name);
        QCOMPARE(task->savePath, folder);
        QCOMPARE(task->property("videoCodec").toString(), videoCodec);
    }
    // A started video page asks once for its stream links to be resolved. One kept for later must
    // not ask yet, nor may a plain file.
    QCOMPARE(resolve.count(), videoPage && autoStart ? 1 : 0);

    const auto row = tasktest::stored(m_controller.get(), id);
    QVERIFY(row);
    {
        QCOMPARE(row->url, storedUrl);
        QCOMPARE(row->filename, name);
        QCOMPARE(row->savePath, folder);
        QCOMPARE(row->queueId, queueId);
        QCOMPARE(row->cookies, QStringLiteral("k=v"));
        // A second link for the sound makes a video download as well, because two files have to be
        // fetched and joined; it need not come from a video page.
        QCOMPARE(row->isVideoDownload, videoPage || !audioUrl.isEmpty());
        QCOMPARE(row->audioCodec, audioCodec);
        if (videoPage) {
            QCOMPARE(row->originalUrl, storedUrl);
            // The quality from the headers is kept as the format id. The row with "720p" is the
            // one that names a quality; the plain watch pages store an empty format.
            QCOMPARE(row->videoFormatId, headersJson.contains(QLatin1String("720p")) ? QStringLiteral("720p") : QString());
        }
        if (!audioUrl.isEmpty()) {
            QCOMPARE(row->audioUrl, audioUrl.section(QLatin1Char('|'), 0, 0));
            // The two halves get paths of their own beside the final file, such as v.webm.video
            // and v.webm.audio, so neither is taken for the finished download.
            QCOMPARE(row->tempVideoPath, row->fullPath() + QStringLiteral(".video"));
            QCOMPARE(row->tempAudioPath, row->fullPath() + QStringLiteral(".audio"));
        }
        QVERIFY(row->createdAt.isValid());
    }

    // The list shows it after its next coalesced sort.
    QTRY_VERIFY_WITH_TIMEOUT(tasktest::rows(m_controller->taskModel()).contains(id), testutil::kEventTimeoutMs);

    // Just the plain started file can run to its end here: the test server has it, while a video
    // page would first need its links resolved.
    if (live && !videoPage) {
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(name)));
    }
}

// A link whose last segment holds a character that shows nothing (or a no-break space) gets the
// name it looks like; when a file of that name is in the folder, the download takes the folder's
// next free name and the file that was there stays as it was.
// A batch of links as the add window's Multiple Links hands them over: every link a task, in
// order, in the chosen queue, in a few commits (not two per link), the list taking them all. On a
// full disk the rows wait in memory, none lost, and are written once there is room.
void IntakeTest::linkBatch_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("written") << false;
    QTest::newRow("disk full: the rows wait") << true;
}

// Runs the same batch twice: once with a database that can be written, once with one on a full
// disk, where the rows have to stay readable from memory and reach the file later. checkRows() is
// the common measure for both and is used again after a restart in the second case.
void IntakeTest::linkBatch()
{
    QFETCH(bool, diskFull);
    std::unique_ptr<testutil::ScopedTmpfs> disk;
    QByteArray dataHome;
    auto restoreDataHome = qScopeGuard([&] {
        if (disk)
            qputenv("XDG_DATA_HOME", dataHome);
    });
    if (diskFull) {
        TOVARO_RUN_AS_OWN_ENTRY();
        disk = std::make_unique<testutil::ScopedTmpfs>(4 * 1024 * 1024);
        if (!disk->isMounted())
            QSKIP(qPrintable(disk->errorString()));
        // The controller on the usual data folder is closed before the variable changes, and the
        // new one then opens its database on the small disk. Changing the order would have the old
        // controller running with paths that point elsewhere.
        m_controller.reset();
        dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(disk->path() + QStringLiteral("/data")));
        m_controller = apptest::makeController();
        m_controller->setPledgeAccepted(true);
        QVERIFY(m_controller->databaseOpened());
        m_controller->database()->shrinkMemory();
        // The disk is filled after the database has been created and opened, as that itself needs
        // room. From here on a write to the file fails for want of space.
        QVERIFY(testutil::fillFreeSpace(disk->path() + QStringLiteral("/filler"), 0));
    }
    Database *db = m_controller->database();
    TaskListModel *model = m_controller->taskModel();
    const int rowsBefore = model->rowCount();

    // Large enough to be added in several slices. The links are spread over seven folders, but the
    // number in each name is unique, so no name has to be changed to a free one.
    constexpr int n = 400;
    QStringList links;
    for (int i = 0; i < n; ++i)
        links << QStringLiteral("http://127.0.0.1:9/batch/%1/part-%2.bin").arg(i % 7).arg(i);
    QSignalSpy added(m_controller.get(), &AppController::linksAdded);
    {
        // Watches the connection while it is open.
        const SqlCommitCount commits;
        // A counter that was not attached would report 0 commits and pass the limit below without
        // having measured anything.
        QVERIFY(commits.isWatching());
        // Not started, and for queue 2, which differs from the queue 1 that addDownload() uses for
        // downloads kept for later; a batch that ignored the chosen queue would fail in
        // checkRows().
        m_controller->addDownloads(links, m_dir->path(), false, QStringLiteral("c=1"), QString(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, testutil::kEventTimeoutMs);
        // Slices of the batch, not links: two commits a link before.
        QVERIFY2(commits.commits() <= n / 10, qPrintable(QString::number(commits.commits())));
        qInfo() << "commits for" << n << "links:" << commits.commits();
    }
    QCOMPARE(m_controller->linksWaitingToBeAdded(), 0);
    QCOMPARE(added.at(0).at(0).toInt(), n);
    // The signal gives the count and the id of the last link. The ids of a batch are consecutive,
    // so with 400 links and a last id of 400 the first is 1, and link i has the id lastId - n + 1
    // + i.
    const qint64 lastId = added.at(0).at(1).toLongLong();
    QVERIFY(lastId >= n);
    if (diskFull)
        QCOMPARE(db->pendingRowCount(), n);

    // Reads every row through `db`, which it holds by reference: after the restart below, giving
    // `db` the new database is enough for the same check to read the file. Before that, on the
    // full disk, loadTask() has to answer from the rows waiting in memory.
    auto checkRows = [&] {
        QSet<QString> names;
        int lastOrder = -1;
        for (int i = 0; i < n; ++i) {
            const std::unique_ptr<DownloadTask> task(db->loadTask(lastId - n + 1 + i));
            QVERIFY2(task, qPrintable(QString::number(i)));
            QCOMPARE(task->url, links.at(i));
            QCOMPARE(task->queueId, qint64(2));
            QCOMPARE(task->status, int(DownloadTask::Queued));
            QCOMPARE(task->savePath, m_dir->path());
            QCOMPARE(task->cookies, QStringLiteral("c=1"));
            // Strictly rising order numbers keep the queue in the order of the links; two equal
            // numbers would leave the order of those two open.
            QVERIFY(task->queueOrder > lastOrder);
            lastOrder = task->queueOrder;
            names.insert(task->filename);
        }
        QCOMPARE(names.size(), n); // "part-<i>.bin", each free
    };
    checkRows();
    // Waited for, since the list takes new rows in with a coalesced update and not during the
    // call.
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), rowsBefore + n, testutil::kEventTimeoutMs);

    if (diskFull) {
        // Removing the filler gives the room back. One call then has to write all the waiting
        // rows, leaving none pending.
        QVERIFY(QFile::remove(disk->path() + QStringLiteral("/filler")));
        QVERIFY(db->writePendingRows());
        QCOMPARE(db->pendingRowCount(), 0);
        // Read from the file again.
        m_controller.reset();
        m_controller = apptest::makeController();
        // The old pointer went with the old controller. XDG_DATA_HOME still names the small disk,
        // so this is the same database file, read by a controller that never had the rows in
        // memory.
        db = m_controller->database();
        checkRows();
    }
}

// More interrupted downloads than the start gate runs at once are resumed as a started batch
// is: only the last opens its progress window (thousands of windows made a restart crawl), and
// the download counts reach the settings file once the gate is done, not in a synced rewrite
// of the file per download.
void IntakeTest::restoreOfManyIsToldAsABatch()
{
    // Two more than the gate lets run, so at least two downloads have to wait for a place and the
    // restore counts as one of many.
    constexpr int n = orchestration::StartGate::kAtOnce + 2;
    const QString countKey = QStringLiteral("stats/totalDownloadsCount");
    QStringList links;
    for (int i = 0; i < n; ++i) {
        const QByteArray path = QByteArrayLiteral("/restored-") + QByteArray::number(i) + QByteArrayLiteral(".bin");
        m_server.setGenerated(path, 16 * 1024, quint64(i + 1));
        links << m_server.url(path).toString();
    }
    // The run ends with the rows downloading; the next one resumes them.
    endRunWhileDownloading(links, QStringLiteral("restored-%1.bin"));
    QCOMPARE(QSettings().value(countKey, 0).toInt(), 0);
    QList<int> storedAtCompletion;
    // Reads the settings from inside the signal, at the moment each download completes. The
    // connection is made after endRunWhileDownloading(), which replaced the controller; one made
    // earlier would belong to the destroyed one.
    connect(m_controller.get(), &AppController::downloadCompleted, this,
            [&] { storedAtCompletion << QSettings().value(countKey, 0).toInt(); });
    QSignalSpy started(m_controller.get(), &AppController::taskStarted);
    m_controller->restorePreviousDownloads();
    QTRY_COMPARE_WITH_TIMEOUT(storedAtCompletion.size(), n, testutil::kEventTimeoutMs);
    // A list of n zeros: at none of the n completions had the count reached the settings yet. A
    // write per download would show up as 1, 2, 3 and so on.
    QCOMPARE(storedAtCompletion, QList<int>(n, 0));
    QCOMPARE(started.count(), 1);
    // The rows were stored with ids 1 to n, so the last link's id is n itself.
    QCOMPARE(started.at(0).at(0).toLongLong(), qint64(n));
    // The count in memory is complete at once; the copy in the settings follows later, which is
    // why the next check waits for it.
    QCOMPARE(m_controller->totalDownloadedCount(), n);
    QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(countKey, 0).toInt(), n, testutil::kEventTimeoutMs);
    for (int i = 0; i < n; ++i) {
        QCOMPARE(testutil::fileSha256(QDir(m_dir->path()).filePath(QStringLiteral("restored-%1.bin").arg(i))),
                 testutil::generatedSha256(16 * 1024, quint64(i + 1)));
    }
}

// A batch started at once: only its last link announces its start (its progress window), and
// the completions of the others are told in one notification, none lost, with one checkpoint of
// the database log for them all.
void IntakeTest::startedBatchIsToldTogether()
{
    constexpr int n = 6;
    QStringList links;
    for (int i = 0; i < n; ++i) {
        const QByteArray path = QByteArrayLiteral("/batch-") + QByteArray::number(i) + QByteArrayLiteral(".bin");
        m_server.setGenerated(path, 16 * 1024, quint64(i + 1));
        links << m_server.url(path).toString();
    }
    // Ten minutes, far longer than the test runs, so the gathering of completions cannot end by
    // itself. The test ends it by setting the window to 0 further down and can look at the state
    // on either side of that.
    m_controller->setBatchCompletionsWindow(600000);
    QSignalSpy added(m_controller.get(), &AppController::linksAdded);
    QSignalSpy started(m_controller.get(), &AppController::taskStarted);
    QSignalSpy completed(m_controller.get(), &AppController::downloadCompleted);
    QSignalSpy told(m_controller.get(), &AppController::notificationRequested);
    // The totals each change of them shows.
    QList<int> shownTotals;
    connect(m_controller.get(), &AppController::downloadStatsChanged, this,
            [&] { shownTotals << m_controller->totalDownloadedCount(); });
    // Counts the statements that begin a checkpoint, from before the batch is handed over. As with
    // the commit counter, isWatching() makes sure a count of 0 means none ran.
    const SqlStatementCount checkpoints(QByteArrayLiteral("PRAGMA wal_checkpoint"));
    QVERIFY(checkpoints.isWatching());
    // Stays at -1 if the gathered notification never comes, and the comparison further down then
    // fails, as -1 is not above any count.
    int checkpointsWhenTold = -1;
    connect(m_controller.get(), &AppController::notificationRequested, this, [&](const QString &title) {
        if (title == QLatin1String("Downloads Completed"))
            checkpointsWhenTold = checkpoints.count();
    });
    m_controller->addDownloads(links, m_dir->path(), true, QString(), QString(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, testutil::kEventTimeoutMs);
    const qint64 lastId = added.at(0).at(1).toLongLong();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), n, testutil::kEventTimeoutMs);
    for (int i = 0; i < n; ++i) {
        QCOMPARE(testutil::fileSha256(QDir(m_dir->path()).filePath(QStringLiteral("batch-%1.bin").arg(i))),
                 testutil::generatedSha256(16 * 1024, quint64(i + 1)));
    }
    // Any start that is announced must be that of the last link; the others start without a
    // signal, so no progress window opens for them.
    for (const QList<QVariant> &args : std::as_const(started))
        QCOMPARE(args.at(0).toLongLong(), lastId);
    // The last link is told at once; the others wait for the gathering to end.
    QStringList titles;
    for (const QList<QVariant> &args : std::as_const(told))
        titles << args.at(0).toString();
    // All six have completed, yet a single notification has been sent: the one for the last link,
    // batch-5.bin. The other five are held by the open window.
    QCOMPARE(titles, QStringList{QStringLiteral("Download Completed")});
    QCOMPARE(told.at(0).at(1).toString(), QStringLiteral("batch-%1.bin").arg(n - 1));
    // The others are counted at once, and written to the settings with their notification.
    QCOMPARE(m_controller->totalDownloadedCount(), n);
    const int checkpointsBeforeTelling = checkpoints.count();
    // A window of 0 ends the gathering, and the five waiting completions are told together.
    m_controller->setBatchCompletionsWindow(0);
    QTRY_COMPARE_WITH_TIMEOUT(told.count(), 2, testutil::kEventTimeoutMs);
    // The totals the window shows change with the last link told alone and with the telling,
    // not with each file (each change of their texts is a frame of the window), and the last
    // change shows them all.
    QVERIFY2(!shownTotals.isEmpty() && shownTotals.size() <= 2,
             qPrintable(QStringLiteral("%1 changes").arg(shownTotals.size())));
    QCOMPARE(shownTotals.constLast(), n);
    // The telling copied the log into the database (whichever receiver of each finish ran first).
    QVERIFY2(checkpointsWhenTold > checkpointsBeforeTelling,
             qPrintable(QStringLiteral("%1, then %2").arg(checkpointsBeforeTelling).arg(checkpointsWhenTold)));
    QCOMPARE(QSettings().value(QStringLiteral("stats/totalDownloadsCount")).toInt(), n);
    // The bytes are summed over all files, not just those told together: 6 times 16384 makes
    // 98304.
    QCOMPARE(QSettings().value(QStringLiteral("stats/totalBytesDownloaded")).toLongLong(), qint64(n) * 16 * 1024);
    QCOMPARE(told.at(1).at(0).toString(), QStringLiteral("Downloads Completed"));
    // The text counts the five gathered files, without the one told alone. Which of them finished
    // last depends on timing, so the comparison stops before the number in the name.
    QVERIFY2(told.at(1).at(1).toString().startsWith(QStringLiteral("%1 downloads completed, the last: batch-").arg(n - 1)),
             qPrintable(told.at(1).at(1).toString()));
    // The next to last link was a quiet one. Once it is told, its mark must be gone, or the set of
    // quiet ids would grow with each batch.
    QVERIFY(!m_controller->isQuietBatchTask(lastId - 1));
}

// A quiet download of a batch (or of a restore of many) that the user pauses and resumes runs
// as the user's own: its start opens its progress window, and its completion is told at once,
// not gathered with the batch's.
void IntakeTest::batchDownloadPausedAndResumedIsToldAlone_data()
{
    QTest::addColumn<bool>("restore");
    QTest::newRow("links of a batch") << false;
    QTest::newRow("a restore of many") << true;
}

void IntakeTest::batchDownloadPausedAndResumedIsToldAlone()
{
    QFETCH(bool, restore);
    // A restore is told as a batch when it has more downloads than the gate runs at once, so it
    // needs kAtOnce + 2 rows. Links handed over together are a batch at any size, and three are
    // enough.
    const int n = restore ? orchestration::StartGate::kAtOnce + 2 : 3;
    const QStringList links = heldLinks(QByteArrayLiteral("/again-"), n);
    const auto releaseStalls = qScopeGuard([this] { m_server.releaseStalls(); });
    qint64 firstId = 0;
    if (restore) {
        endRunWhileDownloading(links, QStringLiteral("again-%1.bin"));
        m_controller->restorePreviousDownloads();
        // endRunWhileDownloading() numbers its rows from 1. In the other branch the first id is
        // worked back from the last: with n = 3 and a last id of 3 it is 1.
        firstId = 1;
    } else {
        QSignalSpy added(m_controller.get(), &AppController::linksAdded);
        m_controller->addDownloads(links, m_dir->path(), true, QString(), QString(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, testutil::kEventTimeoutMs);
        firstId = added.at(0).at(1).toLongLong() - n + 1;
    }
    // Keeps the gathered notification from coming during the test, so a completion told now was
    // told on its own.
    m_controller->setBatchCompletionsWindow(600000);
    QVERIFY(m_controller->isQuietBatchTask(firstId));
    DownloadEngine *engine = m_controller->engine();
    // -1 stands for a task the engine does not hold. The test uses it both before the start, when
    // the download may still wait its turn, and at the end, where it means finished and released.
    const auto statusOf = [&](qint64 id) {
        const DownloadTask *task = engine->taskById(id);
        return task ? task->status : -1;
    };
    // The pause has to hit a running download, and the held answer keeps it running for as long as
    // this takes.
    QTRY_VERIFY_WITH_TIMEOUT(DownloadTask::isRunningStatus(statusOf(firstId)), testutil::kEventTimeoutMs);

    QSignalSpy started(m_controller.get(), &AppController::taskStarted);
    QSignalSpy told(m_controller.get(), &AppController::notificationRequested);
    TaskListModel *model = m_controller->taskModel();
    model->pauseTask(firstId);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(firstId), int(DownloadTask::Paused), testutil::kEventTimeoutMs);
    // Its file now comes whole; the others stay held.
    m_server.updateResource(QUrl(links.constFirst()).path().toUtf8(),
                            [](TestHttpServer::Resource &resource) { resource.stallAfterBytes = -1; });
    model->resumeTask(firstId);
    // The start of a quiet link gives no signal, so one with this id shows that the resume turned
    // it into a download of the user's own; the mark is checked right after.
    QTRY_VERIFY_WITH_TIMEOUT(started.contains(QVariantList{firstId}), testutil::kEventTimeoutMs);
    QVERIFY(!m_controller->isQuietBatchTask(firstId));

    QTRY_COMPARE_WITH_TIMEOUT(statusOf(firstId), -1, testutil::kEventTimeoutMs); // finished and released
    const std::unique_ptr<DownloadTask> row(m_controller->database()->loadTask(firstId));
    // The engine has let the task go by now, so the result and the final name are read from the
    // store.
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    bool toldAlone = false;
    for (const QList<QVariant> &args : std::as_const(told)) {
        // Title and name both have to match. The gathered notification has another title, and its
        // text is a sentence about several files, so it cannot pass for this one.
        toldAlone = toldAlone
            || (args.at(0).toString() == QLatin1String("Download Completed") && args.at(1).toString() == row->filename);
    }
    QVERIFY(toldAlone);
}

// A batch started at once does not start every download at once: each holds a thread, sockets
// and files, and thousands would run out of descriptors. A few run; the others wait their turn
// and all arrive. A stop of the direct downloads leaves the waiting ones paused.
void IntakeTest::startedBatchRunsAFewAtATime()
{
    constexpr int n = 40;
    constexpr int atOnce = orchestration::StartGate::kAtOnce;
    // With more than twice as many links as places, the gate has to fill its places again more
    // than once; a batch that just fits would prove nothing about waiting.
    static_assert(n > 2 * atOnce);
    QStringList links;
    for (int i = 0; i < n; ++i) {
        const QByteArray path = QByteArrayLiteral("/few-") + QByteArray::number(i) + QByteArrayLiteral(".bin");
        m_server.setGenerated(path, 8 * 1024, quint64(i + 1));
        links << m_server.url(path).toString();
    }
    DownloadEngine *engine = m_controller->engine();
    // Set up before the batch is handed over, so the highest number of downloads running together
    // is caught from the first start on.
    const apptest::RunningPeak running(engine);
    QSignalSpy added(m_controller.get(), &AppController::linksAdded);
    QSignalSpy completed(m_controller.get(), &AppController::downloadCompleted);
    m_controller->addDownloads(links, m_dir->path(), true, QString(), QString(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, testutil::kEventTimeoutMs);
    // Four times the usual wait, because the files come in turns of a few and not all together.
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), n, 4 * testutil::kEventTimeoutMs);
    QVERIFY2(running.most() <= atOnce, qPrintable(QStringLiteral("%1 ran at once").arg(running.most())));
    for (int i = 0; i < n; ++i) {
        QCOMPARE(testutil::fileSha256(QDir(m_dir->path()).filePath(QStringLiteral("few-%1.bin").arg(i))),
                 testutil::generatedSha256(8 * 1024, quint64(i + 1)));
    }

    // Stopped right after it is handed over, while most of its links still wait to be added:
    // they become rows with the stop, what had not started stays paused, and nothing starts
    // later.
    constexpr int more = 400;
    QStringList moreLinks;
    for (int i = 0; i < more; ++i)
        moreLinks << m_server.url(QByteArrayLiteral("/few-") + QByteArray::number(i % n) + QByteArrayLiteral(".bin")).toString();
    m_controller->addDownloads(moreLinks, m_dir->path(), true, QString(), QString(), 0);
    // addDownloads() returns before a batch of this size is fully added, which is the state the
    // stop has to meet. If all links were already rows, the test would miss its case, so this is
    // checked first.
    QVERIFY(m_controller->linksWaitingToBeAdded() > 0);
    m_controller->stopCategories(true, false, false);
    QCOMPARE(m_controller->linksWaitingToBeAdded(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 2, testutil::kEventTimeoutMs);
    const qint64 lastId = added.at(1).at(1).toLongLong();
    // Counts the rows of the batch whose status is still below Completed, and gives -1 as soon as
    // one of them is anything but paused. A single number thus covers both conditions, since -1
    // can never reach the limit below.
    const auto unfinished = [&] {
        int count = 0;
        for (qint64 id = lastId - more + 1; id <= lastId; ++id) {
            const std::unique_ptr<DownloadTask> task(m_controller->database()->loadTask(id));
            count += task && task->status < DownloadTask::Completed ? 1 : 0;
            if (task && task->status < DownloadTask::Completed && task->status != DownloadTask::Paused)
                return -1;
        }
        return count;
    };
    // At most kAtOnce downloads can have been running when the stop came, and those may have
    // completed in the meantime; all the rest must be paused.
    QTRY_VERIFY_WITH_TIMEOUT(unfinished() >= more - atOnce, testutil::kEventTimeoutMs);
    const int paused = unfinished();
    QTest::qWait(200);
    // The same number a little later: if the gate still started waiting links after the stop, some
    // would have completed or be running by now.
    QCOMPARE(unfinished(), paused);
}

// A batch stopped while most of its downloads wait for their turn: those are rows the store
// pauses without the engine, and the list shows each row with the status the store holds (no
// waiting row stays "Preparing", nothing counts as active).
void IntakeTest::stoppedBatchReadsInTheListAsStored_data()
{
    QTest::addColumn<bool>("all");
    QTest::newRow("Stop All") << true;
    QTest::newRow("stop of the HOME downloads") << false;
}

void IntakeTest::stoppedBatchReadsInTheListAsStored()
{
    QFETCH(bool, all);
    constexpr int n = 40;
    // The test is about rows that wait for a place, so there must be more links than places.
    static_assert(n > orchestration::StartGate::kAtOnce);
    const QStringList links = heldLinks(QByteArrayLiteral("/held-"), n);
    const auto releaseStalls = qScopeGuard([this] { m_server.releaseStalls(); });
    TaskListModel *model = m_controller->taskModel();
    Database *db = m_controller->database();
    const int rowsBefore = model->rowCount();
    QSignalSpy added(m_controller.get(), &AppController::linksAdded);
    m_controller->addDownloads(links, m_dir->path(), true, QString(), QString(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, testutil::kEventTimeoutMs);
    const qint64 lastId = added.at(0).at(1).toLongLong();
    // As many held answers as the gate has places: it is full, every running download is stuck on
    // the server, and the remaining links cannot move. From here the state is steady and can be
    // compared row by row.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.stalledResponses(), orchestration::StartGate::kAtOnce,
                              testutil::kEventTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), rowsBefore + n, testutil::kEventTimeoutMs);

    // What each row of the batch shows against what the store holds for it.
    const auto mismatches = [&] {
        QStringList wrong;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            const qint64 id = model->data(index, TaskListModel::TaskIdRole).toLongLong();
            // Ids of this batch run from lastId - 39 to lastId. Other rows of the list are passed
            // over.
            if (id <= lastId - n || id > lastId)
                continue;
            const std::unique_ptr<DownloadTask> stored(db->loadTask(id));
            const int shown = model->data(index, TaskListModel::StatusCodeRole).toInt();
            // A row missing from the store counts as a mismatch too and is reported with status
            // -1. The texts go into the failure message, so a failure names the ids and both
            // states.
            if (!stored || stored->status != shown)
                wrong << QStringLiteral("%1: shows %2, stored %3")
                             .arg(id)
                             .arg(model->data(index, TaskListModel::StatusRole).toString())
                             .arg(stored ? stored->status : -1);
        }
        return wrong;
    };
    // Before the stop the waiting rows read "Preparing", as they are stored.
    int preparing = 0;
    // Adds 1 for each row that reads "Preparing". Up to kAtOnce rows are running and may read
    // otherwise, hence the limit of n minus that number.
    for (int row = 0; row < model->rowCount(); ++row)
        preparing += model->data(model->index(row), TaskListModel::StatusRole).toString() == QLatin1String("Preparing");
    QVERIFY2(preparing >= n - orchestration::StartGate::kAtOnce, qPrintable(QString::number(preparing)));
    QVERIFY2(mismatches().isEmpty(), qPrintable(mismatches().join(QLatin1String("; "))));

    if (all)
        m_controller->stopAll();
    else
        m_controller->stopCategories(true, false, false);
    // Read straight after the stop with no event loop in between: the store has to hold every row
    // as paused when the call returns, including those the engine never had.
    for (qint64 id = lastId - n + 1; id <= lastId; ++id) {
        const std::unique_ptr<DownloadTask> stored(db->loadTask(id));
        QVERIFY(stored);
        QCOMPARE(stored->status, int(DownloadTask::Paused));
    }
    QVERIFY2(mismatches().isEmpty(), qPrintable(mismatches().join(QLatin1String("; "))));
    QCOMPARE(model->activeCount(), 0);
    // And so after the list is sorted again.
    model->sortBy(QString(), false);
    // Sorting reads the rows anew, so a status corrected in the shown rows alone would come back
    // wrong here.
    QCOMPARE(model->rowCount(), rowsBefore + n);
    QVERIFY2(mismatches().isEmpty(), qPrintable(mismatches().join(QLatin1String("; "))));
}

// Quitting while a batch is still being added: the links not yet added become rows first.
void IntakeTest::quitAddsTheWaitingLinks()
{
    // Far more than one slice adds, so most links still wait when the quit is asked for in the
    // next step.
    constexpr int n = 3000;
    QStringList links;
    for (int i = 0; i < n; ++i)
        links << QStringLiteral("http://127.0.0.1:9/quit/part-%1.bin").arg(i);
    int quits = 0;
    // Takes the place of ending the process, so the test can count the quits and then look at the
    // database.
    m_controller->setQuitHandler([&quits] { ++quits; });
    QSignalSpy added(m_controller.get(), &AppController::linksAdded);
    m_controller->addDownloads(links, m_dir->path(), false, QString(), QString(), 1);
    m_controller->requestQuit();
    QCOMPARE(quits, 1);
    QCOMPARE(m_controller->linksWaitingToBeAdded(), 0);
    // No event loop ran since the batch was handed over, so the remaining links were added and
    // reported within requestQuit() itself, before the handler's work is done with.
    QCOMPARE(added.count(), 1);
    const qint64 lastId = added.at(0).at(1).toLongLong();
    Database *db = m_controller->database();
    // First and last row stand for the whole batch: the id lastId - 2999 must hold link 0 and
    // lastId link 2999, which fits only if the ids between them have no gap.
    for (const qint64 id : {lastId - n + 1, lastId}) {
        const std::unique_ptr<DownloadTask> task(db->loadTask(id));
        QVERIFY(task);
        QCOMPARE(task->url, links.at(int(id - (lastId - n + 1))));
    }
}

// A handler reached while a batch's link is added (here the engine's taskAdded of the batch's
// last link) hands over more batches: the list of batches grows under the running slice. Each
// batch still reports its own last link, and every link becomes one task.
void IntakeTest::batchesHandedOverFromInsideABatchKeepTheirLastLinks()
{
    const auto linksOf = [](const QString &batch, int count) {
        QStringList links;
        for (int i = 0; i < count; ++i)
            links << QStringLiteral("http://127.0.0.1:9/%1/part-%2.bin").arg(batch).arg(i);
        return links;
    };
    const QStringList first = linksOf(QStringLiteral("first"), 3);
    QList<QStringList> inner;
    for (int b = 0; b < 4; ++b)
        inner << linksOf(QStringLiteral("inner-%1").arg(b), 2);
    DownloadEngine *engine = m_controller->engine();
    bool handedOver = false;
    // Runs inside the adding of the first batch's last link, while the controller is still working
    // on its list of batches. Any reference or position it keeps into that list across this signal
    // would be wrong after the four new batches are appended.
    connect(engine, &DownloadEngine::taskAdded, this, [&](qlonglong id) {
        const DownloadTask *task = engine->taskById(id);
        // The links of the inner batches raise this signal as well; the flag and the comparison
        // with the first batch's last link let the hand-over happen once.
        if (handedOver || !task || task->url != first.constLast())
            return;
        handedOver = true;
        for (const QStringList &links : std::as_const(inner))
            m_controller->addDownloads(links, m_dir->path(), true, QString(), QString(), 0);
    });
    QSignalSpy added(m_controller.get(), &AppController::linksAdded);
    m_controller->addDownloads(first, m_dir->path(), true, QString(), QString(), 0);
    // Already true when addDownloads() returns: a batch of three links is added within the call,
    // so the nested hand-over really took place inside it.
    QVERIFY(handedOver);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1 + int(inner.size()), testutil::kEventTimeoutMs);
    QList<QStringList> batches{first};
    batches += inner;
    Database *db = m_controller->database();
    for (int b = 0; b < batches.size(); ++b) {
        // Reports come in the order the batches were handed over, so report 0 must count 3 links
        // and reports 1 to 4 must count 2 each.
        QCOMPARE(added.at(b).at(0).toInt(), int(batches.at(b).size()));
        const qint64 lastId = added.at(b).at(1).toLongLong();
        const std::unique_ptr<DownloadTask> last(db->loadTask(lastId));
        QVERIFY2(last, qPrintable(QStringLiteral("batch %1: last id %2").arg(b).arg(lastId)));
        QCOMPARE(last->url, batches.at(b).constLast());
        // The last link of a batch is the one that announces its start, so it must not be marked
        // as quiet. A last id mixed up between batches would mark the wrong task.
        QVERIFY(!m_controller->isQuietBatchTask(lastId));
    }
}

void IntakeTest::nameThatCleansToATakenNameGetsAFreeOne_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("expected");
    // The three bytes E2 80 8B are U+200B, which shows nothing. The name is therefore "ab.bin",
    // the one already in the folder, and the number goes before the suffix: "ab (1).bin".
    QTest::newRow("zero-width space") << QByteArray("/a%E2%80%8Bb.bin") << "ab.bin" << "ab (1).bin";
    QTest::newRow("line separator") << QByteArray("/a%E2%80%A8b.bin") << "ab.bin" << "ab (1).bin";
    // C2 A0 is U+00A0, which looks like a space and becomes an ordinary one, so here the name that
    // clashes is "a b.bin" and not "ab.bin".
    QTest::newRow("no-break space") << QByteArray("/a%C2%A0b.bin") << "a b.bin" << "a b (1).bin";
}

void IntakeTest::nameThatCleansToATakenNameGetsAFreeOne()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, existing);
    QFETCH(QString, expected);
    const QByteArray body(4096, 'n');
    m_server.setContent(path, body);
    const QDir folder(m_dir->path());
    {
        QFile file(folder.filePath(existing));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 23 is the length of the text in bytes; the check makes sure the file really has its
        // content before the download runs beside it.
        QCOMPARE(file.write("the file that was there"), qint64(23));
    }
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    // The link as it is pasted: percent-encoded.
    const qint64 id = m_controller->addDownload(QString::fromLatin1(m_server.urlBytes(path)), QString(), folder.path(), true);
    QVERIFY(id >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(finished.at(0).at(1).toBool(), true);

    const auto row = tasktest::stored(m_controller.get(), id);
    QVERIFY(row);
    QCOMPARE(row->filename, expected);
    QCOMPARE(testutil::readFile(folder.filePath(expected)), body);
    QCOMPARE(testutil::readFile(folder.filePath(existing)), QByteArrayLiteral("the file that was there"));
    // The old file and the new one, and nothing else: no partial or second copy under the
    // uncleaned name is left behind.
    QCOMPARE(folder.entryList(QDir::Files).size(), 2);
}

void IntakeTest::addDownloadNeedsThePledge()
{
    m_controller->setPledgeAccepted(false);
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    // Refused with -1 whether the download was to start at once or be kept for later; the next
    // call tries the second case.
    QCOMPARE(m_controller->addDownload(QStringLiteral("https://files.example/file.zip")), qlonglong(-1));
    QCOMPARE(m_controller->addDownload(QStringLiteral("https://files.example/file.zip"), QString(), QString(), false),
             qlonglong(-1));
    QCOMPARE(changed.count(), 0);
    QVERIFY(m_controller->engine()->liveTasks().isEmpty());
    // The next free id is still 1, so the refused calls neither stored a row nor used up an id.
    QCOMPARE(m_controller->database()->getNextTaskId(), qint64(1));
    QVERIFY(!m_controller->postActionArmed());
}

void IntakeTest::linksBeforeThePledgeAreOfferedOnceAccepted_data()
{
    QTest::addColumn<bool>("windowFirst"); // the main window exists before the pledge is accepted
    QTest::newRow("accepted in the window") << true;
    QTest::newRow("accepted before the window exists") << false;
}

void IntakeTest::linksBeforeThePledgeAreOfferedOnceAccepted()
{
    // A fresh profile: links from the browser and a magnet link handed over as an argument
    // arrive while the pledge is shown. None opens a window over it; each is offered, in
    // order, once the pledge is accepted.
    QFETCH(bool, windowFirst);
    m_controller->setPledgeAccepted(false);
    if (windowFirst)
        m_controller->afterQmlLoaded();
    QSignalSpy added(m_controller.get(), &AppController::showAddDialog);
    QSignalSpy playlist(m_controller.get(), &AppController::playlistIntercepted);
    QSignalSpy torrent(m_controller.get(), &AppController::showTorrentImportDialog);
    QSignalSpy shown(m_controller.get(), &AppController::showRequested);
    const QString file = QStringLiteral("https://files.example/early/report.pdf");
    const QString list = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    m_controller->onUrlIntercepted(file, QStringLiteral("report.pdf"), 1234, QStringLiteral("c=1"), QString(), QString());
    m_controller->onUrlIntercepted(file, QStringLiteral("report.pdf"), 1234, QString(), QString(), QString()); // repeat
    m_controller->onUrlIntercepted(list, QString(), -1, QString(), QString(), QStringLiteral("playlist"));
    m_controller->onArgumentsReceived({magnet});
    // Four calls, three signals: the file, the playlist and the magnet link each bring the window
    // forward, while the repeated file link is dropped by the filter even though the first one is
    // still waiting.
    QCOMPARE(shown.count(), 3); // the window comes forward with the pledge
    // Gives queued signals the chance to arrive, so that the zero below means nothing was offered
    // and not just that nothing was delivered yet.
    QCoreApplication::processEvents();
    QCOMPARE(added.count() + playlist.count() + torrent.count(), 0);
    QVERIFY(m_controller->engine()->liveTasks().isEmpty());

    m_controller->setPledgeAccepted(true);
    // Accepting the pledge is not enough without a window: the links keep waiting, and
    // afterQmlLoaded() is what offers them. In the other row the window is there already and the
    // acceptance alone does it.
    if (!windowFirst) {
        QCoreApplication::processEvents();
        QCOMPARE(added.count(), 0); // no window to show them in yet
        m_controller->afterQmlLoaded();
    }
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(added.at(0).at(0).toString(), file);
    QCOMPARE(added.at(0).at(1).toString(), QStringLiteral("report.pdf"));
    QCOMPARE(added.at(0).at(2).toLongLong(), 1234);
    // The cookies are those of the first arrival. The repeat came without any, and had it replaced
    // the waiting entry this would be empty.
    QCOMPARE(added.at(0).at(3).toString(), QStringLiteral("c=1"));
    QCOMPARE(playlist.count(), 1);
    QCOMPARE(playlist.at(0).at(0).toString(), list);
    QCOMPARE(torrent.count(), 1);
    QCOMPARE(torrent.at(0).at(0).toString(), magnet);
    QCOMPARE(shown.count(), 3);
    // Offered once.
    m_controller->setPledgeAccepted(false);
    // Withdrawing and accepting again must find nothing left to offer, as the waiting links were
    // taken out when they were first shown.
    m_controller->setPledgeAccepted(true);
    QCoreApplication::processEvents();
    QCOMPARE(added.count(), 1);
}

void IntakeTest::resolveSavePath_data()
{
    // PRODUCT is replaced with the real downloads root when a row runs, in the custom folder and
    // in the expected one.
    QTest::addColumn<QString>("defaultDir"); // empty: the stored default; "PRODUCT/..." inside the product folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<bool>("torrent");
    QTest::addColumn<QString>("expected");
    QTest::newRow("type sorts, letter case ignored") << "" << "movie.MKV" << "" << false << "PRODUCT/Videos";
    QTest::newRow("archive.tar.gz") << "" << "archive.tar.gz" << "" << false << "PRODUCT/Compressed";
    QTest::newRow("no suffix") << "" << "README" << "" << false << "PRODUCT/Downloads";
    QTest::newRow("torrent") << "" << "a.iso" << "" << true << "PRODUCT/Torrents";
    // A folder of the user's own is returned letter for letter, with its double slash and its
    // slash at the end, and the file type plays no part.
    QTest::newRow("custom folder kept as given") << "" << "movie.mkv" << "/srv/media//films/" << false
                                                 << "/srv/media//films/";
    // A category folder under the product folder is not taken as a choice of the user's own: a
    // .bin file offered into "Music" is sorted by its type into "Programs".
    QTest::newRow("a category folder sorts again") << "" << "tool.bin" << "PRODUCT/Music" << false << "PRODUCT/Programs";
    QTest::newRow("the product folder itself") << "" << "a.pdf" << "PRODUCT/" << false << "PRODUCT/Documents";
    // The text begins like the product folder, but the folder lies beside it. A comparison of the
    // beginning without the separator would sort a.pdf into "Documents" instead of keeping the
    // given folder.
    QTest::newRow("a sibling named like it") << "" << "a.pdf" << "PRODUCTX/in" << false << "PRODUCTX/in";
    // Passing the default folder counts as having chosen nothing, and the slash at its end makes
    // no difference. The type then decides, and the result lies under the product folder, not
    // under /srv/dl.
    QTest::newRow("the default folder elsewhere") << "/srv/dl" << "a.mp3" << "/srv/dl/" << false << "PRODUCT/Music";
}

void IntakeTest::resolveSavePath()
{
    QFETCH(QString, defaultDir);
    QFETCH(QString, name);
    QFETCH(QString, custom);
    QFETCH(bool, torrent);
    QFETCH(QString, expected);
    const QString product = tovaro::downloadsRoot();
    if (!defaultDir.isEmpty())
        m_controller->setDefaultSaveDir(defaultDir);
    custom.replace(QLatin1String("PRODUCT"), product);
    expected.replace(QLatin1String("PRODUCT"), product);
    QCOMPARE(m_controller->resolveSavePath(name, custom, torrent), expected);
}

void IntakeTest::validateSavePath()
{
    QVERIFY(m_controller->validateSavePath(m_dir->path()));
    // Listed with hidden files: whatever the check does to find out whether files can be made
    // here, it must leave nothing in the user's folder.
    QVERIFY(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(!m_controller->validateSavePath(QString()));
    QVERIFY(!m_controller->validateSavePath(m_dir->filePath(QStringLiteral("missing"))));
    QVERIFY(testutil::writeFile(m_dir->filePath(QStringLiteral("plain")), "x"));
    QVERIFY(!m_controller->validateSavePath(m_dir->filePath(QStringLiteral("plain"))));
    // A folder nobody may create files in, whatever the permissions (root ignores them).
    QVERIFY(QFileInfo(QStringLiteral("/proc")).isDir());
    QVERIFY(!m_controller->validateSavePath(QStringLiteral("/proc")));
    QVERIFY(!m_controller->validateSavePath(QStringLiteral("/proc/self")));
}

void IntakeTest::freshLinkCookiesFollowTheOrigin_data()
{
    QTest::addColumn<QString>("way"); // "intercept", "addDownload" or "pasted"
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("cookies");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<bool>("unreadableCookies"); // the stored cookie text could not be unsealed
    QTest::addColumn<QString>("expectedUrl");
    QTest::addColumn<QString>("expectedCookies");
    QTest::addColumn<QString>("expectedHeaders");
    QTest::addColumn<bool>("fallbackKept");

    const QString oldHeaders = QString::fromUtf8(R"({"X-Token":"t","__dm_page_url":"https://page.example/p"})");
    // What is left of the stored headers when the new link has another origin: the page entry
    // stays, while X-Token, meant for the old server, is not sent to a new one.
    const QString pseudo = QString::fromUtf8(R"({"__dm_page_url":"https://page.example/p"})");
    const QString same = QStringLiteral("http://127.0.0.1:9/new.bin");
    QTest::newRow("same origin, intercept") << "intercept" << same << "" << "" << false << same << "c=1" << oldHeaders
                                            << false;
    QTest::newRow("same origin, pasted") << "pasted" << same << "" << "" << false << same << "c=1" << oldHeaders << false;
    // Cookies that come with the link replace the stored ones even on the same origin, while the
    // headers, which it did not bring, stay.
    QTest::newRow("same origin, own cookies") << "intercept" << same << "n=2" << "" << false << same << "n=2"
                                              << oldHeaders << false;
    QTest::newRow("other host, intercept") << "intercept" << "http://localhost:9/new.bin" << "" << "" << false
                                           << "http://localhost:9/new.bin" << "" << pseudo << false;
    QTest::newRow("other port, pasted") << "pasted" << "http://127.0.0.1:1/new.bin" << "" << "" << false
                                        << "http://127.0.0.1:1/new.bin" << "" << pseudo << false;
    QTest::newRow("other scheme, addDownload") << "addDownload" << "https://127.0.0.1:9/new.bin" << "" << "" << false
                                               << "https://127.0.0.1:9/new.bin" << "" << pseudo << false;
    // Headers that come with the link replace the stored ones entirely; even the page entry, kept
    // in the rows above, is gone.
    QTest::newRow("other host, brings its own") << "addDownload" << "http://localhost:9/new.bin" << "n=2"
                                                << R"({"X-Other":"1"})" << false << "http://localhost:9/new.bin"
                                                << "n=2" << R"({"X-Other":"1"})" << false;
    // The marker must come off before the link is stored and compared; left on, the stored link
    // would not be one the server knows.
    QTest::newRow("codec suffix split off") << "addDownload" << "http://127.0.0.1:9/new.bin|codec=avc1" << "" << ""
                                            << false << same << "c=1" << oldHeaders << false;
    QTest::newRow("same origin keeps an unreadable text") << "pasted" << same << "" << "" << true << same << ""
                                                          << oldHeaders << true;
    QTest::newRow("other host drops an unreadable text") << "pasted" << "http://localhost:9/new.bin" << "" << "" << true
                                                         << "http://localhost:9/new.bin" << "" << pseudo << false;
}

void IntakeTest::freshLinkCookiesFollowTheOrigin()
{
    QFETCH(QString, way);
    QFETCH(QString, link);
    QFETCH(QString, cookies);
    QFETCH(QString, headers);
    QFETCH(bool, unreadableCookies);
    QFETCH(QString, expectedUrl);
    QFETCH(QString, expectedCookies);
    QFETCH(QString, expectedHeaders);
    QFETCH(bool, fallbackKept);

    {
        DownloadTask task;
        task.id = 5;
        task.url = QStringLiteral("http://127.0.0.1:9/old.bin?sig=old");
        task.filename = QStringLiteral("old.bin");
        task.savePath = m_dir->path();
        task.status = DownloadTask::Paused;
        task.errorMessage = QStringLiteral("link expired");
        task.setCookies(QStringLiteral("c=1"));
        task.setHeadersJson(QString::fromUtf8(R"({"X-Token":"t","__dm_page_url":"https://page.example/p"})"));
        m_controller->database()->saveTask(&task);
    }
    DownloadEngine *engine = m_controller->engine();
    if (unreadableCookies) {
        // The engine takes over the loaded task. Its cookies are then cleared and the sealed text
        // set by hand, which is the state of a task whose cookie text could not be opened.
        QVERIFY(engine->adoptTask(m_controller->database()->loadTask(5)));
        engine->taskById(5)->cookies.clear();
        engine->taskById(5)->sealedCookiesFallback = QStringLiteral("sealed text of another key");
    }

    QSignalSpy waiting(m_controller.get(), &AppController::refreshWaitingTaskIdChanged);
    QSignalSpy notified(m_controller.get(), &AppController::notificationRequested);
    QSignalSpy dialogs(m_controller.get(), &AppController::showAddDialog);
    // A pasted link names its task in the call and needs no waiting state; the other two ways find
    // task 5 through it alone.
    if (way != QLatin1String("pasted")) {
        m_controller->setRefreshWaitingTaskId(5);
        m_controller->setRefreshWaitingTaskId(5); // no change, no signal
        QCOMPARE(waiting.count(), 1);
    }
    if (way == QLatin1String("intercept"))
        m_controller->onUrlIntercepted(link, QStringLiteral("ignored.bin"), 10, cookies, headers, QString());
    else if (way == QLatin1String("addDownload"))
        QCOMPARE(m_controller->addDownload(link, QStringLiteral("ignored.bin"), m_dir->path(), false, cookies, headers),
                 qlonglong(5));
    else
        m_controller->refreshTaskUrl(5, link);

    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(m_controller->refreshWaitingTaskId(), qlonglong(0));
    if (way != QLatin1String("pasted")) {
        // One signal for the start of the wait and one for its end, the second carrying 0.
        QCOMPARE(waiting.count(), 2);
        QCOMPARE(waiting.at(1).at(0).toLongLong(), qint64(0));
        QCOMPARE(notified.count(), 1);
        QCOMPARE(notified.at(0).at(0).toString(), QStringLiteral("Download URL Refreshed"));
        QCOMPARE(notified.at(0).at(1).toString(), QStringLiteral("The download has been resumed with the new URL."));
    } else {
        // Someone who pastes a link is looking at the program already, and nothing is announced.
        QCOMPARE(notified.count(), 0);
    }

    const DownloadTask *task = engine->taskById(5);
    QVERIFY(task);
    QCOMPARE(task->url, expectedUrl);
    QCOMPARE(task->originalUrl, expectedUrl);
    QCOMPARE(task->filename, QStringLiteral("old.bin"));
    QVERIFY(task->errorMessage.isEmpty());
    QCOMPARE(task->cookies, expectedCookies);
    QCOMPARE(task->headersJson, expectedHeaders);
    QCOMPARE(!task->sealedCookiesFallback.isEmpty(), fallbackKept);
    // Resumed, and saved with the new link before that.
    QVERIFY(task->status != DownloadTask::Paused);
    const auto row = tasktest::stored(m_controller.get(), 5);
    QCOMPARE(row->url, expectedUrl);
    if (!unreadableCookies)
        QCOMPARE(row->cookies, expectedCookies);
    QCOMPARE(row->headersJson, expectedHeaders);
    // The refreshed download is the single live task, so the new link did not also start one of
    // its own.
    QCOMPARE(m_controller->engine()->liveTasks().size(), 1);
}

void IntakeTest::waitForAVanishedTaskCarriesOn()
{
    QSignalSpy dialogs(m_controller.get(), &AppController::showAddDialog);
    // No task has this id. The wait must not swallow the next link: it is ended, and the link is
    // treated as a new download.
    m_controller->setRefreshWaitingTaskId(999);
    const qint64 id = m_controller->addDownload(QStringLiteral("https://files.example/later.zip"), QString(), QString(),
                                                false);
    QVERIFY(id >= 1 && id != 999);
    QCOMPARE(m_controller->refreshWaitingTaskId(), qlonglong(0));
    const auto row = tasktest::stored(m_controller.get(), id);
    QVERIFY(row);
    QCOMPARE(row->url, QStringLiteral("https://files.example/later.zip"));

    m_controller->setRefreshWaitingTaskId(998);
    m_controller->onUrlIntercepted(QStringLiteral("https://files.example/x.zip"), QString(), -1, QString(), QString(),
                                   QString());
    QCOMPARE(m_controller->refreshWaitingTaskId(), qlonglong(0));
    QCOMPARE(dialogs.count(), 1);
    // No name was passed, so it comes from the link, as for any new download.
    QCOMPARE(dialogs.at(0).at(1).toString(), QStringLiteral("x.zip"));
}

void IntakeTest::waitingOpensTheDownloadPage_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("opened"); // empty: nothing opened
    // Order of choice: the page entry, then the referer under either spelling, then the download's
    // own link. Both of the first two are present here and the page wins.
    QTest::newRow("page pseudo-header first") << "https://files.example/f.bin"
                                              << R"({"Referer":"https://ref.example/r","__dm_page_url":"https://page.example/p"})"
                                              << false << "https://page.example/p";
    QTest::newRow("referer") << "https://files.example/f.bin" << R"({"Referer":"https://ref.example/r"})" << false
                             << "https://ref.example/r";
    QTest::newRow("lower-case referer") << "https://files.example/f.bin" << R"({"referer":"http://ref.example/r"})"
                                        << false << "http://ref.example/r";
    QTest::newRow("the link, running task paused") << "https://files.example/f.bin" << "" << true
                                                   << "https://files.example/f.bin";
    // Text that is not JSON counts as no headers, and the link itself is opened.
    QTest::newRow("unreadable headers") << "https://files.example/f.bin" << "not json" << false
                                        << "https://files.example/f.bin";
    QTest::newRow("other scheme refused") << "ftp://files.example/f.bin" << "" << false << "";
    // A refused page does not fall back to the download link: nothing is opened. The raw string
    // has the delimiter x because its text contains a closing bracket followed by a quote, which
    // would end a plain one early.
    QTest::newRow("page with a script scheme refused") << "https://files.example/f.bin"
                                                       << R"x({"__dm_page_url":"javascript:alert(1)"})x" << false << "";
}

void IntakeTest::waitingOpensTheDownloadPage()
{
    QFETCH(QString, url);
    QFETCH(QString, headers);
    QFETCH(bool, running);
    QFETCH(QString, opened);
    // Collects the addresses that would go to the browser, so it must exist before the wait
    // starts.
    tasktest::UrlSink sink;
    {
        DownloadTask task;
        task.id = 8;
        task.url = url;
        task.filename = QStringLiteral("f.bin");
        task.savePath = m_dir->path();
        task.status = DownloadTask::Paused;
        task.setHeadersJson(headers);
        m_controller->database()->saveTask(&task);
    }
    if (running) {
        QVERIFY(m_controller->engine()->adoptTask(m_controller->database()->loadTask(8)));
        // Set by hand with no transfer behind it; what is tested is that starting the wait pauses
        // a running task and stores it as paused.
        m_controller->engine()->taskById(8)->status = DownloadTask::Downloading;
    }
    QSignalSpy waiting(m_controller.get(), &AppController::refreshWaitingTaskIdChanged);
    m_controller->startUrlRefreshWaiting(8);
    QCOMPARE(m_controller->refreshWaitingTaskId(), qlonglong(8));
    QCOMPARE(waiting.count(), 1);
    QCOMPARE(sink.urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    if (running)
        QCOMPARE(tasktest::stored(m_controller.get(), 8)->status, int(DownloadTask::Paused));

    // Unknown ids change nothing; cancelling ends the wait once.
    m_controller->startUrlRefreshWaiting(12345);
    QCOMPARE(m_controller->refreshWaitingTaskId(), qlonglong(8));
    m_controller->cancelUrlRefreshWaiting();
    m_controller->cancelUrlRefreshWaiting();
    QCOMPARE(m_controller->refreshWaitingTaskId(), qlonglong(0));
    // One signal for the start and one for the first cancel. The unknown id and the second cancel
    // changed nothing and gave none.
    QCOMPARE(waiting.count(), 2);
}

void IntakeTest::freshLinkNeverMixesWithTheOldPartial_data()
{
    QTest::addColumn<bool>("pasted");
    QTest::newRow("intercepted link") << false;
    QTest::newRow("pasted link") << true;
}

void IntakeTest::freshLinkNeverMixesWithTheOldPartial()
{
    QFETCH(bool, pasted);
    constexpr qint64 size = 4 * 1024 * 1024;
    TestHttpServer::Resource old;
    old.generatedSize = size;
    old.seed = 1;
    old.etag = "\"v1\"";
    // Slows the old file down so that it is still incomplete when the test interrupts it. The
    // fresh file has no limit.
    old.rateLimit = 128 * 1024;
    m_server.setResource(QByteArrayLiteral("/movie-v1.bin"), old);
    TestHttpServer::Resource fresh;
    fresh.generatedSize = size; // the same size: only the validator tells the files apart
    fresh.seed = 2;
    fresh.etag = "\"v2\"";
    m_server.setResource(QByteArrayLiteral("/movie-v2.bin"), fresh);

    tasktest::UrlSink sink;
    DownloadEngine *engine = m_controller->engine();
    QSignalSpy finished(engine, &DownloadEngine::taskFinished);
    const qint64 id = m_controller->addDownload(m_server.url(QByteArrayLiteral("/movie-v1.bin")).toString(),
                                                QStringLiteral("movie.bin"), m_dir->path());
    QVERIFY(id >= 1);
    // The task is looked up twice in one condition because it may be gone between two polls. 256
    // KiB is enough for a partial that a resume would want to carry on from, and far from the 4
    // MiB of the whole file.
    QTRY_VERIFY_WITH_TIMEOUT(engine->taskById(id) && engine->taskById(id)->downloadedBytes >= 256 * 1024, testutil::kEventTimeoutMs);

    // The link expired: the task waits for a fresh one, paused with its partial kept.
    m_controller->startUrlRefreshWaiting(id);
    QCOMPARE(sink.urls.size(), 1);
    // Waits until the engine has let the task go, so its partial and its row are in their final
    // state before they are checked.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), testutil::kEventTimeoutMs);
    const QString target = QDir(m_dir->path()).filePath(QStringLiteral("movie.bin"));
    QVERIFY(QFileInfo::exists(target + QStringLiteral(".part")));
    QVERIFY(tasktest::stored(m_controller.get(), id)->downloadedBytes >= 256 * 1024);

    const QString freshLink = m_server.url(QByteArrayLiteral("/movie-v2.bin")).toString();
    if (pasted) {
        // Ends the wait first, so the pasted link goes its own way through refreshTaskUrl(); the
        // intercepted link below finds the task through the wait.
        m_controller->cancelUrlRefreshWaiting();
        m_controller->refreshTaskUrl(id, freshLink);
    } else {
        m_controller->onUrlIntercepted(freshLink, QString(), -1, QString(), QString(), QString());
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(finished.at(0).at(0).toLongLong(), id);
    QCOMPARE(finished.at(0).at(1).toBool(), true);

    const auto row = tasktest::stored(m_controller.get(), id);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QCOMPARE(row->url, freshLink);
    QCOMPARE(row->fullPath(), target);
    // The hash is that of the second file from its first byte to its last. Both files have the
    // same size, so a result made of the old beginning and the new rest would have the right
    // length and be caught by this comparison alone.
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 2));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
}

// Runs the tests with a QCoreApplication, so they need no display; the event loop it provides is
// what the waits and queued signals rely on.
QTEST_GUILESS_MAIN(IntakeTest)
#include "tst_intake.moc"
