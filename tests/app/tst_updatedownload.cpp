// The update download and install of a headless controller: an archive announced by a signed
// manifest and served on loopback, paused and resumed with a Range request, refused on a wrong
// digest, cancelled; then installed into a marked root in a temporary prefix by the real
// scripts, and the installs that must not happen.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "installroots.h"
#include "singleinstance.h"
#include "testhttpserver.h"
#include "testutil.h"
#include "updatescripts.h"
#include "updatetestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// 4194304 bytes. 40 % of that is 1677721.6, which the integer division cuts to 1677721, just under
// 40 %. The added byte makes kStallAt 1677722, so that a percentage rounded down reads 40 and not
// 39.
constexpr qint64 kArchiveSize = 4 * 1024 * 1024;
// The server generates the archive from size and seed, and testutil::generatedSha256() gives the
// digest for the same pair, so no archive file has to be kept.
constexpr quint64 kSeed = 9;
// Where the first answer stalls: 40 % of the archive.
constexpr qint64 kStallAt = kArchiveSize * 2 / 5 + 1;

// The rows also use this text to choose which warning to expect, so it has to match the
// controller's message exactly.
const QString kIntegrityText = QStringLiteral("Integrity verification failed (SHA256 mismatch).");

// One call of the process launcher. The tests record it in place of starting the program, then
// check it or run it themselves.
struct Launch
{
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};

} // namespace

// Each test starts with a fresh controller, a fresh install root and a newly served archive. The
// usual path is announce(), which gives the controller the signed digest, then a download, then
// installAndRestart(), whose launch ends in m_launches and not in a running process.
class UpdateDownloadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloadVerifiesAndWaitsForRestart();
    void pauseNearFortyPercentResumesWithRange();
    void serverIgnoringTheRangeFailsTheDigest();
    void failures_data();
    void failures();
    void cancelWhilePausedOrRunning_data();
    void cancelWhilePausedOrRunning();
    void cancelAfterVerifyForgetsTheArchive();
    void newDownloadReplacesARunningOne();
    void installReplacesTheRootAndRestarts();
    void installRefusals_data();
    void installRefusals();

private:
    // Serves the archive `content` (or the generated one) behind a manifest signed with
    // `digest` and runs a non-silent check.
    void announce(const QString &digest);
    // Downloads the announced archive; the arguments of updateDownloadFinished.
    QList<QVariant> download();
    // Returns once the last reported percentage is at least `percent`. m_progress is not emptied
    // in between, so after a resume the old values would satisfy it at once.
    void waitForProgress(int percent);

    TestHttpServer m_server;
    // Made anew for each test, because the tests remove the marker, change the owner or replace
    // the whole root.
    std::unique_ptr<QTemporaryDir> m_prefix;
    QString m_root;
    // Handed to every root that is made. The installed program leaves its line here when it
    // starts, which is how the install test sees the restart.
    QString m_record;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QSignalSpy> m_finished;
    QList<int> m_progress;
    // What the controller asked to start, in order. An empty list proves that nothing would have
    // been launched.
    QList<Launch> m_launches;
    // The answer of the replaced launcher; false plays a run script that does not start.
    bool m_launchResult = true;
};

void UpdateDownloadTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
}

void UpdateDownloadTest::init()
{
    // Comes before makeController(), because a start reads the settings and the archive path and
    // would pick up what the previous test left.
    apptest::clearState();
    m_prefix = std::make_unique<QTemporaryDir>();
    QVERIFY(m_prefix->isValid());
    m_root = m_prefix->filePath(QStringLiteral("Tovaro"));
    m_record = m_prefix->filePath(QStringLiteral("record"));
    QVERIFY(installroots::makeRoot(m_root, "old", m_record));

    // A new Resource, so that stalls, error codes and broken transfers set by an earlier test do
    // not carry over.
    TestHttpServer::Resource archive;
    archive.generatedSize = kArchiveSize;
    archive.seed = kSeed;
    m_server.setResource("/Tovaro.zip", archive);
    m_server.resetCounters();

    m_controller = apptest::makeController();
    m_controller->setUpdateVerificationKey(updatetest::sharedUpdateKey());
    // The updater takes the parent of this folder as the install root, here m_root.
    m_controller->setExecutableFolder(m_root + QStringLiteral("/bin"));
    m_launches.clear();
    m_launchResult = true;
    // From here on installAndRestart() starts no process; the result returned here decides whether
    // the controller takes the launch as successful.
    m_controller->setProcessLauncher(
        [this](const QString &program, const QStringList &arguments, const QProcessEnvironment &environment) {
            m_launches.append(Launch{program, arguments, environment});
            return m_launchResult;
        });
    m_finished = std::make_unique<QSignalSpy>(m_controller.get(), &AppController::updateDownloadFinished);
    m_progress.clear();
    // Each test has its own controller, and the connection ends with it, so values of an earlier
    // test cannot arrive here.
    connect(m_controller.get(), &AppController::updateDownloadProgress, this, [this](int percent) { m_progress.append(percent); });
}

void UpdateDownloadTest::cleanup()
{
    m_finished.reset();
    m_controller.reset();
    // Last, because it deletes the folder that the controller was using as its install root.
    m_prefix.reset();
}

// The digest can be any text, also a wrong one: the manifest is signed over it and the check
// succeeds. The download is where a wrong digest shows.
void UpdateDownloadTest::announce(const QString &digest)
{
    updatetest::Manifest manifest;
    manifest.url = m_server.url("/Tovaro.zip").toString();
    manifest.sha256 = digest;
    updatetest::serveUpdate(m_server, updatetest::signedManifest(manifest));
    // A spy on the check, not to be mixed up with m_finished, which watches the download.
    QSignalSpy finished(m_controller.get(), &AppController::updateCheckFinished);
    m_controller->checkForUpdates(false);
    QVERIFY(finished.wait(testutil::kEventTimeoutMs));
    QCOMPARE(finished.first().at(0).toBool(), true);
}

QList<QVariant> UpdateDownloadTest::download()
{
    // Drops earlier results, so that first() below belongs to this download.
    m_finished->clear();
    m_controller->downloadAndInstallUpdate(m_server.url("/Tovaro.zip").toString());
    // A refused download reports before the call returns, and waiting for a second signal would
    // then run into the timeout. On a timeout the list is empty, and value(0).toBool() of the
    // callers gives false.
    if (m_finished->isEmpty() && !m_finished->wait(testutil::kEventTimeoutMs))
        return {};
    return m_finished->first();
}

void UpdateDownloadTest::waitForProgress(int percent)
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_progress.isEmpty() && m_progress.last() >= percent, testutil::kEventTimeoutMs);
}

void UpdateDownloadTest::downloadVerifiesAndWaitsForRestart()
{
    const QString digest = QString::fromLatin1(testutil::generatedSha256(kArchiveSize, kSeed));
    // The manifest carries the digest in upper case and the file still verifies; the settings
    // checked below hold it in lower case.
    announce(digest.toUpper());
    QSignalSpy restart(m_controller.get(), &AppController::isUpdateRestartPendingChanged);
    const QList<QVariant> result = download();
    QCOMPARE(result, (QList<QVariant>{true, QString()}));

    QVERIFY(!m_progress.isEmpty());
    QCOMPARE(m_progress.last(), 100);
    // The percentages never go back. Equal neighbours are allowed.
    QVERIFY(std::is_sorted(m_progress.cbegin(), m_progress.cend()));
    const QString archive = tovaro::updateArchivePath();
    QCOMPARE(testutil::fileSha256(archive), digest.toLatin1());
    QCOMPARE(m_controller->verifiedUpdateArchive(), archive);
    QVERIFY(m_controller->isUpdateRestartPending());
    QCOMPARE(restart.count(), 1);
    QVERIFY(QSettings().value(QStringLiteral("update/restartPending")).toBool());
    QCOMPARE(QSettings().value(QStringLiteral("update/archiveSha256")).toString(), digest);
    const TestHttpServer::RequestRecord request = m_server.requests("/Tovaro.zip").first();
    QCOMPARE(request.header("User-Agent"), QByteArray("Tovaro (TVQ)"));
    // A first download asks for the whole file.
    QVERIFY(!request.hasHeader("Range"));

    // The archive in the private folder is the user's alone.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(archive).constData(), &info), 0);
    // The mask picks the bits of group and others: mode 0600 leaves 0, while 0644 would leave 044
    // and fail.
    QCOMPARE(info.st_mode & 077, mode_t(0));

    // A later start keeps the verified archive for the restart.
    m_controller.reset();
    // No check has run in this controller, so the digest in the settings is what marks the archive
    // as verified.
    m_controller = apptest::makeController();
    QCOMPARE(m_controller->verifiedUpdateArchive(), archive);
    QVERIFY(m_controller->isUpdateRestartPending());
}

void UpdateDownloadTest::pauseNearFortyPercentResumesWithRange()
{
    m_server.updateResource("/Tovaro.zip", [](TestHttpServer::Resource &r) {
        // The server holds the answer after 1677722 bytes, so the download cannot finish before
        // the test pauses it.
        r.stallAfterBytes = kStallAt;
        r.stallMs = -1;
    });
    announce(QString::fromLatin1(testutil::generatedSha256(kArchiveSize, kSeed)));
    QSignalSpy paused(m_controller.get(), &AppController::updatePausedChanged);
    m_controller->downloadAndInstallUpdate(m_server.url("/Tovaro.zip").toString());
    waitForProgress(40);
    // Exactly 40, since no further byte arrives while the server stalls.
    QCOMPARE(m_progress.last(), 40);

    // Changes from the start of the download are not counted; from here on the two pause calls
    // must give one signal.
    paused.clear();
    m_controller->pauseUpdateDownload();
    m_controller->pauseUpdateDownload();
    QVERIFY(m_controller->updatePaused());
    QCOMPARE(paused.count(), 1);
    // All bytes received so far must be in the file when the pause returns, because the resume
    // continues from this size.
    QCOMPARE(QFileInfo(tovaro::updateArchivePath()).size(), kStallAt);
    // Marks where the percentages after the resume begin.
    const qsizetype before = m_progress.size();

    m_controller->resumeUpdateDownload();
    QVERIFY(!m_controller->updatePaused());
    QVERIFY(m_finished->wait(testutil::kEventTimeoutMs));
    QCOMPARE(m_finished->first(), (QList<QVariant>{true, QString()}));

    const QList<TestHttpServer::RequestRecord> requests = m_server.requests("/Tovaro.zip");
    QCOMPARE(requests.size(), 2);
    // Byte positions count from 0, so with 1677722 bytes on disk the next one wanted is 1677722:
    // "bytes=1677722-".
    QCOMPARE(requests.at(1).header("Range"), "bytes=" + QByteArray::number(kStallAt) + '-');
    // The percentage continues against the first total.
    const QList<int> after = m_progress.mid(before);
    QVERIFY(!after.isEmpty());
    // The second answer carries just the remaining 2516582 bytes. Measured against that length the
    // percentage would start near 0 again.
    QVERIFY2(*std::min_element(after.cbegin(), after.cend()) >= 40, "progress went back after the resume");
    QCOMPARE(after.last(), 100);
    // Both parts must join without a gap or an overlap; the digest over the whole file shows it.
    QCOMPARE(testutil::fileSha256(tovaro::updateArchivePath()), testutil::generatedSha256(kArchiveSize, kSeed));
}

void UpdateDownloadTest::serverIgnoringTheRangeFailsTheDigest()
{
    m_server.updateResource("/Tovaro.zip", [](TestHttpServer::Resource &r) {
        r.stallAfterBytes = kStallAt;
        // The server answers the resumed request with the whole file from byte 0. That does not
        // continue the part on disk, and the digest check is what notices it.
        r.honourRanges = false;
    });
    announce(QString::fromLatin1(testutil::generatedSha256(kArchiveSize, kSeed)));
    m_controller->downloadAndInstallUpdate(m_server.url("/Tovaro.zip").toString());
    waitForProgress(40);
    m_controller->pauseUpdateDownload();
    // Set before the resume, since the message must be expected before it is logged. A warning
    // that does not come fails the test too.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Updater\\] SHA256 mismatch! Expected: \"[0-9a-f]{64}\" Got: \"[0-9a-f]{64}\"$")));
    m_controller->resumeUpdateDownload();
    QVERIFY(m_finished->wait(testutil::kEventTimeoutMs));
    QCOMPARE(m_finished->first(), (QList<QVariant>{false, kIntegrityText}));
    // A file that fails the digest is deleted, so no later install can pick it up.
    QVERIFY(!QFileInfo::exists(tovaro::updateArchivePath()));
    QVERIFY(!m_controller->isUpdateRestartPending());
}

void UpdateDownloadTest::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("text");
    // How often the archive is requested. 0 stands for a refusal before anything is sent.
    QTest::addColumn<int>("requests");
    QTest::newRow("wrong digest") << QStringLiteral("wrong digest") << kIntegrityText << 1;
    // Without a check the controller has no digest to compare with. The archive is still fetched,
    // but it must end as a mismatch and not as a success.
    QTest::newRow("no digest in this run") << QStringLiteral("no check") << kIntegrityText << 1;
    QTest::newRow("not found") << QStringLiteral("404") << QStringLiteral("Download failed. Please try again.") << 1;
    QTest::newRow("broken transfer") << QStringLiteral("close") << QStringLiteral("Download failed. Please try again.") << 1;
    QTest::newRow("empty link") << QStringLiteral("empty") << QStringLiteral("No download link.") << 0;
    QTest::newRow("not an install root") << QStringLiteral("no root") << QStringLiteral("Couldn't prepare the update.") << 0;
}

void UpdateDownloadTest::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, text);
    QFETCH(int, requests);
    const QString digest = QString::fromLatin1(testutil::generatedSha256(kArchiveSize, kSeed));
    // The check runs before the faults below are set up, so it succeeds and it is the download
    // that meets them.
    if (setup != QLatin1String("no check"))
        announce(setup == QLatin1String("wrong digest") ? QString(64, QLatin1Char('0')) : digest);
    if (setup == QLatin1String("404"))
        m_server.updateResource("/Tovaro.zip", [](TestHttpServer::Resource &r) { r.fixedStatus = 404; });
    if (setup == QLatin1String("close"))
        m_server.updateResource("/Tovaro.zip", [](TestHttpServer::Resource &r) {
            // The transfer has to break on a repeated request as well: the network layer may retry
            // by itself, and a retry that got through would turn the failure into a success.
            r.closeAfterBytes = kStallAt;
            r.closeTimes = -1;
        });
    if (setup == QLatin1String("no root"))
        QVERIFY(QFile::remove(m_root + QStringLiteral("/.tovaro-root")));
    // Expected before the download starts; both rows with this text must log the mismatch.
    if (text == kIntegrityText)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Updater\\] SHA256 mismatch!")));
    if (setup == QLatin1String("no root"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Updater\\] This installation cannot be updated")));

    m_finished->clear();
    m_controller->downloadAndInstallUpdate(setup == QLatin1String("empty") ? QString() : m_server.url("/Tovaro.zip").toString());
    // The event loop has not run since the call, so a count of 1 shows that the refusal was
    // reported from inside it.
    if (requests == 0)
        QCOMPARE(m_finished->count(), 1); // at once
    else
        QVERIFY(m_finished->wait(testutil::kEventTimeoutMs));
    QCOMPARE(m_finished->first(), (QList<QVariant>{false, text}));
    // (The network layer may send a broken request once more by itself.)
    if (setup == QLatin1String("close"))
        QVERIFY(m_server.requestCount("/Tovaro.zip") >= requests);
    else
        QCOMPARE(m_server.requestCount("/Tovaro.zip"), requests);
    // Whatever the reason of the failure, no file, no verified archive and no waiting restart may
    // remain.
    QVERIFY(!QFileInfo::exists(tovaro::updateArchivePath()));
    QVERIFY(m_controller->verifiedUpdateArchive().isEmpty());
    QVERIFY(!m_controller->isUpdateRestartPending());
}

// Pausing first matters because a paused download has no request in progress, so cancelling and
// quitting have to work from both states.
void UpdateDownloadTest::cancelWhilePausedOrRunning_data()
{
    QTest::addColumn<bool>("pauseFirst");
    QTest::addColumn<bool>("quit"); // the program quits instead
    QTest::newRow("paused") << true << false;
    QTest::newRow("running") << false << false;
    QTest::newRow("quit while paused") << true << true;
    QTest::newRow("quit while running") << false << true;
}

void UpdateDownloadTest::cancelWhilePausedOrRunning()
{
    QFETCH(bool, pauseFirst);
    QFETCH(bool, quit);
    m_server.updateResource("/Tovaro.zip", [](TestHttpServer::Resource &r) { r.stallAfterBytes = kStallAt; });
    announce(QString::fromLatin1(testutil::generatedSha256(kArchiveSize, kSeed)));
    m_controller->downloadAndInstallUpdate(m_server.url("/Tovaro.zip").toString());
    waitForProgress(40);
    if (pauseFirst)
        m_controller->pauseUpdateDownload();
    const QString archive = tovaro::updateArchivePath();
    // The partial file must exist here, or its absence after the cancel or the quit would prove
    // nothing.
    QVERIFY(QFileInfo::exists(archive));

    if (quit) {
        // A quit leaves no partial archive, and one a killed run left is removed at the next
        // start when no verified archive is recorded.
        m_finished.reset();
        // Destroying the controller stands for the quit and must remove the partial archive
        // itself.
        m_controller.reset();
        QVERIFY(!QFileInfo::exists(archive));
        m_server.releaseStalls();
        // Plays a run that was killed and could not tidy up: a partial file with no digest in the
        // settings. The next controller must delete it while it starts.
        QVERIFY(testutil::writeFile(archive, QByteArray(kStallAt, 'z')));
        m_controller = apptest::makeController();
        QVERIFY(!QFileInfo::exists(archive));
        QVERIFY(!m_controller->isUpdateRestartPending());
        return;
    }

    m_controller->cancelUpdateDownload();
    // Reported from inside the cancel call, since the event loop has not run in between.
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_finished->first(), (QList<QVariant>{false, QStringLiteral("cancelled")}));
    QVERIFY(!m_controller->updatePaused());
    QVERIFY(!QFileInfo::exists(tovaro::updateArchivePath()));
    QVERIFY(m_controller->verifiedUpdateArchive().isEmpty());
    // Nothing of the aborted request reports later; a second cancel reports nothing either.
    m_server.releaseStalls();
    m_controller->cancelUpdateDownload();
    // Runs the event loop for a moment, so that a late signal of the aborted request would be
    // counted below.
    QTest::qWait(300);
    QCOMPARE(m_finished->count(), 1);
    QVERIFY(!QFileInfo::exists(tovaro::updateArchivePath()));
}

void UpdateDownloadTest::cancelAfterVerifyForgetsTheArchive()
{
    announce(QString::fromLatin1(testutil::generatedSha256(kArchiveSize, kSeed)));
    QCOMPARE(download().value(0).toBool(), true);
    m_finished->clear();
    m_controller->cancelUpdateDownload();
    // No download was running any more, so there is nothing to report as cancelled. The cancel
    // still removes the file, the digest and the restart flag.
    QVERIFY(m_finished->isEmpty());
    QVERIFY(!QFileInfo::exists(tovaro::updateArchivePath()));
    QVERIFY(m_controller->verifiedUpdateArchive().isEmpty());
    QVERIFY(!m_controller->isUpdateRestartPending());
    QVERIFY(!QSettings().contains(QStringLiteral("update/archiveSha256")));
    QVERIFY(!QSettings().value(QStringLiteral("update/restartPending")).toBool());

    // With the archive forgotten the install must end with a message and without a launch.
    m_controller->installAndRestart();
    QCOMPARE(m_finished->last(), (QList<QVariant>{false, QStringLiteral("No update file found.")}));
    QVERIFY(m_launches.isEmpty());
}

void UpdateDownloadTest::newDownloadReplacesARunningOne()
{
    m_server.updateResource("/Tovaro.zip", [](TestHttpServer::Resource &r) { r.stallAfterBytes = kStallAt; });
    announce(QString::fromLatin1(testutil::generatedSha256(kArchiveSize, kSeed)));
    m_controller->downloadAndInstallUpdate(m_server.url("/Tovaro.zip").toString());
    waitForProgress(40);
    // The second call ends the first download by itself and reports it as cancelled before
    // returning, which is why the count is 1 without waiting.
    m_controller->downloadAndInstallUpdate(m_server.url("/Tovaro.zip").toString());
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_finished->first(), (QList<QVariant>{false, QStringLiteral("cancelled")}));
    QVERIFY(m_finished->wait(testutil::kEventTimeoutMs));
    QCOMPARE(m_finished->at(1), (QList<QVariant>{true, QString()}));
    const QList<TestHttpServer::RequestRecord> requests = m_server.requests("/Tovaro.zip");
    QCOMPARE(requests.size(), 2);
    // The new download starts from the beginning and does not continue the partial file of the one
    // it replaced.
    QVERIFY(!requests.at(1).hasHeader("Range"));
    QCOMPARE(testutil::fileSha256(tovaro::updateArchivePath()), testutil::generatedSha256(kArchiveSize, kSeed));
}

void UpdateDownloadTest::installReplacesTheRootAndRestarts()
{
    // A release: a new root zipped as make-install-root.sh's folder would be.
    const QString staging = m_prefix->filePath(QStringLiteral("staging"));
    // The new root gets the same record file as the old one but the label "new", so the record
    // tells which of the two programs was started.
    QVERIFY(installroots::makeRoot(staging + QStringLiteral("/Tovaro"), "new", m_record));
    const QString zip = m_prefix->filePath(QStringLiteral("release.zip"));
    QVERIFY(installroots::zipEntries(staging, {QStringLiteral("Tovaro")}, zip));
    const QByteArray archive = testutil::readFile(zip);
    // Replaces the generated archive, so the digest has to be taken from these bytes and not from
    // size and seed.
    m_server.setContent("/Tovaro.zip", archive);
    const QString digest = updatetest::hexSha256(archive);
    announce(digest);
    QCOMPARE(download().value(0).toBool(), true);

    // This process was itself restarted: the variable must not reach the new program.
    qputenv(tovaro::RestartPidVariable, "4242");
    m_finished->clear();
    m_controller->installAndRestart();
    // The second call must do nothing while the first launch is under way: one launch and no
    // message.
    m_controller->installAndRestart();
    qunsetenv(tovaro::RestartPidVariable);
    QVERIFY(m_finished->isEmpty());
    QCOMPARE(m_launches.size(), 1);

    const Launch launch = m_launches.first();
    const QDir privateFolder(tovaro::privateFolder());
    const QString swap = privateFolder.filePath(QLatin1String(services::UpdateSwapScriptName));
    const QString run = privateFolder.filePath(QLatin1String(services::UpdateRunScriptName));
    QCOMPARE(launch.program, QStringLiteral("/bin/bash"));
    // The order the run script relies on: its own path for bash, the process to wait for, the
    // root, the archive, the digest and the swap script. The root is given as a canonical path, so
    // a temporary folder reached through a symbolic link still compares equal.
    QCOMPARE(launch.arguments, (QStringList{run, QString::number(QCoreApplication::applicationPid()), QFileInfo(m_root).canonicalFilePath(),
                                            tovaro::updateArchivePath(), digest, swap}));
    QVERIFY(!launch.environment.contains(QLatin1String(tovaro::RestartPidVariable)));
    // The scripts on disk must equal the built-in ones byte for byte.
    QCOMPARE(testutil::readFile(swap), services::updateSwapScript().toUtf8());
    QCOMPARE(testutil::readFile(run), services::updateRunScript().toUtf8());
    for (const QString &script : {swap, run}) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(script).constData(), &info), 0);
        // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly
        // 0700: the owner may run the script, nobody else may even read it.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }

    // The run script, told to wait for a sleeping child instead of this process.
    QProcess sleeper;
    // This test process cannot exit in the middle of the test, so a child takes the part of the
    // program that is being replaced.
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(sleeper.waitForStarted());
    QStringList arguments = launch.arguments;
    // Index 1 holds the process id; index 0 is the path of the run script.
    arguments[1] = QString::number(sleeper.processId());
    QProcess runner;
    runner.setProcessEnvironment(launch.environment);
    runner.start(launch.program, arguments);
    QVERIFY(runner.waitForStarted());
    sleeper.kill();
    // Also collects the killed child. Until then its process id would stay in use as a zombie, and
    // the script could go on waiting for it.
    QVERIFY(sleeper.waitForFinished());
    QVERIFY(runner.waitForFinished(120000));
    // The new program may write its line after the script has ended, so the record is polled.
    QTRY_COMPARE_WITH_TIMEOUT(testutil::readFile(m_record), QByteArray("new unset\n"), testutil::kEventTimeoutMs);
    QCOMPARE(testutil::readFile(m_root + QStringLiteral("/share/tovaro/label")), QByteArray("new"));
    // No backup or working folder may remain next to the root, hidden ones included. QDir sorts
    // names without regard to case, so "staging" comes before "Tovaro".
    QCOMPARE(QDir(m_prefix->path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("staging"), QStringLiteral("Tovaro")}));
    // After a successful install the archive and both scripts are gone from the private folder.
    QVERIFY(!QFileInfo::exists(tovaro::updateArchivePath()));
    QVERIFY(!QFileInfo::exists(swap));
    QVERIFY(!QFileInfo::exists(run));
}

void UpdateDownloadTest::installRefusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("text");
    // Whether the file stays for another try. It goes when its content no longer matches the
    // digest, and stays when the root or the launch is the problem.
    QTest::addColumn<bool>("archiveKept");
    const QString prepare = QStringLiteral("Couldn't prepare the update.");
    QTest::newRow("no marker") << QStringLiteral("no marker") << prepare << true;
    // The setup is the folder of the program and the row name is the root that follows from it:
    // "/usr/bin" gives "/usr", and "/tmp" in the next row gives "/".
    QTest::newRow("/usr") << QStringLiteral("/usr/bin") << prepare << true;
    QTest::newRow("/") << QStringLiteral("/tmp") << prepare << true;
    // Giving a folder to another owner needs root rights, so the row exists just for such runs.
    if (::geteuid() == 0)
        QTest::newRow("owner uid 65534") << QStringLiteral("owner") << prepare << true;
    QTest::newRow("archive changed after verification") << QStringLiteral("changed") << kIntegrityText << false;
    QTest::newRow("archive gone") << QStringLiteral("gone") << QStringLiteral("No update file found.") << false;
    QTest::newRow("run script does not start") << QStringLiteral("launch fails") << QStringLiteral("Couldn't start the update.")
                                                << true;
    // (The start removes it: no verified archive is recorded.)
    QTest::newRow("unverified file at the archive path") << QStringLiteral("unverified")
                                                          << QStringLiteral("No update file found.") << false;
}

void UpdateDownloadTest::installRefusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, text);
    QFETCH(bool, archiveKept);
    const QString archive = tovaro::updateArchivePath();
    if (setup == QLatin1String("unverified")) {
        // A file at the archive's path and a restart flag without a digest: never installed.
        m_controller.reset();
        QVERIFY(tovaro::preparePrivateFolder());
        QVERIFY(testutil::writeFile(archive, "PK"));
        // The flag alone must not be enough: no digest is stored next to it.
        QSettings().setValue(QStringLiteral("update/restartPending"), true);
        m_controller = apptest::makeController();
        m_controller->setExecutableFolder(m_root + QStringLiteral("/bin"));
        m_controller->setProcessLauncher([this](const QString &, const QStringList &, const QProcessEnvironment &) {
            m_launches.append(Launch{});
            return true;
        });
        // The spy from init() watched the controller that was destroyed above, so a new one is
        // needed.
        m_finished = std::make_unique<QSignalSpy>(m_controller.get(), &AppController::updateDownloadFinished);
    } else {
        announce(QString::fromLatin1(testutil::generatedSha256(kArchiveSize, kSeed)));
        QCOMPARE(download().value(0).toBool(), true);
        m_finished->clear();
    }

    // The root and the archive are changed after a successful download, so each refusal has to
    // come from a check made again at install time.
    if (setup == QLatin1String("no marker"))
        QVERIFY(QFile::remove(m_root + QStringLiteral("/.tovaro-root")));
    else if (setup.startsWith(QLatin1Char('/')))
        m_controller->setExecutableFolder(setup);
    else if (setup == QLatin1String("owner"))
        QCOMPARE(::chown(QFile::encodeName(m_root).constData(), 65534, 65534), 0);
    else if (setup == QLatin1String("changed"))
        QVERIFY(testutil::writeFile(archive, testutil::generatedBytes(0, 1000, kSeed)));
    else if (setup == QLatin1String("gone"))
        QVERIFY(QFile::remove(archive));
    else if (setup == QLatin1String("launch fails"))
        m_launchResult = false;
    if (text == QLatin1String("Couldn't prepare the update."))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Updater\\] This installation cannot be updated")));
    if (text == kIntegrityText)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Updater\\] The update archive changed")));

    m_controller->installAndRestart();
    // The event loop is not run here, so each refusal is reported before installAndRestart()
    // returns.
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_finished->first(), (QList<QVariant>{false, text}));
    QCOMPARE(QFileInfo::exists(archive), archiveKept);
    // The failed launch is recorded once, since the launcher was called before it answered false.
    // All other rows must be refused before that.
    QCOMPARE(m_launches.size(), setup == QLatin1String("launch fails") ? 1 : 0);
    // Nothing of the install root changed, and no script is left behind.
    QCOMPARE(testutil::readFile(m_root + QStringLiteral("/share/tovaro/label")), QByteArray("old"));
    // Holds for the failed launch too, where the script had to be written before it could be
    // started.
    QVERIFY(!QFileInfo::exists(QDir(tovaro::privateFolder()).filePath(QLatin1String(services::UpdateRunScriptName))));
    // A refusal also takes back the waiting restart, even where the archive is kept. The two rows
    // left out are not held to this.
    if (setup != QLatin1String("launch fails") && setup != QLatin1String("unverified")) {
        QVERIFY(!m_controller->isUpdateRestartPending());
        QVERIFY(!QSettings().value(QStringLiteral("update/restartPending")).toBool());
    }
}

// The controller runs without a display here as well, under a QCoreApplication.
QTEST_GUILESS_MAIN(UpdateDownloadTest)
#include "tst_updatedownload.moc"
