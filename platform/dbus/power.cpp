/*
 * Asks the login manager to power off or suspend through one asynchronous D-Bus call with the
 * single argument false. Both public functions hand their method name to callManager(), which
 * warns and gives up on a disconnected bus and otherwise leaves a watcher behind to log an error
 * reply.
 */
#include "power.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QString>

namespace platform {

namespace {

void callManager(const QDBusConnection &bus, const QString &method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), method);
    message << false; // not interactive
    if (!bus.isConnected()) {
        qWarning().noquote() << "[Power]" << method << "failed: the bus is not connected";
        return;
    }
    QDBusConnection connection(bus);
    const QDBusPendingCall call = connection.asyncCall(message);
    // The watcher has no parent and outlives this function, so it deletes itself in the handler;
    // `method` is captured by value for the same reason.
    auto *watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [method](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<> reply = *w;
        if (reply.isError())
            qWarning().noquote() << "[Power]" << method << "failed:" << reply.error().name() << reply.error().message();
        w->deleteLater();
    });
}

} // namespace

void powerOff(const QDBusConnection &bus)
{
    callManager(bus, QStringLiteral("PowerOff"));
}

void suspend(const QDBusConnection &bus)
{
    callManager(bus, QStringLiteral("Suspend"));
}

} // namespace platform
