#pragma once
// The file side of the start-up clean-up: stale audio-transcode copies and resume sidecars
// whose task no longer exists, with the partial files the sidecar speaks for, and old files of
// the torrent preview cache. Only regular files are deleted, never a symbolic link or what it
// points to, and never a folder.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovaro::sweep {

// The save folders to sweep: the default folder first, then every stored folder not listed
// yet (exact text). Empty and relative paths are left out.
QStringList sweepFolders(const QString &defaultFolder, const QStringList &storedFolders);

// The task id of a resume sidecar the download engine wrote: a readable JSON object of
// reasonable size with the engine's keys ("id", "totalBytes", "segments" as an array) and an
// id above 0 (a number or a numeric text). Nothing for any other file.
std::optional<qint64> engineSidecarId(const QString &path);

// The files of a download whose sidecar is `sidecarPath` (".part.meta"): the sidecar, the
// partial file, the two stream files, the transcode copy, both merge outputs and the
// same-boot progress file.
QStringList filesOfSidecar(const QString &sidecarPath);

struct FolderSweep {
    int transcodeCopiesRemoved = 0;
    int orphansRemoved = 0;
};

// In one folder: deletes every "*.tmp_audio", and every engine sidecar whose id is not in
// `knownIds` together with its files. A missing folder is skipped.
FolderSweep sweepSaveFolder(const QString &folder, const QSet<qint64> &knownIds);

// Deletes the plain files of `folder` (not hidden, no folders, no links) last modified more
// than `maxAgeSeconds` before `now`. Returns how many went.
int removeFilesOlderThan(const QString &folder, qint64 maxAgeSeconds, const QDateTime &now);

// Deletes `path` when it is a regular file (not a link). False when it is absent, something
// else, or could not be deleted.
bool removeRegularFile(const QString &path);

} // namespace tovaro::sweep
