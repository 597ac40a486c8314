// AppController: the update check against the signed manifest, the pending-update record and
// the restart flag, the update download and the install that replaces the install root.

#include "appcontroller.h"

#include "apppaths.h"
#include "installroot.h"
#include "platform.h"
#include "serviceaddresses.h"
#include "singleinstance.h"
#include "updatemanifest.h"
#include "updatescripts.h"
#include "versions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

namespace {

// The first check comes seven seconds after armUpdateChecks(); the periodic ones are 21,600,000 ms
// apart, which is six hours.
constexpr int kSilentCheckDelayMs = 7000;
constexpr int kPeriodicCheckIntervalMs = 21600000;
constexpr int kQuitAfterInstallStartMs = 200;

// The update record lives in QSettings under the keys below. Each accessor builds its string on
// the first call and returns the same one afterwards. Of these keys, the version alone decides
// updatePending().
const QString &pendingVersionKey()
{
    static const QString key = QStringLiteral("update/pendingVersion");
    return key;
}

// deferUpdate() stores positive builds only. While this key is present,
// clearUpdatePendingIfUpToDate() goes by the build and ignores the version text.
const QString &pendingBuildKey()
{
    static const QString key = QStringLiteral("update/pendingBuild");
    return key;
}

// Persistent twin of m_updateRestartPending, read back by restoreUpdateRestartFlag() in a later
// run.
const QString &restartPendingKey()
{
    static const QString key = QStringLiteral("update/restartPending");
    return key;
}

// The digest of the verified archive, stored with the restart flag.
const QString &archiveSha256Key()
{
    static const QString key = QStringLiteral("update/archiveSha256");
    return key;
}

// Lower case only: installAndRestart() compares the stored digest as plain text with the output of
// toHex(), which is lower case. An empty or cut-off value fails here too.
bool isSha256Hex(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

QNetworkRequest serviceRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QLatin1String(services::ServiceUserAgent));
    return request;
}

// toLongLong() yields 0 for text that is not a decimal number; any positive manifest build would
// then count as newer.
qint64 runningBuild()
{
    return QByteArray(tovaro::BuildNumber).toLongLong();
}

} // namespace

QNetworkAccessManager *AppController::networkManager()
{
    // Created on first use and owned by the controller. The update checks and the download share
    // this one manager.
    if (!m_networkManager)
        m_networkManager = new QNetworkAccessManager(this);
    return m_networkManager;
}

// ---- check ----

void AppController::checkForUpdates(bool silent)
{
    const QUrl url = services::serviceAddress(services::ServiceAddress::UpdateManifest);
    // Without an address there is nothing to ask. A silent check ends without a signal here, as it
    // does on its other failures.
    if (url.isEmpty()) {
        if (!silent)
            emit updateCheckFailed();
        return;
    }
    QNetworkRequest request = serviceRequest(url);
    // A manifest answered from a cache could hide a newer release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = networkManager()->get(request);
    // The controller is the connection's context, so a reply that finishes after its destruction
    // calls nothing.
    connect(reply, &QNetworkReply::finished, this, [this, reply, silent] {
        // The deletion waits for the event loop, so the handler on the next line can still read
        // the reply.
        reply->deleteLater();
        handleUpdateManifestReply(reply, silent);
    });
}

// First half of a check: the manifest must arrive, parse and carry a valid signature before its
// fields are used. A newer build leads to a second request, for the release's assets, and only
// that reply can produce an offer.
void AppController::handleUpdateManifestReply(QNetworkReply *reply, bool silent)
{
    const auto failed = [this, silent] {
        if (!silent)
            emit updateCheckFailed();
    };
    if (reply->error() != QNetworkReply::NoError)
        return failed();
    const std::optional<services::UpdateManifest> manifest = services::parseUpdateManifest(reply->readAll());
    if (!manifest)
        return failed();
    // Must stay ahead of the lines below: a manifest with a bad signature may neither set the
    // expected digest nor clear the pending record.
    if (!services::verifyUpdateManifest(*manifest, m_updateKey)) {
        qWarning().noquote() << "[Updater] Manifest signature verification FAILED. Rejecting update.";
        return failed();
    }
    // Kept for downloadAndInstallUpdate(), which gets only a link from its caller and takes the
    // digest from here.
    m_expectedUpdateSha256 = manifest->sha256;

    // An equal build counts as up to date. With build 2026103101 running, a manifest of 2026103101
    // clears the pending record, while 2026103102 goes on to the release query.
    if (runningBuild() >= manifest->build) {
        clearUpdatePending();
        if (!silent)
            emit updateCheckFinished(false);
        return;
    }

    const QUrl releaseUrl = services::serviceAddress(services::ServiceAddress::ReleaseQuery);
    if (releaseUrl.isEmpty())
        return failed();
    QNetworkRequest request = serviceRequest(releaseUrl);
    request.setRawHeader("Accept", "application/vnd.github+json");
    QNetworkReply *release = networkManager()->get(request);
    // The manifest is a local that is gone when this reply arrives, so the fields needed then are
    // copied into the lambda.
    connect(release, &QNetworkReply::finished, this,
            [this, release, silent, version = manifest->version, url = manifest->archiveUrl, notes = manifest->notes,
             build = manifest->build] {
                release->deleteLater();
                handleReleaseAssetsReply(release, silent, version, url, notes, build);
            });
}

void AppController::handleReleaseAssetsReply(QNetworkReply *reply, bool silent, const QString &version,
                                              const QString &downloadUrl, const QString &notes, qint64 build)
{
    // A network error is folded into NotAnObject, so it takes the same failure path as an
    // unreadable body.
    const services::ReleaseAssets assets = reply->error() == QNetworkReply::NoError
        ? services::releaseAssets(reply->readAll())
        : services::ReleaseAssets::NotAnObject;
    if (assets == services::ReleaseAssets::NotAnObject) {
        if (!silent)
            emit updateCheckFailed();
        return;
    }
    // A release without an archive is reported as "no update" rather than as a failure. The
    // pending record is left as it was.
    if (assets == services::ReleaseAssets::NoArchive) {
        if (!silent)
            emit updateCheckFinished(false);
        return;
    }
    // The label must not be empty: updatePending() takes an empty version as no record at all.
    const QString label = version.isEmpty() ? QStringLiteral("New build") : version;
    // An installation the updater can never replace gets no offer whose "Update" can only fail;
    // the About card still learns that a newer release exists.
    const services::InstallRoot root = installRoot();
    if (!root.accepted()) {
        qInfo().noquote() << "[Updater] Release" << label << "is newer, but this installation cannot be updated in place:"
                          << root.refusal;
        if (!silent)
            emit updateCheckFinished(true);
        return;
    }
    // The build travels as a 32-bit number, as the interface takes it.
    const int build32 = int(build);
    // Recorded before it is announced, so a slot that asks updatePending() on updateAvailable
    // already gets true.
    deferUpdate(label, build32);
    emit updateAvailable(label, build32, downloadUrl, notes);
    if (!silent)
        emit updateCheckFinished(true);
}

// Both kinds of check are silent: they can announce an update but never report a failure or
// "nothing new".
void AppController::armUpdateChecks()
{
    QTimer::singleShot(kSilentCheckDelayMs, Qt::CoarseTimer, this, [this] { checkForUpdates(true); });
    // A repeated call schedules one more early check but keeps the running timer, so periodic
    // checks do not multiply.
    if (!m_updateCheckTimer) {
        m_updateCheckTimer = new QTimer(this);
        m_updateCheckTimer->setInterval(kPeriodicCheckIntervalMs);
        connect(m_updateCheckTimer, &QTimer::timeout, this, [this] { checkForUpdates(true); });
        m_updateCheckTimer->start();
    }
}

// ---- pending record and restart flag ----

void AppController::deferUpdate(const QString &version, int buildNum)
{
    QSettings settings;
    settings.setValue(pendingVersionKey(), version);
    // With no build stored, the up-to-date test falls back on comparing versions.
    if (buildNum > 0)
        settings.setValue(pendingBuildKey(), buildNum);
    emit updatePendingChanged();
}

void AppController::clearUpdatePending()
{
    QSettings settings;
    // The signal goes out only if a key was really removed; a check that finds no record to clear
    // stays quiet.
    bool existed = false;
    for (const QString &key : {pendingVersionKey(), pendingBuildKey()}) {
        if (settings.contains(key)) {
            settings.remove(key);
            existed = true;
        }
    }
    if (existed)
        emit updatePendingChanged();
}

bool AppController::updatePending() const
{
    return !QSettings().value(pendingVersionKey()).toString().isEmpty();
}

// Drops the record, the restart flag and the archive once the running program has caught up with
// the recorded update. Returning early means that the update is still ahead or that nothing was
// recorded.
void AppController::clearUpdatePendingIfUpToDate()
{
    {
        QSettings settings;
        // A stored build decides alone. If 2026103105 is stored and 2026103101 is running,
        // everything is kept; from 2026103105 on, it is cleared.
        if (settings.contains(pendingBuildKey())) {
            if (runningBuild() < settings.value(pendingBuildKey()).toLongLong())
                return;
        } else if (!settings.contains(pendingVersionKey())) {
            return;
        } else if (services::versionIsOlder(QLatin1String(tovaro::ApplicationVersion),
                                            settings.value(pendingVersionKey()).toString())) {
            return;
        }
    }
    clearUpdatePending();
    // setUpdateRestartPending() does nothing when the flag is already down, so
    // forgetVerifiedArchive() removes the stored digest itself.
    setUpdateRestartPending(false);
    forgetVerifiedArchive();
    const QString archive = tovaro::updateArchivePath();
    if (!archive.isEmpty())
        QFile::remove(archive);
}

// Carries a finished download over from an earlier run. The flag, the file and a well-formed
// digest must all be there; otherwise the flag, the digest and the file are all dropped. The
// members are set directly, so no change signal is emitted.
void AppController::restoreUpdateRestartFlag()
{
    QSettings settings;
    m_updateRestartPending = settings.value(restartPendingKey(), false).toBool();
    const QString digest = settings.value(archiveSha256Key()).toString();
    const QString archive = tovaro::updateArchivePath();
    // The file is not hashed here; installAndRestart() does that just before it is used.
    if (m_updateRestartPending && !archive.isEmpty() && QFileInfo(archive).isFile() && isSha256Hex(digest)) {
        m_verifiedUpdateArchive = archive;
        m_verifiedUpdateSha256 = digest;
        return;
    }
    if (m_updateRestartPending) {
        m_updateRestartPending = false;
        settings.setValue(restartPendingKey(), false);
    }
    settings.remove(archiveSha256Key());
    // No verified archive is recorded: whatever lies there is the rest of an interrupted
    // download.
    if (!archive.isEmpty())
        QFile::remove(archive);
}

// Looks at the disk on each call, so the answer turns false when the archive is deleted, even
// while the flag is still set.
bool AppController::isUpdateRestartPending() const
{
    return m_updateRestartPending && !m_verifiedUpdateArchive.isEmpty() && QFileInfo(m_verifiedUpdateArchive).isFile();
}

// To raise the flag, m_verifiedUpdateSha256 must be set first, because the digest is stored along
// with it. An unchanged value writes nothing and emits nothing.
void AppController::setUpdateRestartPending(bool pending)
{
    if (pending == m_updateRestartPending)
        return;
    m_updateRestartPending = pending;
    {
        QSettings settings;
        settings.setValue(restartPendingKey(), pending);
        if (pending && !m_verifiedUpdateSha256.isEmpty())
            settings.setValue(archiveSha256Key(), m_verifiedUpdateSha256);
        else
            settings.remove(archiveSha256Key());
    }
    emit isUpdateRestartPendingChanged();
    emit updatePendingChanged();
}

// Leaves the file on disk and emits nothing; callers lower the restart flag first, and that sends
// the signals.
void AppController::forgetVerifiedArchive()
{
    m_verifiedUpdateArchive.clear();
    m_verifiedUpdateSha256.clear();
    QSettings().remove(archiveSha256Key());
}

// ---- download ----

services::UpdateDownload *AppController::updateDownload()
{
    // The object is built once and reused, so its signals are connected a single time. It gets a
    // function instead of the manager itself.
    if (!m_updateDownload) {
        m_updateDownload = new services::UpdateDownload([this] { return networkManager(); }, this);
        connect(m_updateDownload, &services::UpdateDownload::progress, this, &AppController::updateDownloadProgress);
        connect(m_updateDownload, &services::UpdateDownload::pausedChanged, this, &AppController::updatePausedChanged);
        connect(m_updateDownload, &services::UpdateDownload::finished, this, &AppController::onUpdateDownloadFinished);
    }
    return m_updateDownload;
}

bool AppController::updatePaused() const
{
    return m_updateDownload && m_updateDownload->isPaused();
}

// Despite the name, this only downloads; the install waits for installAndRestart(). The digest to
// check against comes from the last manifest whose signature was verified.
void AppController::downloadAndInstallUpdate(const QString &url)
{
    const services::InstallRoot root = installRoot();
    // Checked before any traffic, since an archive for a root that cannot be replaced would be of
    // no use.
    if (!root.accepted()) {
        qWarning().noquote() << "[Updater] This installation cannot be updated in place:" << root.refusal;
        setUpdateRestartPending(false);
        emit updateDownloadFinished(false, trans(QStringLiteral("Couldn't prepare the update.")));
        return;
    }
    // Returns before anything is forgotten, so an archive verified earlier stays ready to install.
    if (url.isEmpty()) {
        emit updateDownloadFinished(false, trans(QStringLiteral("No download link.")));
        return;
    }
    // The new download uses the same archive path, so the old digest must no longer vouch for the
    // file there.
    setUpdateRestartPending(false);
    forgetVerifiedArchive();
    m_updateDownloadUrl = url;
    QString error;
    QString archive;
    if (tovaro::preparePrivateFolder(&error))
        archive = tovaro::updateArchivePath();
    else
        qWarning().noquote() << "[Updater] No private folder for the update archive:" << error;
    // An empty path fails the download as a file that cannot be created.
    updateDownload()->start(QUrl(url), archive, m_expectedUpdateSha256);
}

void AppController::pauseUpdateDownload()
{
    if (m_updateDownload)
        m_updateDownload->pause();
}

void AppController::resumeUpdateDownload()
{
    if (m_updateDownload)
        m_updateDownload->resume();
}

void AppController::cancelUpdateDownload()
{
    // Also withdraws a download that had already finished and was waiting for a restart.
    setUpdateRestartPending(false);
    forgetVerifiedArchive();
    updateDownload()->cancel();
    // Deleted after the cancel, when the download has been told to stop.
    const QString archive = tovaro::updateArchivePath();
    if (!archive.isEmpty())
        QFile::remove(archive);
}

void AppController::onUpdateDownloadFinished(services::UpdateDownload::Outcome outcome, const QString &sha256)
{
    using Outcome = services::UpdateDownload::Outcome;
    switch (outcome) {
    case Outcome::Verified:
        // Path and digest come before the flag: setUpdateRestartPending(true) stores the digest,
        // and slots on its signals may call isUpdateRestartPending().
        m_verifiedUpdateArchive = m_updateDownload->archivePath();
        m_verifiedUpdateSha256 = sha256;
        setUpdateRestartPending(true);
        emit updateDownloadFinished(true, QString());
        return;
    case Outcome::Cancelled:
        // A fixed word that bypasses trans(), unlike the error texts below.
        emit updateDownloadFinished(false, QStringLiteral("cancelled"));
        return;
    case Outcome::CreateFailed:
        emit updateDownloadFinished(false, trans(QStringLiteral("Couldn't create a temporary file.")));
        return;
    case Outcome::ReopenFailed:
        emit updateDownloadFinished(false, trans(QStringLiteral("Couldn't reopen the temporary file for resume.")));
        return;
    case Outcome::NetworkFailed:
        emit updateDownloadFinished(false, trans(QStringLiteral("Download failed. Please try again.")));
        return;
    case Outcome::ReadBackFailed:
        emit updateDownloadFinished(false, trans(QStringLiteral("Failed to verify update file integrity.")));
        return;
    case Outcome::DigestMismatch:
        // The quotes make an empty digest visible in the log.
        qWarning().noquote() << "[Updater] SHA256 mismatch! Expected:" << QLatin1Char('"') + m_expectedUpdateSha256 + QLatin1Char('"')
                             << "Got:" << QLatin1Char('"') + sha256 + QLatin1Char('"');
        emit updateDownloadFinished(false,
                                    trans(QStringLiteral("Integrity verification failed (SHA256 mismatch).")));
        return;
    }
}

// ---- install ----

QString AppController::executableFolder() const
{
    // A folder set on the controller takes precedence over the real location of the executable.
    return m_executableFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_executableFolder;
}

services::InstallRoot AppController::installRoot() const
{
    return services::findInstallRoot(executableFolder(), QDir::homePath());
}

// Checks the archive and the install root, asks whether the program may leave, writes two scripts,
// hands over to bash and quits. A refusal by mayLeave() changes nothing, so the update stays ready
// for another try.
void AppController::installAndRestart()
{
    // Set only after a successful launch, so a failed attempt can be repeated but a second
    // installer cannot start during the delay before quitting.
    if (m_updateInstallStarted)
        return;
    const QString archive = m_verifiedUpdateArchive;
    const QString digest = m_verifiedUpdateSha256;
    // An empty path means that no archive is recorded, and the message is enough. A path whose
    // file is gone also has its record cleared.
    if (archive.isEmpty() || digest.isEmpty() || !QFileInfo(archive).isFile()) {
        if (!archive.isEmpty()) {
            // The verified archive was deleted: nothing waits for a restart any more.
            setUpdateRestartPending(false);
            forgetVerifiedArchive();
        }
        emit updateDownloadFinished(false, trans(QStringLiteral("No update file found.")));
        return;
    }
    const services::InstallRoot root = installRoot();
    if (!root.accepted()) {
        qWarning().noquote() << "[Updater] This installation cannot be updated in place:" << root.refusal;
        setUpdateRestartPending(false);
        emit updateDownloadFinished(false, trans(QStringLiteral("Couldn't prepare the update.")));
        return;
    }
    // The archive may have changed since it was verified.
    const QString actual = QString::fromLatin1(platform::fileSha256(archive).toHex());
    if (actual != digest) {
        qWarning().noquote() << "[Updater] The update archive changed after it was verified; deleting it";
        QFile::remove(archive);
        setUpdateRestartPending(false);
        forgetVerifiedArchive();
        emit updateDownloadFinished(false,
                                    trans(QStringLiteral("Integrity verification failed (SHA256 mismatch).")));
        return;
    }
    // The install ends this run: task rows that wait to be written are asked about first.
    if (!mayLeave(WayOut::InstallUpdate))
        return;

    QString error;
    // A folder failure is not returned at once, so it shares the message with a failed script. The
    // condition below tests it first, so no script is written without a prepared folder.
    const bool folderReady = tovaro::preparePrivateFolder(&error);
    const QDir folder(tovaro::privateFolder());
    const QString swapScript = folder.filePath(QLatin1String(services::UpdateSwapScriptName));
    const QString runScript = folder.filePath(QLatin1String(services::UpdateRunScriptName));
    if (!folderReady || !services::writeUpdateScript(swapScript, services::updateSwapScript())
        || !services::writeUpdateScript(runScript, services::updateRunScript())) {
        qWarning().noquote() << "[Updater] Could not write the update scripts" << error;
        emit updateDownloadFinished(false, trans(QStringLiteral("Couldn't prepare the update.")));
        return;
    }

    // The new program must not take itself for a restart of this one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QLatin1String(tovaro::RestartPidVariable));
    // The order is a contract with the run script: bash takes the first entry as the script, then
    // $1 is the process id, $2 the install root, $3 the archive, $4 the digest and $5 the swap
    // script.
    const QStringList arguments{runScript, QString::number(QCoreApplication::applicationPid()), root.path, archive,
                                digest, swapScript};
    if (!m_processLauncher(QStringLiteral("/bin/bash"), arguments, environment)) {
        // Only the scripts are removed; the archive and the restart flag stay for another attempt.
        QFile::remove(swapScript);
        QFile::remove(runScript);
        emit updateDownloadFinished(false, trans(QStringLiteral("Couldn't start the update.")));
        return;
    }
    m_updateInstallStarted = true;
    qInfo().noquote() << "[Updater] Installing the update into" << root.path << "after quitting";
    // Quitting from a timer 200 ms later lets this call return to its caller first.
    QTimer::singleShot(kQuitAfterInstallStartMs, this, [this] { m_quit(); });
}
