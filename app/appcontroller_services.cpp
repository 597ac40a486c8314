// AppController: the crash guard, crash reports and feedback, the usage telemetry and the
// About card's links.

#include "appcontroller.h"
#include "childprocess.h"

#include "apppaths.h"
#include "feedbackreport.h"
#include "serviceaddresses.h"
#include "telemetry.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSysInfo>

namespace {

// A lock file that exists for the length of a session tells a crash from a clean exit: start-up
// writes it, a clean exit removes it, and one found at the next start means the last run broke
// off. The order matters: readCrashLogTail() comes before initCrashGuard(), which replaces the old
// lock and clears the clean-exit note, and endSession() comes last. The log tail kept at start-up
// goes into the feedback report, sent either to a relay or through the browser. Telemetry calls
// share one client, created on first use.
constexpr qint64 kLogTailBytes = 6000;

// The text of a session lock that a clean exit could not remove; kept until the next start.
const char kCleanExitLockKey[] = "crashGuard/cleanExitLock";

// An unreadable file and an empty one both give an empty array, which the callers take as "no text
// to compare".
QByteArray lockText(const QString &path)
{
    QFile lock(path);
    return lock.open(QIODevice::ReadOnly) ? lock.readAll() : QByteArray();
}

// The previous run left its session lock, and not as a clean exit that could not remove it.
bool previousRunEndedUnexpectedly()
{
    const QString lock = tovaro::sessionLockPath();
    // No lock path or no lock file counts as a clean end.
    if (lock.isEmpty() || !QFileInfo::exists(lock))
        return false;
    // The note holds the full text of the lock it excuses, including its start time. A note about
    // a session started at 10:00:00 therefore does not cover a lock written at 12:00:00.
    const QByteArray cleanExit = QSettings().value(QLatin1String(kCleanExitLockKey)).toByteArray();
    return cleanExit.isEmpty() || lockText(lock) != cleanExit;
}

} // namespace

// ---- crash guard ----

QString AppController::readCrashLogTail()
{
    // Once initCrashGuard() has written this run's lock, this test would take that lock for a
    // leftover, hence the need to call this earlier and pass the result on.
    if (!previousRunEndedUnexpectedly())
        return {};
    return services::readLogTail(tovaro::logFilePath(), kLogTailBytes);
}

void AppController::endSession()
{
    const QString lockPath = tovaro::sessionLockPath();
    // Three cases end here: there is no lock path, the lock was removed, or removal failed because
    // no file was there. Only a lock that is still on disk needs the note below.
    if (lockPath.isEmpty() || QFile::remove(lockPath) || !QFileInfo::exists(lockPath))
        return;
    const QByteArray text = lockText(lockPath);
    // An empty note is read as no note at all, so storing one would achieve nothing.
    if (text.isEmpty())
        return;
    QSettings settings;
    // A repeated call finds its own note and neither writes nor warns again.
    if (settings.value(QLatin1String(kCleanExitLockKey)).toByteArray() == text)
        return;
    settings.setValue(QLatin1String(kCleanExitLockKey), text);
    // Written out at once, because the process is about to end and the note is useless unless the
    // next start can read it.
    settings.sync();
    qWarning().noquote() << "[AppController] The session lock" << QDir::toNativeSeparators(lockPath)
                         << "could not be removed; this clean exit is noted in the settings";
}

void AppController::initCrashGuard(const QString &previousLogTail)
{
    const QString lockPath = tovaro::sessionLockPath();
    if (lockPath.isEmpty())
        return;
    QDir().mkpath(QFileInfo(lockPath).absolutePath());

    // Has to come before the note is removed and the lock truncated below, since it reads both.
    if (previousRunEndedUnexpectedly()) {
        m_pendingCrash = true;
        m_lastLogTail = previousLogTail;
        qInfo().noquote() << "[AppController] The previous run ended unexpectedly";
    }
    // A clean exit's note counts for the start after it only: a lock this run leaves is a crash's.
    QSettings settings;
    if (settings.contains(QLatin1String(kCleanExitLockKey)))
        settings.remove(QLatin1String(kCleanExitLockKey));

    // Truncating replaces any leftover lock with this run's own.
    QFile lock(lockPath);
    if (!lock.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // The start time makes the text differ from run to run, which the comparison with the
    // clean-exit note relies on. The file is closed when `lock` goes out of scope, so the text
    // does not wait for the session's end.
    lock.write(QStringLiteral("TVQ %1 (build %2) started %3\n")
                   .arg(appVersion(), appBuild(), QDateTime::currentDateTime().toString(Qt::ISODate))
                   .toUtf8());
}

void AppController::dismissCrashReport()
{
    // Only the pending flag is cleared; the log tail stays and still goes into a later report.
    m_pendingCrash = false;
}

// ---- crash reports and feedback ----

void AppController::submitFeedback(const QString &description, bool isCrash)
{
    // Static, so the reply handler below can use it after this method has returned, without
    // capturing it.
    static const QString failure =
        QStringLiteral("Couldn't send right now — please check your connection and try again.");
    services::ReportContext context;
    context.version = QLatin1String(tovaro::ApplicationVersion);
    context.build = appBuild();
    context.os = QSysInfo::prettyProductName();
    context.arch = QSysInfo::currentCpuArchitecture();
    context.homeFolder = QDir::homePath();
    const services::FeedbackReport report = services::buildFeedbackReport(description, isCrash, m_lastLogTail, context);

    const QUrl endpoint = services::serviceAddress(services::ServiceAddress::FeedbackRelay);
    if (endpoint.isEmpty()) {
        // No relay: the new-issue page, filled in, in the user's browser.
        const QUrl page = services::serviceAddress(services::ServiceAddress::IssuePage);
        if (page.isEmpty()) {
            // Nowhere to send it: no connection would help. The form keeps the note.
            emit feedbackResult(false, QStringLiteral("This build has no feedback address, so nothing was sent. "
                                                      "Your note is still in the form to copy."));
            return;
        }
        platform::prepareForChildStartedElsewhere();
        // Success here means only that the browser was opened; the user still has to send the
        // page.
        if (!QDesktopServices::openUrl(services::issuePageUrl(page, report))) {
            emit feedbackResult(false, failure);
            return;
        }
        // The crash stops being pending only after success, here and in the relay's handler, so a
        // failed attempt can be repeated.
        if (isCrash)
            m_pendingCrash = false;
        emit feedbackResult(true, QStringLiteral("Opened your browser to finish sending."));
        return;
    }

    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QLatin1String(services::ServiceUserAgent));
    // The post returns at once and the outcome arrives through feedbackResult() when the reply
    // finishes.
    QNetworkReply *reply = networkManager()->post(request, services::feedbackReportJson(report));
    connect(reply, &QNetworkReply::finished, this, [this, reply, isCrash] {
        // A reply must not be deleted directly inside its own finished handler, so deletion waits
        // for the event loop.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            emit feedbackResult(false, failure);
            return;
        }
        if (isCrash)
            m_pendingCrash = false;
        emit feedbackResult(true, QStringLiteral("Thanks! Your report was sent. 💙"));
    });
}

// ---- telemetry ----

services::TelemetryClient *AppController::telemetry()
{
    // The environment and platform are consulted once, when the client is created; later changes
    // to them have no effect on this run.
    if (!m_telemetry) {
        const bool disabled =
            services::telemetryDisabled(QProcessEnvironment::systemEnvironment(), QGuiApplication::platformName());
        // The network manager is passed as a callable, so it is fetched when the client asks for
        // it and not while the client is being built.
        m_telemetry = new services::TelemetryClient([this] { return networkManager(); },
                                                    QLatin1String(tovaro::ApplicationVersion), appBuild(), disabled,
                                                    this);
    }
    return m_telemetry;
}

void AppController::armTelemetry()
{
    telemetry()->armStartTimers();
}

void AppController::sendTelemetryPing()
{
    telemetry()->sendInstallPing();
}

void AppController::sendHeartbeatPing()
{
    telemetry()->sendHeartbeat();
}

// ---- About links ----

QVariantMap AppController::aboutLinks() const
{
    // The map is sorted by name, so the order of aboutLinkNames() is not kept.
    QVariantMap links;
    for (const QString &name : services::aboutLinkNames())
        links.insert(name, services::aboutLink(name));
    return links;
}
