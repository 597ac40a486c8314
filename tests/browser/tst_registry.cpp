// Host manifests and the browser folders, in a temporary XDG_CONFIG_HOME: the manifests'
// origins and their parse-back, replacing and failing writes, the extension disk scan, the
// copy of the unpacked extension and the custom links with stand-in browsers on PATH.

#include "browsertestutil.h"
#include "browserfolders.h"
#include "interceptprotocol.h"
#include "registryintegration.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>
#include <unistd.h>

using namespace browsertest;

namespace {

// The two ids that belong together: a manifest made for either of them, or for no id at all, is
// expected to allow both, with the one asked for in front.
const QString kStore = QLatin1String(intercept::kStoreExtensionId);
const QString kUnpacked = QLatin1String(intercept::kUnpackedExtensionId);

QString origin(const QString &id)
{
    return QStringLiteral("chrome-extension://%1/").arg(id);
}

// The order counts: fileWhereAFolderBelongs blocks the first folder and takes the others with
// mid(1). Brave lies two levels deep, so its parent folder has to be watched too.
const QStringList kBrowserFolders{QStringLiteral("google-chrome"), QStringLiteral("chromium"),
                                  QStringLiteral("microsoft-edge"), QStringLiteral("BraveSoftware/Brave-Browser")};

// Spells the path out from the config folder instead of asking
// RegistryIntegration::manifestFolders(), so a wrong folder there shows up as a missing file here.
QString manifestIn(const QTemporaryDir &config, const QString &browserFolder)
{
    return config.filePath(browserFolder + QStringLiteral("/NativeMessagingHosts/dez.azudiruveroraze.vevu.json"));
}

// The browsers as installed: their configuration folders exist.
bool installBrowsers(const QTemporaryDir &config, const QStringList &folders = kBrowserFolders)
{
    // mkpath makes the parents as well and succeeds on a folder that exists, so a test can call
    // this again to install one more browser.
    for (const QString &folder : folders) {
        if (!QDir().mkpath(config.filePath(folder)))
            return false;
    }
    return true;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each data row, so no
// manifest or default from one row is seen by the next.
class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void manifestOrigins_data();
    void manifestOrigins();
    void manifestsOnlyForInstalledBrowsers();
    void manifestReplacedAndRemoved();
    void fileWhereAFolderBelongs();
    void notSupportedAndFixedAnswers();
    void linksAndTorrentFilesOpenWithTheProgram();
    void handlersClaimedOnceOffTheCallingThread();
    void extensionOnDisk_data();
    void extensionOnDisk();
    void copyOfTheExtension();
    void customLinks_data();
    void customLinks();

private:
    // Held by pointer so that init() can replace it for each row; resetting it deletes the folder
    // with all that the test wrote.
    std::unique_ptr<QTemporaryDir> config;
};

void TestRegistry::initTestCase()
{
    quietLogs();
}

void TestRegistry::init()
{
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(config->isValid());
    // Has to be set before a test asks for a folder, since the paths expected below all start at
    // this temporary place.
    qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
}

void TestRegistry::cleanup()
{
    // The variable goes first, so that it does not name a folder that is already deleted.
    qunsetenv("XDG_CONFIG_HOME");
    config.reset();
}

// The expected lists are ordered. Blanks count as no id, and a foreign id (32 letters here) gets
// its own origin alone, without the store or unpacked one beside it.
void TestRegistry::manifestOrigins_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("origins");
    QTest::newRow("empty") << QString() << QStringList{origin(kStore), origin(kUnpacked)};
    QTest::newRow("blank") << QStringLiteral("   ") << QStringList{origin(kStore), origin(kUnpacked)};
    QTest::newRow("store") << kStore << QStringList{origin(kStore), origin(kUnpacked)};
    QTest::newRow("unpacked") << kUnpacked << QStringList{origin(kUnpacked), origin(kStore)};
    QTest::newRow("another") << QStringLiteral("abcdefghijklmnopabcdefghijklmnop")
                             << QStringList{origin(QStringLiteral("abcdefghijklmnopabcdefghijklmnop"))};
}

void TestRegistry::manifestOrigins()
{
    QFETCH(QString, id);
    QFETCH(QStringList, origins);
    QVERIFY(installBrowsers(*config));
    RegistryIntegration registry;
    // Read before setBridgePath(): the default is a program beside the running executable, here
    // the test's own folder.
    QCOMPARE(registry.bridgePath(), QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tovaro-bridge")));
    registry.setBridgePath(QStringLiteral("/opt/tovaro/bin/tovaro-bridge"));
    QVERIFY(registry.installIntegration(id));
    QCOMPARE(registry.lastError(), QString());

    // Catches a browser folder added to or dropped from the class but not from the list here,
    // which the loop below would not notice.
    QCOMPARE(RegistryIntegration::manifestFolders().size(), kBrowserFolders.size());
    for (const QString &folder : kBrowserFolders) {
        const QString path = manifestIn(*config, folder);
        // Tells a manifest that could not be read from one that is empty; the failure message then
        // names the path.
        bool ok = false;
        const QByteArray text = testutil::readFile(path, &ok);
        QVERIFY2(ok, qPrintable(path));
        const QJsonObject manifest = QJsonDocument::fromJson(text).object();
        QCOMPARE(manifest.value(QLatin1String("name")).toString(), QStringLiteral("dez.azudiruveroraze.vevu"));
        QCOMPARE(manifest.value(QLatin1String("description")).toString(), QStringLiteral("Tovaro Native Host"));
        QCOMPARE(manifest.value(QLatin1String("path")).toString(), QStringLiteral("/opt/tovaro/bin/tovaro-bridge"));
        QCOMPARE(manifest.value(QLatin1String("type")).toString(), QStringLiteral("stdio"));
        // Collected in file order and compared as a list, so swapped origins fail just as a
        // missing one does.
        QStringList written;
        for (const QJsonValue &value : manifest.value(QLatin1String("allowed_origins")).toArray())
            written << value.toString();
        QCOMPARE(written, origins);
        // The five keys read above are all there may be; an additional key fails here.
        QCOMPARE(manifest.keys().size(), 5);
        QVERIFY(text.contains("\n    \"")); // indented
    }
    // The Opera folder gets no manifest.
    QVERIFY(!QFileInfo::exists(config->filePath(QStringLiteral("opera"))));
}

void TestRegistry::manifestsOnlyForInstalledBrowsers()
{
    // No browser: nothing is made, and nothing failed.
    RegistryIntegration registry;
    QVERIFY(registry.installIntegration());
    QCOMPARE(registry.lastError(), QString());
    // Hidden entries are listed too, so a dot-named temporary file or a folder made for a browser
    // that is absent would show.
    QCOMPARE(QDir(config->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // Only the browsers whose folder exists get a manifest; one installed later gets it at the
    // next call.
    QVERIFY(installBrowsers(*config, {QStringLiteral("chromium")}));
    QVERIFY(registry.installIntegration());
    // Compares both ways in one step: chromium must have its manifest and the three others must
    // have none.
    for (const QString &folder : kBrowserFolders)
        QCOMPARE(QFile::exists(manifestIn(*config, folder)), folder == QLatin1String("chromium"));
    // The parent is checked, not only Brave-Browser, because making the nested path would leave
    // BraveSoftware behind.
    QVERIFY(!QFileInfo::exists(config->filePath(QStringLiteral("BraveSoftware"))));
    QVERIFY(installBrowsers(*config, {QStringLiteral("BraveSoftware/Brave-Browser")}));
    QVERIFY(registry.installIntegration());
    QVERIFY(QFile::exists(manifestIn(*config, QStringLiteral("BraveSoftware/Brave-Browser"))));
    QVERIFY(!QFileInfo::exists(config->filePath(QStringLiteral("google-chrome"))));
    QVERIFY(!QFileInfo::exists(config->filePath(QStringLiteral("microsoft-edge"))));
}

void TestRegistry::manifestReplacedAndRemoved()
{
    QVERIFY(installBrowsers(*config));
    RegistryIntegration registry;
    // The first call writes one origin and the second, without an id, writes two. The count of 2
    // below therefore proves that the second text took the place of the first.
    QVERIFY(registry.installIntegration(QStringLiteral("abcdefghijklmnopabcdefghijklmnop")));
    QVERIFY(registry.installIntegration());
    // The folders come back with a closing slash, so the file name is appended directly, here and
    // in the loop after the removal.
    const QString path = RegistryIntegration::manifestFolders().first() + QStringLiteral("dez.azudiruveroraze.vevu.json");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(testutil::readFile(path), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value(QLatin1String("allowed_origins")).toArray().size(), 2);
    // Lists hidden files as well: a temporary file used for the replacement must be gone once the
    // manifest is in place.
    const QStringList leftovers = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(leftovers, QStringList{QStringLiteral("dez.azudiruveroraze.vevu.json")});

    QVERIFY(registry.uninstallIntegration());
    for (const QString &folder : RegistryIntegration::manifestFolders())
        QVERIFY(!QFile::exists(folder + QStringLiteral("dez.azudiruveroraze.vevu.json")));
    QVERIFY(registry.uninstallIntegration()); // nothing left to remove: still true
}

void TestRegistry::fileWhereAFolderBelongs()
{
    // Only Chrome's manifest folder is blocked: the others are written and the error is kept.
    QVERIFY(installBrowsers(*config));
    // A plain file with the folder's name makes it impossible to create the folder or a manifest
    // inside it, whatever rights the user running the test has.
    QVERIFY(testutil::writeFile(config->filePath(QStringLiteral("google-chrome/NativeMessagingHosts")), "not a folder"));
    RegistryIntegration registry;
    // One written manifest is enough for true, so a caller learns of a partly failed installation
    // from lastError() alone.
    QVERIFY(registry.installIntegration());
    QVERIFY2(registry.lastError().startsWith(QStringLiteral("Cannot write manifest: ")), qPrintable(registry.lastError()));
    // The prefix is 23 characters long; anything beyond it is the reason, whose wording is left
    // open.
    QVERIFY(registry.lastError().size() > int(strlen("Cannot write manifest: ")));
    QVERIFY(QFile::exists(manifestIn(*config, QStringLiteral("chromium"))));

    // Every folder blocked: false and the summary.
    for (const QString &folder : kBrowserFolders.mid(1)) {
        const QString hosts = config->filePath(folder + QStringLiteral("/NativeMessagingHosts"));
        // The call above has put a manifest in this folder, and a file cannot take the name until
        // the folder is gone.
        QVERIFY(QDir(hosts).removeRecursively());
        QVERIFY(testutil::writeFile(hosts, "x"));
    }
    // With all four folders blocked the result turns false, and the summary stands in lastError()
    // instead of the message about a single manifest.
    QVERIFY(!registry.installIntegration());
    QCOMPARE(registry.lastError(), QStringLiteral("Could not write manifest files to browser directories."));
}

void TestRegistry::notSupportedAndFixedAnswers()
{
    RegistryIntegration registry;
    QStringList shown;
    // Collects what would be shown to the user. Each warning adds two entries, the title and then
    // the text.
    registry.setWarningPresenter([&shown](const QString &title, const QString &text) { shown << title << text; });
    const QString text = QStringLiteral("Browser extension force-install is not supported on Linux. Load the extension "
                                        "manually from the unpacked 'extension' folder via your browser's Extensions page.");
    // With true the call is silent: it fails and sets lastError() but leaves the presenter alone.
    // The call without an argument fails the same way and presents the warning once.
    QVERIFY(!registry.installBrowserExtension(true));
    QCOMPARE(registry.lastError(), text);
    QVERIFY(shown.isEmpty());
    QVERIFY(!registry.installBrowserExtension());
    QCOMPARE(shown, (QStringList{QStringLiteral("Not Supported"), text}));

    // Compared with the effective user id rather than with false, so the test also holds when it
    // is run as root.
    QCOMPARE(registry.isCurrentProcessAdmin(), ::geteuid() == 0);
    QVERIFY(registry.registerCustomProtocol());
    QCOMPARE(registry.manifestPath(), QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                          .filePath(QStringLiteral("dez.azudiruveroraze.vevu.json")));
    // Asking for the path is only an answer; no manifest is created there.
    QVERIFY(!QFile::exists(registry.manifestPath()));
}

// The desktop entry in a private XDG_DATA_HOME, made the default through xdg-mime (whose
// mimeapps.list lands in the private XDG_CONFIG_HOME) and read back from it.
void TestRegistry::linksAndTorrentFilesOpenWithTheProgram()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty(), "xdg-mime (xdg-utils) is missing");
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // A failing QVERIFY returns from the function at once, so the variable is put back by a guard
    // and not by a last line.
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previousData); });

    RegistryIntegration registry;
    // The blank in the path is the point: the entry must then carry the program in double quotes,
    // while %U stays outside them.
    registry.setProgramPath(QStringLiteral("/opt/My Apps/Tovaro/bin/tovaro"));
    QVERIFY(!registry.isTorrentAssociated());
    QVERIFY2(registry.registerTorrentAssociation(), qPrintable(registry.lastError()));
    QVERIFY(registry.isTorrentAssociated());

    const QString entry = data.filePath(QStringLiteral("applications/com.vodaridedovurir.Tovaro.desktop"));
    // The whole text is compared, so the order of the keys, the order of the three types and the
    // final line break are all fixed.
    QCOMPARE(QString::fromUtf8(testutil::readFile(entry)),
             QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tovaro\n"
                            "Exec=\"/opt/My Apps/Tovaro/bin/tovaro\" %U\nTerminal=false\nNoDisplay=true\n"
                            "MimeType=x-scheme-handler/magnet;application/x-bittorrent;x-scheme-handler/vodaridedovurir;\n"));
    // Written whole, nothing left beside it.
    QCOMPARE(QDir(QFileInfo(entry).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("com.vodaridedovurir.Tovaro.desktop")});
    const QByteArray defaults = testutil::readFile(config->filePath(QStringLiteral("mimeapps.list")));
    QVERIFY2(defaults.contains("x-scheme-handler/magnet=com.vodaridedovurir.Tovaro.desktop"), defaults.constData());

    // The program moved: the entry names the old place until it is registered again.
    registry.setProgramPath(QStringLiteral("/opt/tovaro/bin/tovaro"));
    // The defaults in mimeapps.list have not changed since the last check, so the false comes from
    // the Exec line, which still holds the old path.
    QVERIFY(!registry.isTorrentAssociated());
    QVERIFY(registry.registerTorrentAssociation());
    QVERIFY(registry.isTorrentAssociated());
    // A path without blanks is written without quotes.
    QVERIFY(testutil::readFile(entry).contains("\nExec=/opt/tovaro/bin/tovaro %U\n"));

    // Another program made the default of one type: no longer associated.
    QVERIFY(testutil::writeFile(data.filePath(QStringLiteral("applications/other.desktop")),
                                "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %U\n"
                                "MimeType=application/x-bittorrent;\n"));
    QProcess xdgMime;
    xdgMime.start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("other.desktop"),
                                               QStringLiteral("application/x-bittorrent")});
    // The choice must be on disk before the next check. Losing one of the three types is enough
    // for false, although the entry and the other two defaults are still ours.
    QVERIFY(xdgMime.waitForFinished(testutil::kEventTimeoutMs));
    QVERIFY(!registry.isTorrentAssociated());
}

// What a start of the program does: every type the first time, later a choice the user made
// stands; xdg-mime runs while the calling thread goes on.
void TestRegistry::handlersClaimedOnceOffTheCallingThread()
{
    const QString realXdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    QVERIFY2(!realXdgMime.isEmpty(), "xdg-mime (xdg-utils) is missing");
    QTemporaryDir data;
    QTemporaryDir bin;
    QVERIFY(data.isValid() && bin.isValid());
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    const QByteArray previousPath = qgetenv("PATH");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("PATH", bin.path().toUtf8() + ':' + previousPath);
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", previousData);
        qputenv("PATH", previousPath);
    });
    // A stand-in xdg-mime that notes its process id and holds every run until the test lets
    // it go.
    const QString goAhead = bin.filePath(QStringLiteral("go"));
    const QString started = bin.filePath(QStringLiteral("started"));
    const QString script = bin.filePath(QStringLiteral("xdg-mime"));
    // Each run appends its process id, then polls for the go file. The limit is 2400 rounds of
    // 0.05 s, about two minutes, so a broken test leaves no script waiting for good. exec keeps
    // the process id and hands the arguments on unchanged to the real program.
    QVERIFY(testutil::writeFile(script, "#!/bin/sh\necho $$ >> '" + started.toUtf8() + "'\nn=0\nwhile [ ! -e '"
                                            + goAhead.toUtf8()
                                            + "' ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done\nexec '"
                                            + realXdgMime.toUtf8() + "' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto defaultOf = [](const QString &type) {
        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
        query.waitForFinished(testutil::kEventTimeoutMs);
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    };
    const QString ours = QStringLiteral("com.vodaridedovurir.Tovaro.desktop");

    RegistryIntegration registry;
    registry.setProgramPath(QStringLiteral("/opt/tovaro/bin/tovaro"));
    // Set up before the first claim, so that no signal can be missed. The spy lives through both
    // claims, which is why the counts go from 0 to 1 to 2.
    QSignalSpy claimed(&registry, &RegistryIntegration::associationClaimed);
    QVERIFY(registry.claimAssociationInBackground(true));
    QVERIFY(registry.isClaimRunning());
    QVERIFY(!registry.claimAssociationInBackground(true)); // one at a time
    QCOMPARE(claimed.count(), 0);                          // xdg-mime still waits: the call did not
    QVERIFY(testutil::writeFile(goAhead, "go"));
    // Polls while keeping the event loop running, so a result coming from outside this thread can
    // be delivered.
    QTRY_COMPARE_WITH_TIMEOUT(claimed.count(), 1, testutil::kEventTimeoutMs);
    // The second value follows the argument of the claim: true for this one, false for the later
    // claim that respects the user's choice.
    QCOMPARE(claimed.at(0), (QVariantList{true, true}));
    QVERIFY(!registry.isClaimRunning());
    for (const QString &type : RegistryIntegration::associationMimeTypes())
        QCOMPARE(defaultOf(type), ours);

    // The user makes another program the default of magnet links; the next start leaves it, and
    // brings the program's own entry up to date (it moved).
    QVERIFY(testutil::writeFile(data.filePath(QStringLiteral("applications/other.desktop")),
                                "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %U\n"
                                "MimeType=x-scheme-handler/magnet;\n"));
    QProcess choice;
    choice.start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("default"), QStringLiteral("other.desktop"), QStringLiteral("x-scheme-handler/magnet")});
    QVERIFY(choice.waitForFinished(testutil::kEventTimeoutMs));
    registry.setProgramPath(QStringLiteral("/opt/100%/tovaro"));
    QVERIFY(registry.claimAssociationInBackground(false));
    QTRY_COMPARE_WITH_TIMEOUT(claimed.count(), 2, testutil::kEventTimeoutMs);
    // Success although magnet was not taken: leaving the user's choice alone is the wanted result
    // and no failure.
    QCOMPARE(claimed.at(1), (QVariantList{true, false}));
    QCOMPARE(defaultOf(QStringLiteral("x-scheme-handler/magnet")), QStringLiteral("other.desktop"));
    QCOMPARE(defaultOf(QStringLiteral("application/x-bittorrent")), ours);
    const QByteArray entry = testutil::readFile(data.filePath(QStringLiteral("applications/") + ours));
    // A single percent sign starts a field code in an Exec line, so 100% must be written as 100%%.
    // For this path the program is also started through /usr/bin/env.
    QVERIFY2(entry.contains("\nExec=/usr/bin/env /opt/100%%/tovaro %U\n"), entry.constData());
    // The entry is up to date again, but magnet belongs to other.desktop, and the check asks for
    // all the types.
    QVERIFY(!registry.isTorrentAssociated());

    // Going away (the program quits) while a claim waits for xdg-mime ends the run at once,
    // with what xdg-mime started, and claims nothing on the word of a query that was ended.
    // Waiting for it would hold the quit for up to the run's limit of 15 s per call.
    QVERIFY(QFile::remove(goAhead));
    // The file has gathered ids from the earlier runs. Emptied here, it holds only those of the
    // claim below, which both the id read and the final count depend on.
    QFile::remove(started);
    {
        // Held by pointer so that the test picks the moment of destruction.
        auto leaving = std::make_unique<RegistryIntegration>();
        QVERIFY(leaving->claimAssociationInBackground(false));
        // Waits until the script has noted its id. Destroying the object earlier could end the
        // claim before xdg-mime ran at all, and nothing would be tested.
        QTRY_VERIFY_WITH_TIMEOUT(!testutil::readFile(started).trimmed().isEmpty(), testutil::kEventTimeoutMs);
        const qint64 pid = testutil::readFile(started).trimmed().toLongLong();
        QVERIFY(pid > 0);
        QElapsedTimer quitting;
        quitting.start();
        leaving.reset();
        // The 10 s bound lies below the 15 s limit of a single call, so sitting out that limit
        // would fail, while a slow machine still has room.
        QVERIFY2(quitting.elapsed() < 10000, qPrintable(QString::number(quitting.elapsed())));
        // A negative id addresses the whole process group, and signal 0 only asks whether it
        // exists. This relies on the script leading its own group. It is polled because ended
        // processes can linger until they are reaped.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-pid_t(pid), 0) != 0, testutil::kEventTimeoutMs); // its process group ends
        QCOMPARE(testutil::readFile(started).trimmed().split('\n').size(), 1); // no further run began
    }
    QVERIFY(testutil::writeFile(goAhead, "go"));
    QCOMPARE(defaultOf(QStringLiteral("x-scheme-handler/magnet")), QStringLiteral("other.desktop"));
}

// In the folders %1 becomes the store id. Profile 5 is still searched and Profile 6 is not; Opera
// keeps its extensions without a profile level. The row with %1x shows that the whole folder name
// must match, not just its beginning.
void TestRegistry::extensionOnDisk_data()
{
    QTest::addColumn<QString>("folder"); // made under XDG_CONFIG_HOME; empty: none
    QTest::addColumn<bool>("found");
    QTest::newRow("nothing") << QString() << false;
    QTest::newRow("chrome default") << QStringLiteral("google-chrome/Default/Extensions/%1") << true;
    QTest::newRow("chromium profile 5") << QStringLiteral("chromium/Profile 5/Extensions/%1") << true;
    QTest::newRow("brave profile 3") << QStringLiteral("BraveSoftware/Brave-Browser/Profile 3/Extensions/%1") << true;
    QTest::newRow("edge, profile 6") << QStringLiteral("microsoft-edge/Profile 6/Extensions/%1") << false;
    QTest::newRow("opera, no profile") << QStringLiteral("opera/Extensions/%1") << true;
    QTest::newRow("another id") << QStringLiteral("google-chrome/Default/Extensions/%1x") << false;
    QTest::newRow("unknown browser") << QStringLiteral("vivaldi/Default/Extensions/%1") << false;
}

void TestRegistry::extensionOnDisk()
{
    QFETCH(QString, folder);
    QFETCH(bool, found);
    if (!folder.isEmpty())
        QVERIFY(QDir().mkpath(config->filePath(folder.arg(kStore))));
    QCOMPARE(isChromiumExtensionOnDisk(kStore), found);
    // No row makes a folder for this id, so a hit would mean that the scan looks at the browser's
    // folder and not at the id.
    QVERIFY(!isChromiumExtensionOnDisk(kUnpacked));
}

void TestRegistry::copyOfTheExtension()
{
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("chrome"));
    const QString target = work.filePath(QStringLiteral("Downloads/Tovaro/extension"));
    QVERIFY(testutil::writeFile(source + QStringLiteral("/manifest.json"), "{\"v\":2}"));
    QVERIFY(testutil::writeFile(source + QStringLiteral("/.hidden"), "h"));
    QVERIFY(testutil::writeFile(source + QStringLiteral("/js/background.js"), "bg"));
    // The old text has 21 characters and the new one 7, so overwriting without cutting the file
    // short would leave a tail that the comparison below catches.
    QVERIFY(testutil::writeFile(target + QStringLiteral("/manifest.json"), "{\"v\":1, \"older\":true}"));

    QVERIFY(copyDirectoryRecursive(source, target));
    QCOMPARE(testutil::readFile(target + QStringLiteral("/manifest.json")), QByteArray("{\"v\":2}"));
    QCOMPARE(testutil::readFile(target + QStringLiteral("/.hidden")), QByteArray("h"));
    QCOMPARE(testutil::readFile(target + QStringLiteral("/js/background.js")), QByteArray("bg"));
    // Qt keeps one hex digit each for owner, user, group and others. The mask drops the owner
    // digit, and what is left must be 0x0600: the user may read and write, group and others have
    // nothing.
    QCOMPARE(QFile::permissions(target + QStringLiteral("/js/background.js")) & 0x0777,
             QFileDevice::ReadUser | QFileDevice::WriteUser);
    QVERIFY(copyDirectoryRecursive(source, target)); // again: replaced, not failed

    QVERIFY(!copyDirectoryRecursive(work.filePath(QStringLiteral("missing")), target));
    QVERIFY(testutil::writeFile(work.filePath(QStringLiteral("blocked")), "x"));
    QVERIFY(!copyDirectoryRecursive(source, work.filePath(QStringLiteral("blocked"))));
    // cleanPath resolves the step upwards: a program in /a/bin gives
    // /a/share/tovaro/extensions/chrome.
    QCOMPARE(browserfolders::defaultExtensionFolderPath(),
             QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tovaro/extensions/chrome")));
}

// An empty name marks a link that must be refused. The installed column says whether a launch
// finds a program, so edge is a recognised link with a page but nothing to start. Case, outer
// blanks and a closing slash in the link make no difference.
void TestRegistry::customLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("installed");
    QTest::newRow("chrome") << QStringLiteral("vodaridedovurir://extensions/chrome") << QStringLiteral("chrome")
                            << QStringLiteral("chrome://extensions/") << true;
    QTest::newRow("capitals and a slash") << QStringLiteral("VODARIDEDOVURIR://EXTENSIONS/Chrome/")
                                          << QStringLiteral("chrome") << QStringLiteral("chrome://extensions/") << true;
    QTest::newRow("brave") << QStringLiteral("vodaridedovurir://extensions/ brave ") << QStringLiteral("brave")
                           << QStringLiteral("brave://extensions/") << true;
    QTest::newRow("opera") << QStringLiteral("vodaridedovurir://extensions/opera") << QStringLiteral("opera")
                           << QStringLiteral("opera://extensions/") << true;
    QTest::newRow("edge, not installed") << QStringLiteral("vodaridedovurir://extensions/edge")
                                         << QStringLiteral("edge") << QStringLiteral("edge://extensions/") << false;
    QTest::newRow("safari") << QStringLiteral("vodaridedovurir://extensions/safari") << QString() << QString() << false;
    QTest::newRow("other scheme") << QStringLiteral("https://extensions/chrome") << QString() << QString() << false;
}

void TestRegistry::customLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, name);
    QFETCH(QString, page);
    QFETCH(bool, installed);

    // Stand-in browsers on PATH that write down their arguments.
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("opened"));
    for (const QString &program : {QStringLiteral("google-chrome"), QStringLiteral("brave-browser"), QStringLiteral("opera")}) {
        const QString path = bin.filePath(program);
        QVERIFY(testutil::writeFile(path, "#!/bin/sh\necho \"$(basename \"$0\") $*\" > '" + record.toUtf8() + "'\n"));
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
    }
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
    auto restore = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });

    const auto launch = browserfolders::customUrlLaunch(link);
    // Refused links end the row here, since there is no launch to look into.
    QCOMPARE(launch.has_value(), !name.isEmpty());
    if (!launch)
        return;
    QCOMPARE(launch->name, name);
    QCOMPARE(launch->page, page);
    QCOMPARE(!launch->program.isEmpty(), installed);
    // Without a program the start must report false rather than pretend that something opened.
    QCOMPARE(browserfolders::startBrowser(*launch), installed);
    if (installed) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), testutil::kEventTimeoutMs);
        // The shell creates the file before echo fills it, so its existence is not enough and the
        // content is polled as well.
        QTRY_COMPARE_WITH_TIMEOUT(testutil::readFile(record).trimmed(),
                     (QFileInfo(launch->program).fileName() + QLatin1Char(' ') + page).toUtf8(), testutil::kEventTimeoutMs);
    }
}

// Runs with a QCoreApplication and no display, which is enough for the event loop and for
// applicationDirPath().
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
