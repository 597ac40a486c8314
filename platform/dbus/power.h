#pragma once
// Power actions through the login manager (org.freedesktop.login1) on a bus the caller gives
// (the system bus in the program). Both calls are asynchronous and return at once; an error
// reply is logged and nothing else happens. Neither asks interactively for authorisation.

#include <QDBusConnection>

namespace platform {

// org.freedesktop.login1.Manager.PowerOff(false).
void powerOff(const QDBusConnection &bus);
// org.freedesktop.login1.Manager.Suspend(false); also the hibernate action's command.
void suspend(const QDBusConnection &bus);

} // namespace platform
