#pragma once

// Disks that refuse writes, also to root, and the download-list cases built on them. Kept apart
// from testutil, which the benchmarks compile too: these need Qt Test and the SQL helpers.

#include "testutil.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace testutil {

// Mounting needs root (or a user namespace of the test's own); each gives false with `*error`
// set when the machine does not allow it, so the test can QSKIP.
// Makes the file system mounted at `mountPoint` read-only. No file on it may be open for writing.
bool remountReadOnly(const QString &mountPoint, QString *error);
// Binds the file `path` on itself read-only: nobody can open it for writing any more, while its
// folder stays writable. Undone when the file system below it is unmounted. A folder bound so
// lets nothing in it be written, made or removed; files opened before keep working.
bool bindReadOnly(const QString &path, QString *error);

// An ext4 file system in an image file, mounted through a loop device on a fresh temporary folder
// and unmounted (lazily) in the destructor. failAsReadOnly() turns it read-only while files on it
// stay open, as the kernel does with a disk that reports errors: from then on every write, also
// through a file opened before, fails with "read-only file system". Needs root, loop devices and
// mkfs.ext4; when they are missing isMounted() is false and errorString() says why.
class ScopedLoopDisk
{
public:
    explicit ScopedLoopDisk(qint64 sizeBytes);
    ~ScopedLoopDisk();
    ScopedLoopDisk(const ScopedLoopDisk &) = delete;
    ScopedLoopDisk &operator=(const ScopedLoopDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    bool failAsReadOnly();

private:
    QString m_image;
    QString m_path;
    QString m_error;
    bool m_mounted = false;
};

// ---- A download list that cannot be written --------------------------------------------
// The cases, as rows of a Qt Test table with the columns "setup" and "cause" (a part of the
// reason the program gives): a read-only data folder, the same with the log and shared-memory
// files the last run left beside the database, a read-only database file, and a data folder
// that turns read-only while the program runs (the setup "running").
void addUnwritableListRows();

// The disk a case keeps the data folder on: a ScopedLoopDisk for "running", else a ScopedTmpfs.
class UnwritableListDisk
{
public:
    explicit UnwritableListDisk(const QString &setup);
    ~UnwritableListDisk();
    UnwritableListDisk(const UnwritableListDisk &) = delete;
    UnwritableListDisk &operator=(const UnwritableListDisk &) = delete;

    bool isMounted() const;
    QString path() const;
    QString errorString() const;
    bool turnsReadOnlyWhileRunning() const { return m_loopDisk != nullptr; }
    // Every case but "running", once the list at `databasePath` was made and closed: the list
    // can no longer be written.
    bool makeUnwritable(const QString &databasePath);
    // "running": the disk turns read-only now.
    bool failAsReadOnly();

private:
    QString m_setup;
    QString m_error;
    std::unique_ptr<ScopedTmpfs> m_tmpfs;
    std::unique_ptr<ScopedLoopDisk> m_loopDisk;
};

} // namespace testutil
