#!/usr/bin/env bash
# The loopback-only namespace must make every name lookup visible as traffic towards an address
# outside loopback, even on a machine whose resolver is a loopback stub (127.0.0.53): otherwise
# a trace of the program's connections passes while it looks up outside names.
# Runs as root (or in a user namespace of its own), inside the test runner's namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wrapper="$here/../../scripts/loopback-only.sh"
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/loopbackonly.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# The machine's resolver as a loopback stub, for this mount namespace only.
printf 'nameserver 127.0.0.53\noptions edns0 trust-ad\n' > "$work/stub.conf"
flags=(--mount)
[ "$(id -u)" -eq 0 ] || flags+=(--map-root-user)

# One case: the wrapper started with $1 (empty: as it is, inside a namespace that already has
# loopback only; --new: a namespace of its own) under the stub resolver.
run_case() {
  local how=$1 trace="$work/trace$1"
  unshare "${flags[@]}" -- bash -c '
    mount --bind "$1" /etc/resolv.conf
    shift
    exec "$@"' stub "$work/stub.conf" \
    bash "$wrapper" $how strace -f -qq -e trace=connect,sendto,sendmsg -e signal=none -o "$trace" \
      getent hosts tovaro-lookup.invalid || true
  if ! grep -qE 'sin_port=htons\(53\).*inet_addr\("192\.0\.2\.53"\)' "$trace"; then
    echo "FAIL (${how:-as it is}): the lookup did not go to the unreachable resolver:" >&2
    cat "$trace" >&2
    failures=$((failures + 1))
  elif grep -q '127\.0\.0\.53' "$trace"; then
    echo "FAIL (${how:-as it is}): the lookup reached the loopback stub:" >&2
    cat "$trace" >&2
    failures=$((failures + 1))
  else
    echo "PASS (${how:-as it is})"
  fi
}
run_case ""
run_case --new

# --check answers false under the stub and true inside the wrapper.
if unshare "${flags[@]}" -- bash -c 'mount --bind "$1" /etc/resolv.conf && bash "$2" --check' \
    stub "$work/stub.conf" "$wrapper"; then
  echo "FAIL: --check passed with the loopback stub as resolver" >&2
  failures=$((failures + 1))
fi
if ! bash "$wrapper" bash "$wrapper" --check; then
  echo "FAIL: --check failed inside the wrapper" >&2
  failures=$((failures + 1))
fi
echo "$((3 - failures > 0 ? 3 - failures : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]
