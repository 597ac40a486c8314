#pragma once
// Usage telemetry: an install ping once per build and at most one heartbeat a day, each an
// empty POST carrying only a random installation id, the system ("linux"), the version and the
// build. Off whenever "TVQ_DISABLE_TELEMETRY", "GITHUB_ACTIONS" or "CI" is set (to anything,
// even empty) or the display platform is offscreen; there is no switch in the interface.
// Without a telemetry address nothing is sent.
//
// Settings: "telemetry/uuid" (created by the install ping, kept for good),
// "telemetry/lastRegisteredBuild" (the build of the last acknowledged install ping),
// "telemetry/lastHeartbeat" (seconds since the epoch when the last acknowledged heartbeat was
// sent).

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace services {

// The switch: true when telemetry is off.
bool telemetryDisabled(const QProcessEnvironment &environment, const QString &platformName);

// The two requests: `base` followed by "/api/install" or "/api/heartbeat" and the query items
// in their fixed order.
QUrl installPingUrl(const QUrl &base, const QString &uuid, const QString &build, const QString &version);
QUrl heartbeatUrl(const QUrl &base, const QString &uuid, const QString &version, const QString &build);

class TelemetryClient : public QObject
{
    Q_OBJECT

public:
    // The waits of one run, in milliseconds.
    struct Timing {
        int installPingDelay = 5000;  // after start
        int heartbeatDelay = 12000;   // after start
        int firstRetryDelay = 10000;  // after a failed first install ping
        int secondRetryDelay = 30000; // after a failed second one
    };

    // Asks to be called once the network becomes reachable (again, for as long as the run
    // lasts); false when no reachability information is available.
    using NetworkWaiter = std::function<bool(QObject *context, std::function<void()> onOnline)>;

    TelemetryClient(std::function<QNetworkAccessManager *()> network, const QString &version, const QString &build,
                    bool disabled, QObject *parent = nullptr);

    void setTiming(const Timing &timing) { m_timing = timing; }
    // Seconds since the epoch; the system clock by default.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The default waits on QNetworkInformation (the default back end, else "glib").
    void setNetworkWaiter(NetworkWaiter waiter) { m_networkWaiter = std::move(waiter); }

    // Arms the install ping and the heartbeat after their delays.
    void armStartTimers();

    // The install-ping entry: creates the id when missing and pings unless this build is
    // registered.
    void sendInstallPing();
    // One install ping request (attempt 0, 1, 2, ...).
    void attemptInstallPing(const QString &uuid, const QString &build, int attempt);
    // The heartbeat, when the last acknowledged one is at least 86400 s old.
    void sendHeartbeat();
    // Tries the install ping again whenever the network comes back (armed once per run).
    void armOnConnectivity(const QString &uuid, const QString &build);

    bool installPingInFlight() const { return m_pingInFlight; }
    bool connectivityArmed() const { return m_connectivityArmed; }

    static bool defaultNetworkWaiter(QObject *context, std::function<void()> onOnline);

signals:
    // After each reply (tests wait on these).
    void installPingAnswered(bool ok, int attempt);
    void heartbeatAnswered(bool ok);

private:
    std::function<QNetworkAccessManager *()> m_network;
    QString m_version;
    QString m_build;
    bool m_disabled;
    Timing m_timing;
    std::function<qint64()> m_clock;
    NetworkWaiter m_networkWaiter;
    bool m_pingInFlight = false;
    bool m_connectivityArmed = false;
};

} // namespace services
