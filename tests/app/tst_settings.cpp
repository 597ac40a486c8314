// The preference properties of the controller against the real settings store: defaults,
// setters that write, push and announce only a change, the normalising setters, and the two
// that always write.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "downloadengine.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaProperty>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Resolves a property by its name at run time, so that one test body can serve rows for many
// properties. An unknown name gives index -1 and with it an invalid QMetaProperty, which reports
// no notify signal; settersWriteAndAnnounceOnlyChanges checks for that before it spies.
QMetaProperty propertyOf(const QObject *object, const char *name)
{
    const QMetaObject *meta = object->metaObject();
    return meta->property(meta->indexOfProperty(name));
}

// The root differs between machines, so the expected folder is worked out at each call instead of
// standing as a literal in a data row.
QString defaultSaveFolder()
{
    return QDir(tovaro::downloadsRoot()).filePath(QStringLiteral("Downloads"));
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each test function, so
// every row starts with its own controller on a cleared store. A slot ending in _data fills the
// table for the slot of the same name without the suffix.
class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { apptest::prepareProcess(); }
    void init()
    {
        // The state has to be cleared before the controller is made, since a new controller reads
        // stored values while it is built: storedSegmentCountIsClampedForTheEngine and
        // speedLimitReachesEngineInBytes rely on that.
        apptest::clearState();
        m_controller = apptest::makeController();
    }
    // Runs after a failed check too, because a failing QCOMPARE only returns from the test
    // function. The next init() therefore clears the state with no controller of this class alive.
    void cleanup() { m_controller.reset(); }
    void gettersFollowAnotherProgramsWrite();

    void freshStoreShowsDefaults_data();
    void freshStoreShowsDefaults();
    void settersWriteAndAnnounceOnlyChanges_data();
    void settersWriteAndAnnounceOnlyChanges();
    void normalisingSetters_data();
    void normalisingSetters();
    void segmentCountAlwaysWritesClampedAndReachesEngine_data();
    void segmentCountAlwaysWritesClampedAndReachesEngine();
    void storedSegmentCountIsClampedForTheEngine_data();
    void storedSegmentCountIsClampedForTheEngine();
    void defaultSaveDirAlwaysWrites();
    void speedLimitReachesEngineInBytes();
    void lastPlaylistSaveDirFollowsDefaultUntilSet();
    void maxActiveTorrentsChangeRefreshesTasks();
    void storedValuesOutOfRangeAreReturnedAsStored();
    void seedingSwitchFollowsTheStoreFile();

private:
    // Some tests destroy and rebuild the controller midway to imitate a restart. An engine pointer
    // or a signal spy taken before such a reset belongs to the old controller; ask the new one for
    // its engine again.
    std::unique_ptr<AppController> m_controller;
};

// Each row pairs a property name with the value its getter must give while the store holds no key
// for it. A changed default has to be changed here and, where the property is listed there, in
// settersWriteAndAnnounceOnlyChanges_data as well.
void SettingsTest::freshStoreShowsDefaults_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("closeToTray") << QByteArray("closeToTray") << QVariant(true);
    QTest::newRow("torrentSupportEnabled") << QByteArray("torrentSupportEnabled") << QVariant(true);
    QTest::newRow("disableSeeding") << QByteArray("disableSeeding") << QVariant(false);
    QTest::newRow("allowQualityFallback") << QByteArray("allowQualityFallback") << QVariant(true);
    QTest::newRow("downloadSubtitles") << QByteArray("downloadSubtitles") << QVariant(true);
    QTest::newRow("subtitleLanguage") << QByteArray("subtitleLanguage") << QVariant(QStringLiteral("en"));
    QTest::newRow("youtubeForceMp4") << QByteArray("youtubeForceMp4") << QVariant(true);
    QTest::newRow("segmentCount") << QByteArray("segmentCount") << QVariant(8);
    QTest::newRow("speedLimitEnabled") << QByteArray("speedLimitEnabled") << QVariant(false);
    QTest::newRow("speedLimitKBps") << QByteArray("speedLimitKBps") << QVariant(0);
    QTest::newRow("torrentUploadLimitEnabled") << QByteArray("torrentUploadLimitEnabled") << QVariant(false);
    QTest::newRow("torrentUploadLimitKBps") << QByteArray("torrentUploadLimitKBps") << QVariant(0);
    QTest::newRow("torrentUploadBoostSeeding") << QByteArray("torrentUploadBoostSeeding") << QVariant(true);
    QTest::newRow("autoDetectPlaylist") << QByteArray("autoDetectPlaylist") << QVariant(true);
    QTest::newRow("playlistDisableConfirmed") << QByteArray("playlistDisableConfirmed") << QVariant(false);
    QTest::newRow("mp4BadgeSeen") << QByteArray("mp4BadgeSeen") << QVariant(false);
    QTest::newRow("tutorialShown") << QByteArray("tutorialShown") << QVariant(false);
    QTest::newRow("totalDownloadedText") << QByteArray("totalDownloadedText") << QVariant(QStringLiteral("0 B"));
    QTest::newRow("totalDownloadedCount") << QByteArray("totalDownloadedCount") << QVariant(0);
    QTest::newRow("startHidden") << QByteArray("startHidden") << QVariant(false);
    // This row and the next pin the exact version and build strings, so they have to move together
    // with the program's own.
    QTest::newRow("appVersion") << QByteArray("appVersion") << QVariant(QStringLiteral("1.3.4"));
    QTest::newRow("appBuild") << QByteArray("appBuild") << QVariant(QStringLiteral("2026103101"));
    QTest::newRow("pledgeAccepted") << QByteArray("pledgeAccepted") << QVariant(false);
    QTest::newRow("postQueueAction") << QByteArray("postQueueAction") << QVariant(0);
    QTest::newRow("maxActiveTorrents") << QByteArray("maxActiveTorrents") << QVariant(1);
}

// The named property differs from row to row, while the folder checks below are repeated for each.
// The pledge is not accepted on a fresh store, as its own row expects, so the last check amounts
// to the default folder not existing yet.
void SettingsTest::freshStoreShowsDefaults()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    QCOMPARE(m_controller->property(property.constData()), expected);
    // Folders are machine-dependent; they get their own checks.
    QCOMPARE(m_controller->defaultSaveDir(), defaultSaveFolder());
    // With nothing stored for playlists, this getter falls back to the default save folder;
    // lastPlaylistSaveDirFollowsDefaultUntilSet covers how long that lasts.
    QCOMPARE(m_controller->lastPlaylistSaveDir(), defaultSaveFolder());
    // Made with the category folders, once the usage pledge is accepted.
    QCOMPARE(QFileInfo(defaultSaveFolder()).isDir(), m_controller->pledgeAccepted());
}

// The defaultValue must be what the getter gives on a fresh store, or the first set in the test
// would count as a change. The otherValue must differ from it and pass the setter unaltered: 2 for
// postQueueAction is the highest value that is not lowered. segmentCount cannot be listed here,
// because its setter announces even an unchanged value.
void SettingsTest::settersWriteAndAnnounceOnlyChanges_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("otherValue");
    QTest::newRow("closeToTray") << QByteArray("closeToTray") << "app/closeToTray" << QVariant(true) << QVariant(false);
    QTest::newRow("torrentSupportEnabled")
        << QByteArray("torrentSupportEnabled") << "engine/torrentSupportEnabled" << QVariant(true) << QVariant(false);
    QTest::newRow("disableSeeding") << QByteArray("disableSeeding") << "engine/disableSeeding" << QVariant(false)
                                    << QVariant(true);
    QTest::newRow("allowQualityFallback")
        << QByteArray("allowQualityFallback") << "engine/allowQualityFallback" << QVariant(true) << QVariant(false);
    QTest::newRow("downloadSubtitles") << QByteArray("downloadSubtitles") << "engine/downloadSubtitles"
                                       << QVariant(true) << QVariant(false);
    QTest::newRow("youtubeForceMp4") << QByteArray("youtubeForceMp4") << "engine/youtubeForceMp4" << QVariant(true)
                                     << QVariant(false);
    QTest::newRow("subtitleLanguage") << QByteArray("subtitleLanguage") << "engine/subtitleLanguage"
                                      << QVariant(QStringLiteral("en")) << QVariant(QStringLiteral("ar"));
    QTest::newRow("speedLimitEnabled") << QByteArray("speedLimitEnabled") << "engine/speedLimitEnabled"
                                       << QVariant(false) << QVariant(true);
    QTest::newRow("speedLimitKBps") << QByteArray("speedLimitKBps") << "engine/speedLimitKBps" << QVariant(0)
                                    << QVariant(512);
    QTest::newRow("torrentUploadLimitEnabled") << QByteArray("torrentUploadLimitEnabled")
                                               << "engine/torrentUploadLimitEnabled" << QVariant(false) << QVariant(true);
    QTest::newRow("torrentUploadLimitKBps") << QByteArray("torrentUploadLimitKBps") << "engine/torrentUploadLimitKBps"
                                            << QVariant(0) << QVariant(64);
    QTest::newRow("torrentUploadBoostSeeding") << QByteArray("torrentUploadBoostSeeding")
                                               << "engine/torrentUploadBoostSeeding" << QVariant(true) << QVariant(false);
    QTest::newRow("autoDetectPlaylist") << QByteArray("autoDetectPlaylist") << "ui/autoDetectPlaylist"
                                        << QVariant(true) << QVariant(false);
    QTest::newRow("playlistDisableConfirmed") << QByteArray("playlistDisableConfirmed") << "ui/playlistDisableConfirmed"
                                              << QVariant(false) << QVariant(true);
    QTest::newRow("mp4BadgeSeen") << QByteArray("mp4BadgeSeen") << "ui/mp4BadgeSeen" << QVariant(false)
                                  << QVariant(true);
    QTest::newRow("pledgeAccepted") << QByteArray("pledgeAccepted") << "app/pledgeAccepted" << QVariant(false)
                                    << QVariant(true);
    QTest::newRow("postQueueAction") << QByteArray("postQueueAction") << "engine/postQueueAction" << QVariant(0)
                                     << QVariant(2);
    // The key does not follow the property's name here, which is why the table spells out each key
    // instead of deriving it.
    QTest::newRow("maxActiveTorrents") << QByteArray("maxActiveTorrents") << "torrent/maxActive" << QVariant(1)
                                       << QVariant(3);
}

// Takes one property through default, other, other again and default, with the signal count going
// 0, 1, 1, 2. Properties are set by name through the meta-object, the way a binding would reach
// them.
void SettingsTest::settersWriteAndAnnounceOnlyChanges()
{
    QFETCH(QByteArray, property);
    QFETCH(QString, key);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, otherValue);

    const QMetaProperty meta = propertyOf(m_controller.get(), property.constData());
    // Without a notify signal there would be nothing to spy on, so a property declared without one
    // fails here with a clear cause.
    QVERIFY(meta.hasNotifySignal());
    QSignalSpy changed(m_controller.get(), meta.notifySignal());

    // The default on a fresh store: nothing written, nothing announced.
    QVERIFY(m_controller->setProperty(property.constData(), defaultValue));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QSettings().contains(key));

    // A fresh QSettings object sees this write at once, because objects on the same file within
    // one process share their contents. No sync or wait is needed before the check of the key.
    QVERIFY(m_controller->setProperty(property.constData(), otherValue));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(QSettings().value(key), otherValue);
    QCOMPARE(m_controller->property(property.constData()), otherValue);

    // The same value again changes nothing.
    QVERIFY(m_controller->setProperty(property.constData(), otherValue));
    QCOMPARE(changed.count(), 1);

    QVERIFY(m_controller->setProperty(property.constData(), defaultValue));
    QCOMPARE(changed.count(), 2);
    // Going back to the default stores it explicitly and does not remove the key: a missing key
    // would give an invalid QVariant here, which would not match.
    QCOMPARE(QSettings().value(key), defaultValue);
}

// The announced count follows from comparing the normalised value, not the given one, with the
// current default. A speed limit of -5 becomes 0, which is already in force, so 0 signals; a
// torrent maximum of -4 also becomes 0, but the default is 1, so 1 signal.
void SettingsTest::normalisingSetters_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<int>("announced");
    QTest::newRow("negative speed limit at 0") << QByteArray("speedLimitKBps") << QVariant(-5) << QVariant(0) << 0;
    QTest::newRow("negative upload limit at 0") << QByteArray("torrentUploadLimitKBps") << QVariant(-3) << QVariant(0) << 0;
    QTest::newRow("language trimmed") << QByteArray("subtitleLanguage") << QVariant(QStringLiteral("  ar \t"))
                                      << QVariant(QStringLiteral("ar")) << 1;
    // Trimming leaves nothing, and an empty language falls back to "en". That is the default
    // already, hence no signal.
    QTest::newRow("blank language is en") << QByteArray("subtitleLanguage") << QVariant(QStringLiteral("   "))
                                          << QVariant(QStringLiteral("en")) << 0;
    QTest::newRow("post-queue action above 2 at 2") << QByteArray("postQueueAction") << QVariant(9) << QVariant(2) << 1;
    QTest::newRow("negative post-queue action at 0") << QByteArray("postQueueAction") << QVariant(-1) << QVariant(0) << 0;
    QTest::newRow("negative torrent maximum at 0") << QByteArray("maxActiveTorrents") << QVariant(-4) << QVariant(0) << 1;
}

void SettingsTest::normalisingSetters()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, given);
    QFETCH(QVariant, expected);
    QFETCH(int, announced);
    QSignalSpy changed(m_controller.get(), propertyOf(m_controller.get(), property.constData()).notifySignal());
    m_controller->setProperty(property.constData(), given);
    // For the speed limit, the post-queue action and the torrent maximum the getter returns stored
    // values unclamped, as storedValuesOutOfRangeAreReturnedAsStored shows. A normalised value
    // read back here is therefore the setter's work.
    QCOMPARE(m_controller->property(property.constData()), expected);
    QCOMPARE(changed.count(), announced);
}

// The accepted range is 1 to 16: 0 is raised to 1 and 100 lowered to 16. The row with the current
// 8 is the one that shows the setter writing and announcing without a change.
void SettingsTest::segmentCountAlwaysWritesClampedAndReachesEngine_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("stored");
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("100") << 100 << 16;
    QTest::newRow("the current 8") << 8 << 8;
    QTest::newRow("12") << 12 << 12;
}

void SettingsTest::segmentCountAlwaysWritesClampedAndReachesEngine()
{
    QFETCH(int, given);
    QFETCH(int, stored);
    QSignalSpy changed(m_controller.get(), &AppController::segmentCountChanged);
    m_controller->setSegmentCount(given);
    QCOMPARE(changed.count(), 1);
    // A missing key would read as 0, which no row expects, so this also proves the write for the
    // row that sets the current value.
    QCOMPARE(QSettings().value(QStringLiteral("engine/segmentCount")).toInt(), stored);
    QCOMPARE(m_controller->engine()->defaultConnections, stored);
}

void SettingsTest::storedSegmentCountIsClampedForTheEngine_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("connections");
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("40") << 40 << 16;
    QTest::newRow("5") << 5 << 5;
}

// The clamp for the engine is applied when a stored count is loaded, not only in the setter. With
// 40 in the store the engine gets 16 connections, while the getter still reports 40.
void SettingsTest::storedSegmentCountIsClampedForTheEngine()
{
    QFETCH(int, stored);
    QFETCH(int, connections);
    // The old controller goes first, so that the value is written with no controller running and
    // can reach the engine only through the construction of the new one.
    m_controller.reset();
    QSettings().setValue(QStringLiteral("engine/segmentCount"), stored);
    m_controller = apptest::makeController();
    QCOMPARE(m_controller->engine()->defaultConnections, connections);
    QCOMPARE(m_controller->segmentCount(), stored);
}

// Unlike the setters that skip an unchanged value, this one writes and announces on each call, so
// setting the same folder twice gives two signals.
void SettingsTest::defaultSaveDirAlwaysWrites()
{
    QSignalSpy changed(m_controller.get(), &AppController::defaultSaveDirChanged);
    const QString current = m_controller->defaultSaveDir();
    m_controller->setDefaultSaveDir(current);
    QCOMPARE(changed.count(), 1);
    // The folder came from the default until now. A missing key would read as an empty string, so
    // a match shows that the call turned the default into a stored value.
    QCOMPARE(QSettings().value(QStringLiteral("paths/defaultSaveDir")).toString(), current);
    m_controller->setDefaultSaveDir(current);
    QCOMPARE(changed.count(), 2);
    // Stored as given: no trimming, no check that it exists.
    m_controller->setDefaultSaveDir(QStringLiteral(" /no/such folder "));
    QCOMPARE(m_controller->defaultSaveDir(), QStringLiteral(" /no/such folder "));
}

// The engine's limit depends on two settings, the switch and the number: it is the number times
// 1024 while the switch is on, and 0 while it is off. 512 KB/s thus reaches the engine as 524288
// only once the limit is enabled.
void SettingsTest::speedLimitReachesEngineInBytes()
{
    DownloadEngine *engine = m_controller->engine();
    m_controller->setSpeedLimitKBps(512);
    QCOMPARE(engine->speedLimitBps(), 0); // the limit is off
    QSignalSpy enabled(m_controller.get(), &AppController::speedLimitEnabledChanged);
    m_controller->setSpeedLimitEnabled(true);
    QCOMPARE(enabled.count(), 1);
    QCOMPARE(engine->speedLimitBps(), qint64(512) * 1024);
    m_controller->setSpeedLimitKBps(3000000); // beyond 32 bits once in bytes
    // 3000000 * 1024 is 3072000000, above the 2147483647 a 32-bit int can hold. The cast has to be
    // on an operand, so that the multiplication itself is done in 64 bits.
    QCOMPARE(engine->speedLimitBps(), qint64(3000000) * 1024);
    m_controller->setSpeedLimitEnabled(false);
    QCOMPARE(engine->speedLimitBps(), 0);
    // Switching the limit off sets only the engine's value to 0; the stored number survives and
    // applies again when the switch is turned back on.
    QCOMPARE(QSettings().value(QStringLiteral("engine/speedLimitKBps")).toInt(), 3000000);

    // A new controller pushes the stored limit at once.
    m_controller->setSpeedLimitEnabled(true);
    // Both the switch and the number are in the store by now. The engine pointer taken at the top
    // came from this controller, so the check below asks the new one.
    m_controller.reset();
    m_controller = apptest::makeController();
    QCOMPARE(m_controller->engine()->speedLimitBps(), qint64(3000000) * 1024);
}

// The playlist folder has no value of its own until one is set that differs from what the getter
// already shows. From then on it is independent of the default folder.
void SettingsTest::lastPlaylistSaveDirFollowsDefaultUntilSet()
{
    QSignalSpy changed(m_controller.get(), &AppController::lastPlaylistSaveDirChanged);
    // This passes the value the getter already returns by fallback, so it is no change. Storing it
    // would freeze the folder, and the later move of the default to "/srv/elsewhere" would no
    // longer show through.
    m_controller->setLastPlaylistSaveDir(m_controller->defaultSaveDir());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QSettings().contains(QStringLiteral("ui/lastPlaylistSaveDir")));

    m_controller->setDefaultSaveDir(QStringLiteral("/srv/elsewhere"));
    QCOMPARE(m_controller->lastPlaylistSaveDir(), QStringLiteral("/srv/elsewhere"));

    m_controller->setLastPlaylistSaveDir(QStringLiteral("/srv/playlists"));
    QCOMPARE(changed.count(), 1);
    m_controller->setDefaultSaveDir(QStringLiteral("/srv/third"));
    QCOMPARE(m_controller->lastPlaylistSaveDir(), QStringLiteral("/srv/playlists"));
}

// Only a change of the torrent maximum is announced to the pages as a change of the tasks.
void SettingsTest::maxActiveTorrentsChangeRefreshesTasks()
{
    QSignalSpy tasks(m_controller.get(), &AppController::tasksChanged);
    // 1 is the default, so this is no change and must not reach the pages.
    m_controller->setMaxActiveTorrents(1);
    QCOMPARE(tasks.count(), 0);
    // 0 is accepted as a maximum in its own right; it is also what negative values are turned
    // into.
    m_controller->setMaxActiveTorrents(0);
    QCOMPARE(tasks.count(), 1);
    QCOMPARE(QSettings().value(QStringLiteral("torrent/maxActive")).toInt(), 0);
    // This does change a setting, from 0 to 1, but one that does not concern the task list, so the
    // count stays at 1.
    m_controller->setPostQueueAction(1);
    QCOMPARE(tasks.count(), 1);
}

// Range limits belong to the setters, not to these getters: whatever is in the store comes back as
// it is. The values are written straight to the store, past the setters, and the running
// controller sees them without a wait because both share the store within this process.
void SettingsTest::storedValuesOutOfRangeAreReturnedAsStored()
{
    QSettings settings;
    settings.setValue(QStringLiteral("torrent/maxActive"), 7);
    settings.setValue(QStringLiteral("engine/postQueueAction"), 5);
    settings.setValue(QStringLiteral("engine/speedLimitKBps"), -40);
    // 5 * 1024 * 1024 * 1024 is 5368709120, too large for 32 bits, so the product starts from a
    // qint64. The text counts in steps of 1024, which makes this exactly "5.00 GB".
    settings.setValue(QStringLiteral("stats/totalBytesDownloaded"), qint64(5) * 1024 * 1024 * 1024);
    settings.setValue(QStringLiteral("stats/totalDownloadsCount"), 7);
    settings.setValue(QStringLiteral("engine/segmentCount"), QStringLiteral("many"));
    QCOMPARE(m_controller->speedLimitKBps(), -40);
    QCOMPARE(m_controller->totalDownloadedText(), QStringLiteral("5.00 GB"));
    QCOMPARE(m_controller->totalDownloadedCount(), 7);
    // Text that is no number converts to 0. The default of 8 stands in only for a missing key, not
    // for an unreadable one.
    QCOMPARE(m_controller->segmentCount(), 0);
    QCOMPARE(m_controller->maxActiveTorrents(), 7);
    QCOMPARE(m_controller->postQueueAction(), 5);
}

// The seeding switch is read once, not at each of the list's and the engine's asks: a change
// another writer makes to the store's file (another store object here) is followed, announced
// once and reaches the engine as the setter's does.
void SettingsTest::seedingSwitchFollowsTheStoreFile()
{
    QVERIFY(!m_controller->disableSeeding());
    QSignalSpy changed(m_controller.get(), &AppController::disableSeedingChanged);
    {
        // The inner scope matters: destroying the QSettings object writes its pending change out
        // to the file, and the file is what the controller follows.
        QSettings other;
        other.setValue(QStringLiteral("engine/disableSeeding"), true);
    }
    // The wait also runs the event loop, without which the controller could not hear of the file's
    // change; until then the getter keeps giving the value it read earlier.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->disableSeeding(), testutil::kEventTimeoutMs);
    // No further wait here: by the time the getter shows the new value, the signal and the push to
    // the engine must already have happened.
    QCOMPARE(changed.count(), 1);
    QVERIFY(m_controller->engine()->disableSeeding());

    // The setter's own write is no change to follow.
    m_controller->setDisableSeeding(false);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!m_controller->disableSeeding());
    QCOMPARE(QSettings().value(QStringLiteral("engine/disableSeeding")).toBool(), false);
    {
        QSettings other;
        other.setValue(QStringLiteral("engine/disableSeeding"), true);
    }
    // The three signals are the first outside write, the setter and this second outside write.
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 3, testutil::kEventTimeoutMs);
    // Confirms that the third signal came with the outside value true and was not a late echo of
    // the setter's own false.
    QVERIFY(m_controller->disableSeeding());
}

// The getters read one long-lived store: what another program writes into the file reaches
// them once the file has changed, as a store opened at each read would see it.
void SettingsTest::gettersFollowAnotherProgramsWrite()
{
    // Both values are read before the file is touched, so the store is already loaded and the
    // later values can only come from reading the file again.
    QCOMPARE(m_controller->maxSimultaneousDownloads(), 2);
    QCOMPARE(m_controller->segmentCount(), 8);
    const QString file = QSettings().fileName();
    QFile conf(file);
    // Append keeps what the file already holds and creates it if it is not there. The text written
    // starts with a newline in case the last line lacks one, and its sections correspond to the
    // part of a key before the slash.
    QVERIFY(conf.open(QIODevice::Append | QIODevice::Text));
    // Written beside the store, not through it, as another program would.
    conf.write("\n[queue]\nmaxSimultaneousDownloads=5\n\n[engine]\nsegmentCount=3\n");
    // Closing flushes the buffered text, so the whole addition is in the file before the wait
    // begins.
    conf.close();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->maxSimultaneousDownloads(), 5, testutil::kEventTimeoutMs);
    // Both keys were added together, so once the first is visible the second needs no wait of its
    // own.
    QCOMPARE(m_controller->segmentCount(), 3);
}

// Creates a QCoreApplication without a GUI: no display is needed, yet there is an event loop for
// the waits above. The .moc include is required because a class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
