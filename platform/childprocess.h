#pragma once
// Every child process the program starts goes through here, so that it gets the descriptors it
// is given (standard input, output and error) and nothing else: not the connections of running
// downloads, not torrent peers or the listening port, not open files. Libraries (libcurl,
// libtorrent) open their sockets without close-on-exec, at any moment and on threads of their
// own, so marking them now and then cannot be enough; the child marks what it inherited just
// before it runs its program.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QProcess;

namespace platform {

// Prepares `process` before its start(): in the child, once its standard channels are in
// place, every descriptor above the standard three is marked close-on-exec (marked, not
// closed: Qt's own report of a program that failed to start still arrives). With
// `ownProcessGroup` the child also leads a process group of its own, so that it can be ended
// with whatever it starts. Replaces any child-process modifier set before.
void prepareChildProcess(QProcess *process, bool ownProcessGroup = false);

// Starts `process` detached (program, arguments, working folder, environment and files as
// set on it). Qt runs no child-process modifier for a detached start, so this process's own
// descriptors are marked close-on-exec just before (markDescriptorsCloseOnExec). False when
// the program could not be started; `pid` receives the child's id otherwise.
bool startDetachedChild(QProcess *process, qint64 *pid = nullptr);
bool startDetachedChild(const QString &program, const QStringList &arguments, qint64 *pid = nullptr);

// For a library call that starts a program by itself (QDesktopServices::openUrl runs the
// desktop's opener): marks this process's descriptors close-on-exec just before.
void prepareForChildStartedElsewhere();

} // namespace platform
