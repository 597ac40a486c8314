#pragma once
// Install roots for the update tests: a folder laid out like one that
// scripts/make-install-root.sh makes, whose program records each start in a file, and the
// zipped release archive of one.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace installroots {

// Writes the folder `root` with bin/tovaro, share/tovaro/label (holding `label`) and, when
// `marker` is set, the marker .tovaro-root. The program answers a lone "--version" with the
// exit status `versionExit`; any other start appends "<label> <TOVARO_RESTART_PID or unset>"
// and a newline to `record`.
bool makeRoot(const QString &root, const QByteArray &label, const QString &record, int versionExit = 0,
              bool marker = true);

// Zips the entries of `folder` (recursively, links kept) into `archive`, as a release is made.
bool zipEntries(const QString &folder, const QStringList &entries, const QString &archive);

} // namespace installroots
