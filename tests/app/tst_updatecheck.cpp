// The update check of a headless controller against manifests served on loopback and signed
// with a key made at test time: what is announced, what fails, what silent checks say, and
// the pending-update record kept across starts.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "installroots.h"
#include "testhttpserver.h"
#include "testkeys.h"
#include "testutil.h"
#include "updatetestutil.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using updatetest::Manifest;

namespace {

// No test here downloads an archive, so the digest only needs the right form: 64 hex digits in
// lower case, which the "digest with spaces" row turns into upper case.
const QString kSha = QString(64, QLatin1Char('c'));

// Build and version stay at the defaults of Manifest. The rows below depend on them: "1.3.5" is
// the expected label, and 2026110501 must be the signed build for "build as text" to verify.
QJsonObject goodManifest()
{
    Manifest manifest;
    manifest.url = QStringLiteral("https://downloads.example/Tovaro-1.3.5.zip");
    manifest.sha256 = kSha;
    return updatetest::signedManifest(manifest);
}

// What one check ended with.
enum class End { Available, UpToDate, NoArchive, Failed };

} // namespace

// QTest data columns travel as QVariant, so End must be a metatype. The macro has to stand at
// global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(End)

class UpdateCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test function and again before each data row, so no row sees the controller
    // or the settings of another.
    void init();
    void cleanup();

    void manifests_data();
    void manifests();
    void assets_data();
    void assets();
    void requestsAndAddresses();
    void pendingRecordAtStart_data();
    void pendingRecordAtStart();
    void deferAndClear();
    void installThatCannotBeReplacedIsOfferedNothing();

private:
    // Runs one check and waits for the `replies` network replies it makes; the signals are in the
    // spies.
    void check(bool silent, int replies);

    // Shared by all tests. init() resets its counters but not its resources, so a test serves what
    // it needs itself.
    TestHttpServer m_server;
    // An install root the updater may replace: the program runs from its "bin" folder.
    QTemporaryDir m_prefix;
    QString m_root;
    // Declared before the spies, so the spies are destroyed first; cleanup() keeps the same order.
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QSignalSpy> m_available;
    // Its first argument tells whether a newer release exists. A silent check does not emit it.
    std::unique_ptr<QSignalSpy> m_finished;
    std::unique_ptr<QSignalSpy> m_failed;
};

void UpdateCheckTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    QVERIFY(m_prefix.isValid());
    // makeRoot() builds a marked root here once. The tests of this class only read it, so it is
    // not rebuilt for each row.
    m_root = m_prefix.filePath(QStringLiteral("Tovaro"));
    QVERIFY(installroots::makeRoot(m_root, "old", m_prefix.filePath(QStringLiteral("record"))));
}

void UpdateCheckTest::init()
{
    // Must come before makeController(): a controller reads the pending record from the settings
    // while it is constructed, as pendingRecordAtStart() shows.
    apptest::clearState();
    m_server.resetCounters();
    m_controller = apptest::makeController();
    // The key that signedManifest() signs with by default. A manifest signed with another key is
    // refused, see the "another key" row.
    m_controller->setUpdateVerificationKey(updatetest::sharedUpdateKey());
    // Without a replaceable root the controller announces nothing, and every row that expects
    // End::Available would fail.
    m_controller->setExecutableFolder(m_root + QStringLiteral("/bin"));
    m_available = std::make_unique<QSignalSpy>(m_controller.get(), &AppController::updateAvailable);
    m_finished = std::make_unique<QSignalSpy>(m_controller.get(), &AppController::updateCheckFinished);
    m_failed = std::make_unique<QSignalSpy>(m_controller.get(), &AppController::updateCheckFailed);
}

void UpdateCheckTest::cleanup()
{
    m_available.reset();
    m_finished.reset();
    m_failed.reset();
    m_controller.reset();
}

// Starts the check, then counts finished replies of the controller's own network manager. Replies
// finish from the event loop, so a spy made after the call still sees them. A failing QCOMPARE in
// here marks the test as failed but returns only from this helper.
void UpdateCheckTest::check(bool silent, int replies)
{
    m_controller->checkForUpdates(silent);
    auto *network = m_controller->findChild<QNetworkAccessManager *>();
    if (replies == 0 || !network)
        return;
    // The manager reports a reply just before the controller's handler runs in the same call.
    QSignalSpy done(network, &QNetworkAccessManager::finished);
    // One wait() can end after a single reply, and the release request follows the manifest
    // request, so the count is read again. A timeout makes wait() return false and leaves the
    // comparison below to fail.
    while (done.count() < replies && done.wait(testutil::kEventTimeoutMs)) {
    }
    QCOMPARE(done.count(), replies);
}

// Each row gives the raw manifest body, the end of the check and the label that is announced; the
// label stays empty where nothing is announced.
void UpdateCheckTest::manifests_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<End>("end");
    QTest::addColumn<QString>("label");

    const auto json = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    const QJsonObject good = goodManifest();
    QTest::newRow("valid") << json(good) << End::Available << QStringLiteral("1.3.5");

    // Changes one field and keeps the old signature: build 2026110501 becomes 2026110502, version
    // "1.3.5" becomes "1.3.50". Each row must fail, which shows that the signature covers all four
    // fields.
    for (const char *field : {"build", "version", "url_linux", "sha256_linux"}) {
        QJsonObject changed = good;
        const QJsonValue value = good.value(QLatin1String(field));
        changed.insert(QLatin1String(field), value.isDouble() ? QJsonValue(value.toDouble() + 1)
                                                              : QJsonValue(value.toString() + QStringLiteral("0")));
        QTest::addRow("%s changed after signing", field) << json(changed) << End::Failed << QString();
    }

    Manifest percent;
    // The address has to be signed and announced exactly as written. Decoding it would turn %2F
    // into a slash and %41 into "A", and the result would no longer match the manifest.
    percent.url = QStringLiteral("https://downloads.example/a%2Fb%41.zip");
    percent.sha256 = kSha;
    QTest::newRow("url_linux with %2F") << json(updatetest::signedManifest(percent)) << End::Available << QStringLiteral("1.3.5");

    Manifest spaced = percent;
    // Spaces and the line break around the digest are dropped, while its upper case survives in
    // expectedUpdateSha256().
    spaced.sha256 = QStringLiteral("  ") + kSha.toUpper() + QStringLiteral("\n");
    QTest::newRow("digest with spaces") << json(updatetest::signedManifest(spaced)) << End::Available << QStringLiteral("1.3.5");

    Manifest unnamed = percent;
    // With an empty version the check still succeeds, because the build number decides; the label
    // falls back to "New build".
    unnamed.version.clear();
    QTest::newRow("no version") << json(updatetest::signedManifest(unnamed)) << End::Available << QStringLiteral("New build");

    const QByteArray signature = QByteArray::fromBase64(good.value(QStringLiteral("signature_linux")).toString().toLatin1());
    // The signature is 256 bytes long. The rows cut off its last byte or append a zero byte, and
    // both must be refused although the base64 itself is valid.
    for (const int size : {255, 257}) {
        QJsonObject resized = good;
        resized.insert(QStringLiteral("signature_linux"),
                       QString::fromLatin1((size < 256 ? signature.left(size) : signature + '\0').toBase64()));
        QTest::addRow("%d-byte signature", size) << json(resized) << End::Failed << QString();
    }
    Manifest other;
    other.url = percent.url;
    other.sha256 = kSha;
    // A well-formed signature by a different 2048-bit key, so the refusal comes from the key and
    // not from the form.
    QTest::newRow("another key") << json(updatetest::signedManifest(other, testkeys::TestKey::rsa(2048))) << End::Failed
                                 << QString();

    // A build that is not a number counts as 0: never newer (signed over "0").
    Manifest zero = percent;
    zero.build = 0;
    for (const QJsonValue &build : {QJsonValue(true), QJsonValue(QJsonObject{{QStringLiteral("n"), 1}})}) {
        // The value is replaced after signing. The expected end is UpToDate and not Failed, so the
        // signature over 0 must still match the odd value.
        QJsonObject odd = updatetest::signedManifest(zero);
        odd.insert(QStringLiteral("build"), build);
        QTest::addRow("build %s", build.isBool() ? "true" : "object") << json(odd) << End::UpToDate << QString();
    }
    QJsonObject text = good;
    // The same number written as a string gives the same signed text, so the signature made for
    // the number still holds.
    text.insert(QStringLiteral("build"), QStringLiteral("2026110501"));
    QTest::newRow("build as text") << json(text) << End::Available << QStringLiteral("1.3.5");

    Manifest same = percent;
    // The build this program reports for itself. The comparison is strict: an equal build is not
    // an update, while 2026103102 is one in the pending record rows.
    same.build = 2026103101;
    QTest::newRow("same build") << json(updatetest::signedManifest(same)) << End::UpToDate << QString();

    QJsonObject macOnly = good;
    for (const char *key : {"url_linux", "sha256_linux", "signature_linux"}) {
        // take() removes the Linux key and hands its value to the new name, for example url_linux
        // to url_mac. The build remains, so the manifest reaches the signature check and is
        // rejected there.
        macOnly.insert(QString::fromLatin1(key).replace(QLatin1String("linux"), QLatin1String("mac")),
                       macOnly.take(QLatin1String(key)));
    }
    QTest::newRow("macOS keys only") << json(macOnly) << End::Failed << QString();
    QJsonObject noBuild = good;
    // Without a build the check fails before the signature is looked at, so manifests() expects no
    // rejection warning for this row.
    noBuild.remove(QStringLiteral("build"));
    QTest::newRow("no build") << json(noBuild) << End::Failed << QString();
    QTest::newRow("not an object") << QByteArray("[1,2]") << End::Failed << QString();
}

void UpdateCheckTest::manifests()
{
    QFETCH(QByteArray, body);
    QFETCH(End, end);
    QFETCH(QString, label);
    // Sets up the update answers first; the next line then replaces the manifest with the raw body
    // of the row, which need not be a JSON object.
    updatetest::serveUpdate(m_server, QJsonObject());
    m_server.setContent("/latest.json", body, "application/json");
    const QJsonObject manifest = QJsonDocument::fromJson(body).object();
    // The release is asked for after a manifest that verifies and is newer. Any other end stops
    // after the manifest reply.
    const int replies = end == End::Available ? 2 : 1;

    // The same controller runs both passes, so the settings and the spies are reset at the start
    // of each.
    for (const bool silent : {false, true}) {
        // Removes the whole group, the record of the first pass as well as both addresses, which
        // is why the addresses are written again.
        QSettings().remove(QStringLiteral("update"));
        QSettings().setValue(QStringLiteral("update/manifestUrl"), m_server.url("/latest.json").toString());
        QSettings().setValue(QStringLiteral("update/releaseUrl"), m_server.url("/releases/latest").toString());
        // An earlier deferral must not outlive an up-to-date answer: updatePending() is expected
        // to be false below.
        if (end == End::UpToDate)
            m_controller->deferUpdate(QStringLiteral("1.3.3"), 2026010101);
        m_available->clear();
        m_finished->clear();
        m_failed->clear();
        // The rejection warning is due when the body is an object with a build. Bodies that fail
        // earlier must not log it.
        const bool rejected = end == End::Failed && QJsonDocument::fromJson(body).isObject()
            && manifest.contains(QStringLiteral("build"));
        const QString rejection = QStringLiteral("[Updater] Manifest signature verification FAILED. Rejecting update.");
        // ignoreMessage() also fails the test when the warning does not come, and it covers one
        // message, so it is set again for each pass. In the other rows failOnWarning() turns the
        // same text into a failure.
        if (rejected)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(rejection));
        else
            QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(rejection)));

        check(silent, replies);

        // A silent check still announces a newer release, but it reports neither its end nor a
        // failure.
        QCOMPARE(m_available->count(), end == End::Available ? 1 : 0);
        QCOMPARE(m_finished->count(), !silent && (end == End::Available || end == End::UpToDate) ? 1 : 0);
        QCOMPARE(m_failed->count(), !silent && end == End::Failed ? 1 : 0);
        if (!silent && !m_finished->isEmpty())
            QCOMPARE(m_finished->first().at(0).toBool(), end == End::Available);
        QCOMPARE(m_controller->updatePending(), end == End::Available);
        if (end == End::Available) {
            const QList<QVariant> announced = m_available->first();
            QCOMPARE(announced.at(0).toString(), label);
            // toVariant() makes the build given as text compare as a number too; 2026110501 still
            // fits into an int.
            QCOMPARE(announced.at(1).toInt(), manifest.value(QStringLiteral("build")).toVariant().toInt());
            QCOMPARE(announced.at(2).toString(), manifest.value(QStringLiteral("url_linux")).toString());
            QCOMPARE(announced.at(3).toString(), QStringLiteral("Faster <b>downloads</b>"));
            // The announcement itself writes the pending record; deferUpdate() was not called for
            // these rows.
            QCOMPARE(QSettings().value(QStringLiteral("update/pendingVersion")).toString(), label);
            QCOMPARE(QSettings().value(QStringLiteral("update/pendingBuild")).toInt(), announced.at(1).toInt());
            QCOMPARE(m_controller->expectedUpdateSha256(), manifest.value(QStringLiteral("sha256_linux")).toString().trimmed());
        }
    }
}

void UpdateCheckTest::assets_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<End>("end");
    // The first asset is no archive, so the search must go on, and the suffix is matched without
    // regard to case.
    QTest::newRow("notes.txt, App.ZIP") << QByteArray(R"({"assets":[{"name":"notes.txt"},{"name":"App.ZIP"}]})") << End::Available;
    QTest::newRow("no zip") << QByteArray(R"({"assets":[{"name":"notes.txt"}]})") << End::NoArchive;
    // A readable reply without assets means that there is no archive. Just the unreadable reply of
    // the next row counts as a failure.
    QTest::newRow("no assets") << QByteArray(R"({"tag_name":"v1"})") << End::NoArchive;
    QTest::newRow("not an object") << QByteArray("oops") << End::Failed;
}

void UpdateCheckTest::assets()
{
    QFETCH(QByteArray, reply);
    QFETCH(End, end);
    updatetest::serveUpdate(m_server, goodManifest());
    // Must follow serveUpdate(), whose release answer it replaces.
    updatetest::serveRelease(m_server, reply);
    check(false, 2);
    QCOMPARE(m_available->count(), end == End::Available ? 1 : 0);
    QCOMPARE(m_failed->count(), end == End::Failed ? 1 : 0);
    // A release without an archive ends the check normally: finished is emitted, but nothing is
    // announced or recorded as pending.
    QCOMPARE(m_finished->count(), end == End::Failed ? 0 : 1);
    QCOMPARE(m_controller->updatePending(), end == End::Available);
    // The signed digest is known even when nothing is announced.
    QCOMPARE(m_controller->expectedUpdateSha256(), kSha);
}

void UpdateCheckTest::requestsAndAddresses()
{
    // No address: a non-silent check fails at once, a silent one says nothing; nothing is sent.
    m_controller->checkForUpdates(false);
    // The failure count stays at 1 after this silent check. The spies are not cleared in this
    // test, so each later count includes the earlier steps.
    m_controller->checkForUpdates(true);
    QCOMPARE(m_failed->count(), 1);
    QCOMPARE(m_server.requestCount(), 0);

    // Only http and https addresses are used.
    QSettings().setValue(QStringLiteral("update/manifestUrl"), QStringLiteral("file:///etc/hostname"));
    // The failure is counted without running the event loop, so the address is refused before any
    // request.
    m_controller->checkForUpdates(false);
    QCOMPARE(m_failed->count(), 2);

    updatetest::serveUpdate(m_server, goodManifest());
    check(false, 2);
    QCOMPARE(m_available->count(), 1);
    const TestHttpServer::RequestRecord manifest = m_server.requests("/latest.json").first();
    QCOMPARE(manifest.header("User-Agent"), QByteArray("Tovaro (TVQ)"));
    const TestHttpServer::RequestRecord release = m_server.requests("/releases/latest").first();
    QCOMPARE(release.header("User-Agent"), QByteArray("Tovaro (TVQ)"));
    QCOMPARE(release.header("Accept"), QByteArray("application/vnd.github+json"));

    // Network errors of either request fail the check.
    m_server.updateResource("/releases/latest", [](TestHttpServer::Resource &r) { r.fixedStatus = 404; });
    // The manifest is fine and the release answers 404: two replies arrive, and the failure count
    // goes from 2 to 3.
    check(false, 2);
    QCOMPARE(m_failed->count(), 3);
    m_server.updateResource("/latest.json", [](TestHttpServer::Resource &r) { r.fixedStatus = 500; });
    // An error on the manifest ends the check at once, so the release is not requested and one
    // reply is all there is.
    check(false, 1);
    QCOMPARE(m_failed->count(), 4);
    // No release address: the check cannot tell whether a release exists.
    m_server.updateResource("/latest.json", [](TestHttpServer::Resource &r) { r.fixedStatus = 0; });
    QSettings().remove(QStringLiteral("update/releaseUrl"));
    check(false, 1);
    QCOMPARE(m_failed->count(), 5);
    // Still the one announcement of the good check above; none of the failed checks added another.
    QCOMPARE(m_available->count(), 1);
}

// A stored build decides when there is one; otherwise the version text does. So "New build" with
// 2026103102 is kept, while "1.3.5" is kept without a build but dropped with 2026103101, the build
// that is running.
void UpdateCheckTest::pendingRecordAtStart_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<qint64>("build");
    QTest::addColumn<bool>("kept");
    QTest::newRow("1.3.5") << QStringLiteral("1.3.5") << qint64(0) << true;
    QTest::newRow("1.3.4.1") << QStringLiteral("1.3.4.1") << qint64(0) << false;
    QTest::newRow("1.3") << QStringLiteral("1.3") << qint64(0) << false;
    QTest::newRow("New build") << QStringLiteral("New build") << qint64(0) << false;
    QTest::newRow("newer build") << QStringLiteral("New build") << qint64(2026103102) << true;
    QTest::newRow("this build") << QStringLiteral("1.3.5") << qint64(2026103101) << false;
}

void UpdateCheckTest::pendingRecordAtStart()
{
    QFETCH(QString, version);
    QFETCH(qint64, build);
    QFETCH(bool, kept);
    // The record is read at construction, so the controller from init() has to go before the
    // settings are written.
    m_controller.reset();
    QSettings settings;
    settings.setValue(QStringLiteral("update/pendingVersion"), version);
    // A build of 0 leaves the key out, which stands for a record that has just a version.
    if (build > 0)
        settings.setValue(QStringLiteral("update/pendingBuild"), build);
    // Not the digest of the empty archive created below. The kept rows still keep that file, so a
    // start relies on the recorded digest and does not hash the archive.
    const QString digest(64, QLatin1Char('d'));
    settings.setValue(QStringLiteral("update/restartPending"), true);
    settings.setValue(QStringLiteral("update/archiveSha256"), digest);
    QVERIFY(tovaro::preparePrivateFolder());
    QFile archive(tovaro::updateArchivePath());
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.close();

    m_controller = apptest::makeController();
    QCOMPARE(m_controller->updatePending(), kept);
    QCOMPARE(QSettings().contains(QStringLiteral("update/pendingBuild")), kept && build > 0);
    QCOMPARE(m_controller->isUpdateRestartPending(), kept);
    QCOMPARE(QSettings().value(QStringLiteral("update/restartPending")).toBool(), kept);
    QCOMPARE(QSettings().value(QStringLiteral("update/archiveSha256")).toString(), kept ? digest : QString());
    // The record, the restart flag, the digest and the archive stand or fall together: a dropped
    // record takes the file with it.
    QCOMPARE(QFile::exists(tovaro::updateArchivePath()), kept);
}

void UpdateCheckTest::deferAndClear()
{
    QSignalSpy pending(m_controller.get(), &AppController::updatePendingChanged);
    m_controller->deferUpdate(QStringLiteral("1.3.6"), 2026120101);
    m_controller->deferUpdate(QStringLiteral("1.3.6"));
    // Each deferral signals, even for the version that is already pending.
    QCOMPARE(pending.count(), 2);
    QVERIFY(m_controller->updatePending());
    // The second deferral named no build, and the build of the first one is still stored.
    QCOMPARE(QSettings().value(QStringLiteral("update/pendingBuild")).toLongLong(), 2026120101);

    m_controller->clearUpdatePending();
    m_controller->clearUpdatePending();
    // Clearing signals once; the second call finds nothing pending and stays silent.
    QCOMPARE(pending.count(), 3);
    QVERIFY(!m_controller->updatePending());

    // The restart flag announces both changes; writing the same value is no change.
    QSignalSpy restart(m_controller.get(), &AppController::isUpdateRestartPendingChanged);
    m_controller->setUpdateRestartPending(true);
    m_controller->setUpdateRestartPending(true);
    QCOMPARE(restart.count(), 1);
    // Setting the restart flag also announced a pending change, once, although it was set twice.
    QCOMPARE(pending.count(), 4);
    QVERIFY(QSettings().value(QStringLiteral("update/restartPending")).toBool());
    // No verified archive: nothing waits for a restart.
    QVERIFY(!m_controller->isUpdateRestartPending());
}

// Run from a folder the updater never replaces (here the build folder of the test), a newer
// release is not offered: no announcement, no pending record; asked from the About card, the
// check still says that a newer release exists.
void UpdateCheckTest::installThatCannotBeReplacedIsOfferedNothing()
{
    // Replaces the root set by init(). Both requests are still made below; what changes is that
    // nothing is offered.
    m_controller->setExecutableFolder(QCoreApplication::applicationDirPath());
    updatetest::serveUpdate(m_server, goodManifest());
    for (const bool silent : {true, false}) {
        check(silent, 2);
        QCOMPARE(m_available->count(), 0);
        QVERIFY(!m_controller->updatePending());
        QCOMPARE(m_failed->count(), 0);
    }
    // Counted over both passes: the silent one added nothing, the other one reported that a newer
    // release exists.
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_finished->first().at(0).toBool(), true);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "tst_updatecheck.moc"
