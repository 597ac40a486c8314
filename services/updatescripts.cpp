/*
 * Supplies the two bash texts of an update and writes a script to disk as an executable file. The
 * run script outlives the program: once that process has ended it calls the swap script, then
 * starts the program in the root. The swap script tries to put the old root back on failure, so
 * the run script goes on whatever the result.
 */
#include "updatescripts.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace services {

// Two flags tell the EXIT trap what to undo. If the --version run fails, moved and placed are both
// 1: the new root goes to failed-root first, since mv -T cannot rename a folder over a non-empty
// one, and then the old root returns. Success resets both to 0, so the trap only deletes the work
// folder. When the old root cannot be put back, the trap exits before the rm, which would delete
// it.
QString updateSwapScript()
{
    // sha256sum prints lower-case hex and the digests are compared as text, so a digest with
    // capitals is refused as malformed.
    return QStringLiteral(R"SCRIPT(#!/bin/bash
# Tovaro update: replaces the install root ROOT with the one inside ARCHIVE when the archive's
# SHA-256 is DIGEST. Usage: tvq_update_swap.sh ARCHIVE DIGEST ROOT
set -u
export PATH=/usr/local/bin:/usr/bin:/bin
umask 022

fail() {
    echo "tvq_update_swap: $*" >&2
    exit 1
}

[ $# -eq 3 ] || fail "usage: tvq_update_swap.sh ARCHIVE DIGEST ROOT"
archive=$1
digest=$2
root=$3

command -v unzip >/dev/null 2>&1 || fail "unzip is missing"
command -v sha256sum >/dev/null 2>&1 || fail "sha256sum is missing"
case $archive in /*) ;; *) fail "the archive's path is not absolute" ;; esac
case $root in /?*) ;; *) fail "the root's path is not absolute" ;; esac
[[ $digest =~ ^[0-9a-f]{64}$ ]] || fail "malformed digest"
[ -d "$root" ] && [ ! -L "$root" ] || fail "the root is not a folder"
[ -f "$root/.tovaro-root" ] && [ ! -L "$root/.tovaro-root" ] || fail "the root holds no marker"
[ -f "$archive" ] || fail "no archive"

actual=$(sha256sum < "$archive") || fail "cannot read the archive"
[ "${actual%% *}" = "$digest" ] || fail "the archive's digest differs"

parent=$(dirname -- "$root")
work=$(mktemp -d "$parent/.tovaro-update.XXXXXX") || fail "cannot make a work folder beside the root"
aside=$work/previous-root
moved=0
placed=0

finish() {
    local status=$?
    trap - EXIT
    if [ "$status" -ne 0 ] && [ "$moved" -eq 1 ]; then
        if [ "$placed" -eq 1 ] && ! mv -T -- "$root" "$work/failed-root"; then
            echo "tvq_update_swap: cannot take the new root away; the old one stays in $work" >&2
            exit "$status"
        fi
        if ! mv -T -- "$aside" "$root"; then
            echo "tvq_update_swap: cannot put the old root back; it stays in $work" >&2
            exit "$status"
        fi
    fi
    rm -rf -- "$work"
    exit "$status"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

unzip -q -n "$archive" -d "$work/new" </dev/null >/dev/null || fail "cannot unzip the archive"
shopt -s nullglob dotglob
entries=("$work/new"/*)
shopt -u nullglob dotglob
[ ${#entries[@]} -eq 1 ] || fail "the archive does not hold exactly one folder"
new=${entries[0]}
[ -d "$new" ] && [ ! -L "$new" ] || fail "the archive's top entry is not a folder"
[ -f "$new/.tovaro-root" ] && [ ! -L "$new/.tovaro-root" ] || fail "the archive's folder holds no marker"
[ -f "$new/bin/tovaro" ] && [ -x "$new/bin/tovaro" ] || fail "the archive's folder holds no program"

mv -T -- "$root" "$aside" || fail "cannot move the old root aside"
moved=1
mv -T -- "$new" "$root" || fail "cannot move the new root into place"
placed=1
env -u TOVARO_RESTART_PID timeout 60 "$root/bin/tovaro" --version </dev/null >/dev/null 2>&1 \
    || fail "the new program does not start"
moved=0
placed=0
exit 0
)SCRIPT");
}

// The name in /proc/PID/stat may itself hold spaces and parentheses, so running() cuts through the
// last ") ": "812 (a) b) Z 1" leaves "Z 1", and state Z counts as ended. Bash keeps the script
// open, so its last line still runs after the rm of $0.
QString updateRunScript()
{
    return QStringLiteral(R"SCRIPT(#!/bin/bash
# Tovaro update: waits for the program to end, swaps the install root, cleans up and starts the
# program again. Usage: tvq_update_run.sh PID ROOT ARCHIVE DIGEST SWAP_SCRIPT
set -u
export PATH=/usr/local/bin:/usr/bin:/bin
[ $# -eq 5 ] || exit 1
pid=$1
root=$2
archive=$3
digest=$4
swap=$5
[[ $pid =~ ^[1-9][0-9]*$ ]] || exit 1
cd /

# A process that ended but was not reaped yet counts as ended.
running() {
    local stat
    { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
    stat=${stat##*) }
    case ${stat%% *} in
    Z | X) return 1 ;;
    esac
    return 0
}
while running "$pid"; do
    sleep 0.3
done

/bin/bash "$swap" "$archive" "$digest" "$root" || true
rm -f -- "$archive" "$swap" "$0"
exec setsid env -u TOVARO_RESTART_PID "$root/bin/tovaro" </dev/null >/dev/null 2>&1
)SCRIPT");
}

bool writeUpdateScript(const QString &path, const QString &text)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return false;
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return false;
    // O_EXCL makes this fail if something took the path after the unlink, so the bytes go only
    // into a file made here.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    const QByteArray bytes = text.toUtf8();
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    // write() may take only a part: with 3000 bytes left and 1000 taken, data moves on by 1000 and
    // 2000 remain.
    while (ok && left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok) {
            data += written;
            left -= written;
        }
    }
    // The mode given to open() passed through the umask.
    ok = ok && ::fchmod(fd, 0700) == 0;
    // close() stands first so that it runs even after a failure; its own error counts as well.
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(native.constData());
    return ok;
}

} // namespace services
