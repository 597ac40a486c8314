#pragma once
// Processes, users, loopback listeners and private folders, as the operating system reports
// them. Plain functions; the Linux source reads the kernel's tables under /proc.

#include <QString>
#include <QtGlobal>

namespace platform {

// The effective user id of this process.
qint64 currentUserId();

// The process exists and has not ended (a process that ended but was not yet reaped counts as
// ended). False for ids below 1.
bool processRunning(qint64 pid);

// The file name (without folder) of the program a running process executes; empty when it
// cannot be read (no such process, or one of another user that we may not inspect).
QString processProgramName(qint64 pid);

// Milliseconds since this process was started, from the kernel's start time of the process
// (which has the resolution of the scheduler clock, 10 ms on common systems).
qint64 processUptimeMs();

// The user id owning the listening socket that a TCP connection to 127.0.0.1:`port` reaches
// (an IPv4 listener on 127.0.0.1 or on any address, or an IPv6 listener on any address or on
// ::ffff:127.0.0.1); -1 when unknown: no such listener, more than one, or tables that cannot
// be read. While this process does not run as root, a listener reported as root's counts as
// unknown (a socket whose process went away is listed as root's).
qint64 loopbackListenerOwner(quint16 port);

// Makes `path` a folder only this user can use (makePrivateFolder of platform.h) and checks it
// without following a symbolic link: a real folder, owned by the effective user, closed to
// group and others. False, with the reason in `error`, when it is not: a link, something else
// than a folder, another user's folder, or one that could not be made.
bool ensurePrivateFolder(const QString &path, QString *error = nullptr);

} // namespace platform
