// AppController: the preference properties. Every getter reads the settings store; every
// setter writes through, pushes the value where it steers the engine and announces the change.

#include "appcontroller.h"

#include "apppaths.h"
#include "clipboardmonitor.h"
#include "downloadengine.h"
#include "downloadtask.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

// Preferences are read through setting() and written through short-lived QSettings objects; Qt
// shares the values between such objects within a process, so a getter sees a write at once.
// Setters store first, then push the value to the engine or clipboard monitor where one of them
// needs it, then signal, so a listener that reads back gets the new value. Two things are also
// held in memory: the seeding switch, cached after its first read, and finished downloads not yet
// added to the stored totals.
void writeSetting(const QString &key, const QVariant &value)
{
    QSettings().setValue(key, value);
}

// The general setter: writes and announces only a change against the current (effective) value.
template <typename T, typename Getter, typename Signal>
bool setIfChanged(AppController *controller, const QString &key, const T &value, Getter getter, Signal signal)
{
    // The getter's answer includes its default. On a fresh store setCloseToTray(true) equals the
    // default true, so nothing is written or announced, while false is stored and signalled. The
    // returned bool lets a caller add work for real changes only.
    if ((controller->*getter)() == value)
        return false;
    writeSetting(key, value);
    emit(controller->*signal)();
    return true;
}

namespace keys {
// Each string is the name under which a user's choice is already stored; renaming one loses that
// choice and brings the default back.
const QString closeToTray = QStringLiteral("app/closeToTray");
const QString torrentSupportEnabled = QStringLiteral("engine/torrentSupportEnabled");
const QString disableSeeding = QStringLiteral("engine/disableSeeding");
const QString allowQualityFallback = QStringLiteral("engine/allowQualityFallback");
const QString downloadSubtitles = QStringLiteral("engine/downloadSubtitles");
const QString subtitleLanguage = QStringLiteral("engine/subtitleLanguage");
const QString youtubeForceMp4 = QStringLiteral("engine/youtubeForceMp4");
const QString segmentCount = QStringLiteral("engine/segmentCount");
const QString speedLimitEnabled = QStringLiteral("engine/speedLimitEnabled");
const QString speedLimitKBps = QStringLiteral("engine/speedLimitKBps");
const QString torrentUploadLimitEnabled = QStringLiteral("engine/torrentUploadLimitEnabled");
const QString torrentUploadLimitKBps = QStringLiteral("engine/torrentUploadLimitKBps");
const QString torrentUploadBoostSeeding = QStringLiteral("engine/torrentUploadBoostSeeding");
const QString defaultSaveDir = QStringLiteral("paths/defaultSaveDir");
const QString autoDetectPlaylist = QStringLiteral("ui/autoDetectPlaylist");
const QString lastPlaylistSaveDir = QStringLiteral("ui/lastPlaylistSaveDir");
const QString playlistDisableConfirmed = QStringLiteral("ui/playlistDisableConfirmed");
const QString mp4BadgeSeen = QStringLiteral("ui/mp4BadgeSeen");
const QString tutorialShown = QStringLiteral("onboarding/tutorialShown");
const QString postQueueAction = QStringLiteral("engine/postQueueAction");
const QString maxActiveTorrents = QStringLiteral("torrent/maxActive");
const QString totalBytesDownloaded = QStringLiteral("stats/totalBytesDownloaded");
const QString totalDownloadsCount = QStringLiteral("stats/totalDownloadsCount");
} // namespace keys

QString normalisedLanguage(const QString &language)
{
    // " de " becomes "de", and blank text becomes "en", the same default the getter uses.
    const QString trimmed = language.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("en") : trimmed;
}

} // namespace

QVariant AppController::setting(const QString &key, const QVariant &fallback) const
{
    // A settings store serves one thread: other threads (texts made by workers) open their own.
    if (QThread::currentThread() != thread())
        return QSettings().value(key, fallback);
    // Created on the first read from the controller's own thread and kept, so frequent getters do
    // not open a store each time. The const_cast is there because a const method must name the
    // controller as the parent that will delete the reader.
    if (!m_settingsReader)
        m_settingsReader = new QSettings(const_cast<AppController *>(this));
    return m_settingsReader->value(key, fallback);
}

QString AppController::defaultSaveDir() const
{
    // With a downloads root of /data the fallback is /data/Downloads; without a root it is an
    // empty string. It is worked out on each call and not stored.
    QString fallback;
    const QString root = tovaro::downloadsRoot();
    if (!root.isEmpty())
        fallback = QDir(root).filePath(QStringLiteral("Downloads"));
    return setting(keys::defaultSaveDir, fallback).toString();
}

void AppController::setDefaultSaveDir(const QString &dir)
{
    writeSetting(keys::defaultSaveDir, dir);
    emit defaultSaveDirChanged();
}

int AppController::segmentCount() const
{
    return setting(keys::segmentCount, 8).toInt();
}

void AppController::setSegmentCount(int count)
{
    // Kept within 1 to 16: 0 becomes 1 and 40 becomes 16. The engine receives the same clamped
    // number that is stored.
    const int clamped = std::clamp(count, 1, 16);
    writeSetting(keys::segmentCount, clamped);
    // Without an engine the number is only stored.
    if (m_engine)
        m_engine->defaultConnections = clamped;
    emit segmentCountChanged();
}

bool AppController::speedLimitEnabled() const
{
    return setting(keys::speedLimitEnabled, false).toBool();
}

void AppController::setSpeedLimitEnabled(bool enabled)
{
    // Written out instead of using setIfChanged(), because the engine has to be updated between
    // the write and the signal.
    if (enabled == speedLimitEnabled())
        return;
    // Must precede applySpeedLimit(), which takes both values from the store and not from an
    // argument.
    writeSetting(keys::speedLimitEnabled, enabled);
    applySpeedLimit();
    emit speedLimitEnabledChanged();
}

int AppController::speedLimitKBps() const
{
    return setting(keys::speedLimitKBps, 0).toInt();
}

void AppController::setSpeedLimitKBps(int kbps)
{
    // Clamped before the comparison, so -5 while the limit is 0 counts as no change.
    const int value = std::max(kbps, 0);
    if (value == speedLimitKBps())
        return;
    writeSetting(keys::speedLimitKBps, value);
    applySpeedLimit();
    emit speedLimitKBpsChanged();
}

void AppController::applySpeedLimit()
{
    if (!m_engine)
        return;
    // The engine gets bytes per second, with 0 whenever the switch is off: 500 becomes 512000.
    // Widening to 64 bits comes before the multiplication, since 3000000 * 1024 would overflow an
    // int.
    m_engine->setSpeedLimit(speedLimitEnabled() ? qint64(speedLimitKBps()) * 1024 : 0);
}

bool AppController::torrentUploadLimitEnabled() const
{
    return setting(keys::torrentUploadLimitEnabled, false).toBool();
}

void AppController::setTorrentUploadLimitEnabled(bool enabled)
{
    // The upload setters only store and announce; unlike the download limit, nothing is pushed to
    // the engine from here.
    setIfChanged(this, keys::torrentUploadLimitEnabled, enabled, &AppController::torrentUploadLimitEnabled,
                 &AppController::torrentUploadLimitEnabledChanged);
}

int AppController::torrentUploadLimitKBps() const
{
    return setting(keys::torrentUploadLimitKBps, 0).toInt();
}

void AppController::setTorrentUploadLimitKBps(int kbps)
{
    // A negative limit is turned into 0 before it is compared and stored.
    setIfChanged(this, keys::torrentUploadLimitKBps, std::max(kbps, 0), &AppController::torrentUploadLimitKBps,
                 &AppController::torrentUploadLimitKBpsChanged);
}

bool AppController::torrentUploadBoostSeeding() const
{
    return setting(keys::torrentUploadBoostSeeding, true).toBool();
}

void AppController::setTorrentUploadBoostSeeding(bool boost)
{
    setIfChanged(this, keys::torrentUploadBoostSeeding, boost, &AppController::torrentUploadBoostSeeding,
                 &AppController::torrentUploadBoostSeedingChanged);
}

bool AppController::closeToTray() const
{
    return setting(keys::closeToTray, true).toBool();
}

void AppController::setCloseToTray(bool enabled)
{
    setIfChanged(this, keys::closeToTray, enabled, &AppController::closeToTray, &AppController::closeToTrayChanged);
}

bool AppController::torrentSupportEnabled() const
{
    return setting(keys::torrentSupportEnabled, true).toBool();
}

void AppController::setTorrentSupportEnabled(bool enabled)
{
    // The task list is told to refresh only when the switch really changed.
    if (setIfChanged(this, keys::torrentSupportEnabled, enabled, &AppController::torrentSupportEnabled,
                     &AppController::torrentSupportEnabledChanged))
        emit tasksChanged();
}

bool AppController::disableSeeding() const
{
    // The cache has three states: negative for not read yet, 0 for off and 1 for on. The first
    // call fills it from the store, and later calls leave the settings alone.
    int known = m_disableSeeding.load();
    if (known < 0) {
        known = setting(keys::disableSeeding, false).toBool() ? 1 : 0;
        m_disableSeeding.store(known);
    }
    return known == 1;
}

void AppController::setDisableSeeding(bool disabled)
{
    // This comparison also fills the cache if it was still unread.
    if (disabled == disableSeeding())
        return;
    // Updated before the signal, because the getter answers from the cache and a listener would
    // otherwise read the old value.
    m_disableSeeding.store(disabled ? 1 : 0);
    writeSetting(keys::disableSeeding, disabled);
    emit disableSeedingChanged();
}

// Brings the cache into line when the settings file was changed from outside. It signals only if
// the stored value differs from the cached one, and writes nothing back.
void AppController::followDisableSeeding()
{
    // The getters' store first takes in what another program wrote to the file.
    if (m_settingsReader)
        m_settingsReader->sync();
    if (m_disableSeeding.load() < 0)
        return; // not read yet: the first read takes the file as it is
    // Read from the store directly; disableSeeding() would return the cached value, and the
    // comparison would never find a difference.
    const bool stored = setting(keys::disableSeeding, false).toBool();
    if (stored == disableSeeding())
        return;
    m_disableSeeding.store(stored ? 1 : 0);
    emit disableSeedingChanged();
}

bool AppController::allowQualityFallback() const
{
    return setting(keys::allowQualityFallback, true).toBool();
}

void AppController::setAllowQualityFallback(bool allowed)
{
    setIfChanged(this, keys::allowQualityFallback, allowed, &AppController::allowQualityFallback,
                 &AppController::allowQualityFallbackChanged);
}

bool AppController::downloadSubtitles() const
{
    return setting(keys::downloadSubtitles, true).toBool();
}

void AppController::setDownloadSubtitles(bool enabled)
{
    setIfChanged(this, keys::downloadSubtitles, enabled, &AppController::downloadSubtitles,
                 &AppController::downloadSubtitlesChanged);
}

bool AppController::youtubeForceMp4() const
{
    return setting(keys::youtubeForceMp4, true).toBool();
}

void AppController::setYoutubeForceMp4(bool enabled)
{
    setIfChanged(this, keys::youtubeForceMp4, enabled, &AppController::youtubeForceMp4,
                 &AppController::youtubeForceMp4Changed);
}

QString AppController::subtitleLanguage() const
{
    return setting(keys::subtitleLanguage, QStringLiteral("en")).toString();
}

void AppController::setSubtitleLanguage(const QString &language)
{
    // Normalised first, so " en " against a stored "en" is no change.
    setIfChanged(this, keys::subtitleLanguage, normalisedLanguage(language), &AppController::subtitleLanguage,
                 &AppController::subtitleLanguageChanged);
}

bool AppController::autoDetectPlaylist() const
{
    return setting(keys::autoDetectPlaylist, true).toBool();
}

void AppController::setAutoDetectPlaylist(bool enabled)
{
    // Handled by hand for the sake of the clipboard monitor, which is switched before the change
    // is announced. Without a monitor the value is only stored.
    if (enabled == autoDetectPlaylist())
        return;
    writeSetting(keys::autoDetectPlaylist, enabled);
    if (m_clipboardMonitor)
        m_clipboardMonitor->setEnabled(enabled);
    emit autoDetectPlaylistChanged();
}

QString AppController::lastPlaylistSaveDir() const
{
    // An invalid QVariant as the default shows whether the key was ever stored. Until then the
    // playlist folder follows defaultSaveDir(), including later changes to it.
    const QVariant stored = setting(keys::lastPlaylistSaveDir, QVariant());
    return stored.isValid() ? stored.toString() : defaultSaveDir();
}

void AppController::setLastPlaylistSaveDir(const QString &dir)
{
    // Compared with the effective folder: picking the current default while nothing is stored
    // writes nothing, so the playlist folder goes on following the default.
    setIfChanged(this, keys::lastPlaylistSaveDir, dir, &AppController::lastPlaylistSaveDir,
                 &AppController::lastPlaylistSaveDirChanged);
}

bool AppController::playlistDisableConfirmed() const
{
    return setting(keys::playlistDisableConfirmed, false).toBool();
}

void AppController::setPlaylistDisableConfirmed(bool confirmed)
{
    setIfChanged(this, keys::playlistDisableConfirmed, confirmed, &AppController::playlistDisableConfirmed,
                 &AppController::playlistDisableConfirmedChanged);
}

bool AppController::mp4BadgeSeen() const
{
    return setting(keys::mp4BadgeSeen, false).toBool();
}

void AppController::setMp4BadgeSeen(bool seen)
{
    setIfChanged(this, keys::mp4BadgeSeen, seen, &AppController::mp4BadgeSeen, &AppController::mp4BadgeSeenChanged);
}

bool AppController::tutorialShown() const
{
    return setting(keys::tutorialShown, false).toBool();
}

int AppController::postQueueAction() const
{
    return setting(keys::postQueueAction, 0).toInt();
}

void AppController::setPostQueueAction(int action)
{
    // Limited to 0 to 2, the values triggerPostQueueAction() can deal with: -1 becomes 0 and 7
    // becomes 2.
    setIfChanged(this, keys::postQueueAction, std::clamp(action, 0, 2), &AppController::postQueueAction,
                 &AppController::postQueueActionChanged);
}

int AppController::maxActiveTorrents() const
{
    return setting(keys::maxActiveTorrents, 1).toInt();
}

void AppController::setMaxActiveTorrents(int count)
{
    // Negative counts become 0, and there is no upper bound. A real change also refreshes the task
    // list.
    if (setIfChanged(this, keys::maxActiveTorrents, std::max(count, 0), &AppController::maxActiveTorrents,
                     &AppController::maxActiveTorrentsChanged))
        emit tasksChanged();
}

QString AppController::totalDownloadedText() const
{
    // Adds the bytes not yet written, so the figure is current even while a batch is being
    // gathered: 5000 stored and 200 waiting show as 5200 bytes' worth.
    return DownloadTask::humanSize(setting(keys::totalBytesDownloaded, 0).toLongLong() + m_uncountedBytes);
}

int AppController::totalDownloadedCount() const
{
    return setting(keys::totalDownloadsCount, 0).toInt() + m_uncountedDownloads;
}

void AppController::countFinishedDownload(qint64 bytes, bool withBatch)
{
    // A negative size adds nothing to the bytes, but the download itself is still counted.
    m_uncountedBytes += std::max<qint64>(bytes, 0);
    ++m_uncountedDownloads;
    // A download of a batch is counted with the others told together: the settings file is
    // written (and synced), and the new totals shown, once per gathering, not once per file
    // (each change of the totals' texts costs the window a frame).
    if (withBatch) {
        gatherBatchCompletions();
        return;
    }
    // A single download is written and announced straight away.
    writeDownloadCounts();
    emit downloadStatsChanged();
}

void AppController::writeDownloadCounts()
{
    // The count alone decides, since each finished download raises it, even one without bytes. A
    // call with nothing waiting leaves the settings untouched.
    if (m_uncountedDownloads == 0)
        return;
    QSettings settings;
    // Taking the waiting amount and zeroing it in one step keeps a second call from adding it
    // again.
    const qint64 bytes = std::exchange(m_uncountedBytes, 0);
    if (bytes > 0)
        settings.setValue(keys::totalBytesDownloaded, settings.value(keys::totalBytesDownloaded, 0).toLongLong() + bytes);
    // With 40 stored and 3 waiting, 43 is stored and 0 left waiting. The sum shown by
    // totalDownloadedCount() is 43 before and after, so writing does not alter the displayed
    // totals.
    settings.setValue(keys::totalDownloadsCount,
                      settings.value(keys::totalDownloadsCount, 0).toInt() + std::exchange(m_uncountedDownloads, 0));
}
