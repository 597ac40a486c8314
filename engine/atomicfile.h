#pragma once
// Small files replaced in one step: the new content goes to a temporary file beside the
// target, which is then renamed over it, so a reader (or a crash) sees the old file or the new
// one, never a part of either.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Writes `data` to a new temporary file beside `path` (synced when `sync`) and returns its
// path; empty (nothing left behind, `*error` set when given) when it cannot be written.
// With `openCopy`, the copy also stays open: `*openCopy` is a descriptor of it, which the
// caller closes (to sync it later, outside a lock held while the copy was made).
QString writeTemporaryBeside(const QString &path, const QByteArray &data, bool sync, QString *error = nullptr,
                             int *openCopy = nullptr);

// Renames `temporary` over `path`; on failure the temporary file is removed.
bool replaceWithTemporary(const QString &temporary, const QString &path);

// Both steps at once.
bool writeFileReplacing(const QString &path, const QByteArray &data, bool sync);

// Deletes the temporary files writes to `paths` (all in one folder) left beside them when their
// process was killed between writing and renaming ("<name>.XXXXXX", the form
// writeTemporaryBeside uses), and those an earlier process left beside any other file of the
// folder whose name ends in one of `suffixes`. Reads each folder once per process: only a killed
// process leaves such files, so later calls for the same folder have nothing to find.
void removeTemporariesBeside(const QStringList &paths, const QStringList &suffixes = {});

// How many folders removeTemporariesBeside() has read in this process.
int temporaryFolderListings();
// Lets removeTemporariesBeside() read every folder again (a test that kills nothing but plants
// left-over copies itself).
void forgetSweptFolders();
