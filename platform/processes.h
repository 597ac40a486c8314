#pragma once
// Processes and private folders, as the operating system reports
// them. Plain functions; the Linux source reads the kernel's tables under /proc.

#include <QString>
#include <QtGlobal>

namespace platform {

// The process exists and has not ended (a process that ended but was not yet reaped counts as
// ended). False for ids below 1.
bool processRunning(qint64 pid);

// The file name (without folder) of the program a running process executes; empty when it
// cannot be read (no such process, or one of another user that we may not inspect).
QString processProgramName(qint64 pid);

// Milliseconds since this process was started, from the kernel's start time of the process
// (which has the resolution of the scheduler clock, 10 ms on common systems).
qint64 processUptimeMs();

// Makes `path` a folder only this user can use (makePrivateFolder of platform.h) and checks it
// without following a symbolic link: a real folder, owned by the effective user, closed to
// group and others. False, with the reason in `error`, when it is not: a link, something else
// than a folder, another user's folder, or one that could not be made.
bool ensurePrivateFolder(const QString &path, QString *error = nullptr);

// Marks every open descriptor of this process above the standard three close-on-exec, so that
// no child process started from now on inherits one it was not given. Used just before a start
// that cannot mark in the child (childprocess.h); descriptors opened later are not covered.
// False when they could not be marked.
bool markDescriptorsCloseOnExec();

} // namespace platform
