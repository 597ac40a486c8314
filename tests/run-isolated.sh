#!/usr/bin/env bash
# Runs one test binary with HOME, XDG folders and the runtime folder in a fresh temporary
# folder, so no test ever touches the real home. The folder is removed afterwards.
# With --user-namespace first, a caller that is not root runs the binary in a user and mount
# namespace of its own (as root there), where the kernel allows it, so a test can mount a tmpfs.
# Every test runs in a network namespace that has only loopback (scripts/loopback-only.sh): one
# started by ctest directly reaches nothing beyond the machine either, and its ports never meet
# another run's.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! bash "$here/../scripts/loopback-only.sh" --check; then
  exec bash "$here/../scripts/loopback-only.sh" bash "$0" "$@"
fi
if [ "${1:-}" = "--user-namespace" ]; then
  shift
  if [ "$(id -u)" -ne 0 ] && unshare -rm true 2>/dev/null; then
    set -- unshare -rm "$@"
  fi
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/tovaro-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/runtime"
chmod 0700 "$root/runtime"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/runtime"
export TMPDIR="$root"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$@"
