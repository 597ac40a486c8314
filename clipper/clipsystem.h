#pragma once
// What the clipper needs of the operating system beyond Qt: yt-dlp in a process group of its
// own (so that stopping it also stops the ffmpeg it started), a bounded blocking run for the
// small probes, and a rename that never replaces a file.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace clipsystem {

// Makes `process` start as the leader of a new process group. Call before start().
void startInOwnGroup(QProcess *process);
// Call right after start(): moves the child into its group from this side too, so that a
// kill that follows at once cannot miss it (the child may not have run its own part yet).
void settleGroup(QProcess *process);
// SIGKILL to the whole process group of `process`, only while the process runs: once it has
// been reaped its id may belong to someone else.
void killGroup(QProcess *process);

struct RunResult
{
    bool finished = false; // started and ended within the time
    int exitCode = -1;
    QByteArray output;     // standard output
};
// Runs `program` with `arguments` in its own process group and waits at most `timeoutMs`;
// a program still running then is killed with its group.
RunResult runBlocking(const QString &program, const QStringList &arguments, int timeoutMs);

// Renames `from` to `to` unless `to` exists (atomically where the file system allows).
// 0 on success, else the errno value (EEXIST when the name is taken).
int renameNoReplace(const QString &from, const QString &to);

} // namespace clipsystem
