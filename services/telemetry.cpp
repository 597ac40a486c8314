/*
 * Sends the two telemetry requests and remembers in the settings which of them were acknowledged.
 * Timers started by armStartTimers lead to sendInstallPing and sendHeartbeat, which check the
 * switch, the address and the stored state before they ask for a network manager. A failed install
 * ping is retried by timer and then left to the network waiter, while a failed heartbeat has no
 * retry of its own. The installation id links the two: the install ping creates it, and the
 * heartbeat is skipped until it exists.
 */
#include "telemetry.h"

#include "serviceaddresses.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <QUuid>

namespace services {

namespace {

constexpr qint64 kHeartbeatIntervalSeconds = 86400;

const QString &uuidKey()
{
    static const QString key = QStringLiteral("telemetry/uuid");
    return key;
}

const QString &registeredBuildKey()
{
    static const QString key = QStringLiteral("telemetry/lastRegisteredBuild");
    return key;
}

const QString &lastHeartbeatKey()
{
    static const QString key = QStringLiteral("telemetry/lastHeartbeat");
    return key;
}

QUrl telemetryUrl(const QUrl &base, const QString &path, const QList<QPair<QString, QString>> &items)
{
    QUrl url = base;
    QString basePath = url.path();
    // Trailing slashes go because `path` brings its own: a base path "/t/" and "/api/install" give
    // "/t/api/install", not "/t//api/install".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    QByteArray query;
    for (const auto &item : items) {
        if (!query.isEmpty())
            query += '&';
        // The value is encoded here so that its own separators cannot split the query: "1.2+b&c"
        // is sent as "1.2%2Bb%26c". Names are used as they are and must be plain ASCII.
        query += item.first.toLatin1() + '=' + QUrl::toPercentEncoding(item.second);
    }
    // Replaces any query the base address already had.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

bool buildRegistered(const QString &build)
{
    QSettings settings;
    // The contains() test matters for an empty build text, which would otherwise equal the empty
    // value of a missing key.
    return settings.contains(registeredBuildKey()) && settings.value(registeredBuildKey()).toString() == build;
}

// An empty POST. Sent as a custom request: a plain post() would be given a form content type
// (and log a warning each time).
QNetworkReply *postEmpty(QNetworkAccessManager *network, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QLatin1String(ServiceUserAgent));
    return network->sendCustomRequest(request, "POST", QByteArray());
}

} // namespace

bool telemetryDisabled(const QProcessEnvironment &environment, const QString &platformName)
{
    for (const char *name : {"TVQ_DISABLE_TELEMETRY", "GITHUB_ACTIONS", "CI"}) {
        // Only the presence of the variable counts, so "CI=false" turns telemetry off as well.
        if (environment.contains(QLatin1String(name)))
            return true;
    }
    return platformName.contains(QLatin1String("offscreen"))
        || environment.value(QStringLiteral("QT_QPA_PLATFORM")).contains(QLatin1String("offscreen"));
}

QUrl installPingUrl(const QUrl &base, const QString &uuid, const QString &build, const QString &version)
{
    return telemetryUrl(base, QStringLiteral("/api/install"),
                        {{QStringLiteral("uuid"), uuid},
                         {QStringLiteral("os"), QStringLiteral("linux")},
                         {QStringLiteral("build"), build},
                         {QStringLiteral("version"), version}});
}

QUrl heartbeatUrl(const QUrl &base, const QString &uuid, const QString &version, const QString &build)
{
    return telemetryUrl(base, QStringLiteral("/api/heartbeat"),
                        {{QStringLiteral("uuid"), uuid},
                         {QStringLiteral("os"), QStringLiteral("linux")},
                         {QStringLiteral("version"), version},
                         {QStringLiteral("build"), build}});
}

// `network` is called only when a request is about to go out, so a run that sends nothing never
// asks for the manager. The clock and the waiter start with real defaults that the setters can
// replace.
TelemetryClient::TelemetryClient(std::function<QNetworkAccessManager *()> network, const QString &version,
                                 const QString &build, bool disabled, QObject *parent)
    : QObject(parent)
    , m_network(std::move(network))
    , m_version(version)
    , m_build(build)
    , m_disabled(disabled)
    , m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
    , m_networkWaiter(&TelemetryClient::defaultNetworkWaiter)
{
}

// The delays are read here, so setTiming has to come first. With `this` as context, a timer that
// fires after the client is destroyed does nothing.
void TelemetryClient::armStartTimers()
{
    QTimer::singleShot(m_timing.installPingDelay, Qt::CoarseTimer, this, [this] { sendInstallPing(); });
    QTimer::singleShot(m_timing.heartbeatDelay, Qt::CoarseTimer, this, [this] { sendHeartbeat(); });
}

void TelemetryClient::sendInstallPing()
{
    if (m_disabled)
        return;
    const QUrl base = serviceAddress(ServiceAddress::Telemetry);
    if (base.isEmpty())
        return;
    QSettings settings;
    QString uuid = settings.value(uuidKey()).toString();
    // The id is stored before any request is made, so it stays the same when the ping fails. It is
    // also created for a registered build, because the heartbeat needs it.
    if (uuid.isEmpty()) {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(uuidKey(), uuid);
    }
    if (buildRegistered(m_build))
        return;
    attemptInstallPing(uuid, m_build, 0);
}

void TelemetryClient::attemptInstallPing(const QString &uuid, const QString &build, int attempt)
{
    // Checked again on each attempt, since timers and the network waiter come here directly and
    // another attempt may be running or have succeeded meanwhile.
    if (m_disabled || m_pingInFlight || buildRegistered(build))
        return;
    const QUrl base = serviceAddress(ServiceAddress::Telemetry);
    if (base.isEmpty())
        return;
    QNetworkReply *reply = postEmpty(m_network(), installPingUrl(base, uuid, build, m_version));
    m_pingInFlight = true;
    connect(reply, &QNetworkReply::finished, this, [this, reply, uuid, build, attempt] {
        reply->deleteLater();
        // Cleared before a retry is arranged, or the next attempt would be turned away by the
        // check at the top.
        m_pingInFlight = false;
        const bool ok = reply->error() == QNetworkReply::NoError;
        if (ok) {
            // Stores the build that was sent; a program with another build no longer matches and
            // pings again.
            QSettings().setValue(registeredBuildKey(), build);
        } else if (attempt == 0) {
            QTimer::singleShot(m_timing.firstRetryDelay, Qt::CoarseTimer, this,
                               [this, uuid, build] { attemptInstallPing(uuid, build, 1); });
        } else if (attempt == 1) {
            QTimer::singleShot(m_timing.secondRetryDelay, Qt::CoarseTimer, this,
                               [this, uuid, build] { attemptInstallPing(uuid, build, 2); });
        } else {
            // Reached from the third failure on. With the default delays the retries come 10 s
            // after the first failure and 30 s after the second.
            armOnConnectivity(uuid, build);
        }
        emit installPingAnswered(ok, attempt);
    });
}

void TelemetryClient::armOnConnectivity(const QString &uuid, const QString &build)
{
    if (m_connectivityArmed || !m_networkWaiter)
        return;
    // The callback starts again at attempt 0, so each return of the network brings both timed
    // retries with it. When the waiter refuses, the flag stays false and a later failure may try
    // to arm it again.
    if (!m_networkWaiter(this, [this, uuid, build] { attemptInstallPing(uuid, build, 0); }))
        return;
    m_connectivityArmed = true;
}

void TelemetryClient::sendHeartbeat()
{
    if (m_disabled)
        return;
    const qint64 now = m_clock();
    const qint64 last = QSettings().value(lastHeartbeatKey(), 0).toLongLong();
    // A missing or unreadable time reads as 0 and makes the heartbeat due. With last = 1000, a
    // call at 87399 is skipped and one at 87400 goes out.
    if (last >= 1 && now - last < kHeartbeatIntervalSeconds)
        return;
    const QString uuid = QSettings().value(uuidKey()).toString();
    if (uuid.isEmpty())
        return;
    const QUrl base = serviceAddress(ServiceAddress::Telemetry);
    if (base.isEmpty())
        return;
    QNetworkReply *reply = postEmpty(m_network(), heartbeatUrl(base, uuid, m_version, m_build));
    // `now` is the time of sending, so a slow answer does not shift the next heartbeat. After a
    // failure the old time stays and the next call is due again.
    connect(reply, &QNetworkReply::finished, this, [this, reply, now] {
        reply->deleteLater();
        const bool ok = reply->error() == QNetworkReply::NoError;
        if (ok)
            QSettings().setValue(lastHeartbeatKey(), now);
        emit heartbeatAnswered(ok);
    });
}

bool TelemetryClient::defaultNetworkWaiter(QObject *context, std::function<void()> onOnline)
{
    if (!QNetworkInformation::loadDefaultBackend() && !QNetworkInformation::loadBackendByName(u"glib"))
        return false;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information)
        return false;
    // Reports changes only: a network that is already online does not trigger the callback. The
    // connection ends with `context`.
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, context,
                     [onOnline = std::move(onOnline)](QNetworkInformation::Reachability reachability) {
                         if (reachability == QNetworkInformation::Reachability::Online)
                             onOnline();
                     });
    return true;
}

} // namespace services
