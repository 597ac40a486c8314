#!/usr/bin/env bash
# Runs one test binary with HOME, XDG folders and the runtime folder in a fresh temporary
# folder, so no test ever touches the real home. The folder is removed afterwards.
# With --user-namespace first, a caller that is not root runs the binary in a user and mount
# namespace of its own (as root there), where the kernel allows it, so a test can mount a tmpfs.
# Every test runs in a network namespace of its own that has only loopback
# (scripts/loopback-only.sh), however ctest was started: it reaches nothing beyond the machine,
# and its ports (the program's fixed local port among them) never meet another test's.
set -u
if [ -z "${TOVARO_TEST_NAMESPACE:-}" ]; then
  export TOVARO_TEST_NAMESPACE=$$
  exec bash "$(dirname "$0")/../scripts/loopback-only.sh" --new bash "$0" "$@"
fi
unset TOVARO_TEST_NAMESPACE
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
