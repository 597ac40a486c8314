#pragma once
// The two shell scripts that install an update after the program has quit. Both are fixed
// texts: every path, the digest and the process id reach them as arguments, never written
// into the text, so no character of a path can change what they do.
//
// tvq_update_swap.sh ARCHIVE DIGEST ROOT
//   Checks that unzip and sha256sum exist, that ROOT holds the install-root marker and that
//   the archive's SHA-256 is DIGEST; unzips it into a new folder beside ROOT (mktemp -d), takes
//   its one top folder holding the marker, renames ROOT into that work folder and the new root
//   into place, and runs ROOT/bin/tovaro --version. Any failure after the rename puts the old
//   root back. Deletes only its work folder (with the old root in it after a success).
//   Exit status 0 when the new root is in place.
//
// tvq_update_run.sh PID ROOT ARCHIVE DIGEST SWAP_SCRIPT
//   Waits for process PID to end, runs the swap script (its failure ignored), deletes the
//   archive and both scripts, and starts ROOT/bin/tovaro in a session of its own without the
//   restart variable.

#include <QString>

namespace services {

inline constexpr char UpdateSwapScriptName[] = "tvq_update_swap.sh";
inline constexpr char UpdateRunScriptName[] = "tvq_update_run.sh";

QString updateSwapScript();
QString updateRunScript();

// Writes `text` as UTF-8 to a new file at `path` (an existing file is replaced; a symbolic
// link there is removed, never followed) with the mode 0700. False when it cannot be written.
bool writeUpdateScript(const QString &path, const QString &text);

} // namespace services
