#pragma once
// Opening files in folders other people (or programs) may write to: a symbolic link planted at
// a file's name is never followed, and nothing but a regular file is read or written.

#include <QString>

namespace platform {

// Opens `path` with the open(2) `flags` (an access mode with any of O_CREAT, O_EXCL, O_TRUNC,
// O_APPEND) and O_NOFOLLOW and O_CLOEXEC added: a link at the last component of the path is
// not followed (ELOOP), a folder fails with EISDIR and anything else that is not a regular file
// (a pipe, a device, a socket) with ENXIO, without blocking and before anything is truncated. A
// file opened for writing that has other hard links fails with EMLINK: writing it would write
// the other names too. Returns the descriptor, or -1 with errno set.
int openRegularFile(const QString &path, int flags, int mode = 0666);

// What createRegularFile() does with a regular file that is already at the path.
enum class ExistingFile {
    Fail,     // EEXIST
    Open,     // opened as it is
    Truncate, // emptied
};
// Makes a new empty file at `path` and opens it read-write, exclusively (O_EXCL): a link, or
// anything else already at the name, is never opened through. A regular file already there is
// handled as `existing` says (through openRegularFile, so never a link). -1 with errno set.
int createRegularFile(const QString &path, ExistingFile existing, int mode = 0666);

// Something is at `path`, a dangling symbolic link included (lstat).
bool entryExists(const QString &path);

// `path` is a regular file itself, not a link to one.
bool isPlainFile(const QString &path);

} // namespace platform
