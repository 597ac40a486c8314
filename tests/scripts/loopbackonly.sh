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

# Lookups over a local socket pass by any trace of addresses: systemd-resolved's, which
# "hosts: files resolve" in /etc/nsswitch.conf asks, and nscd's, which glibc asks first of all.
# Stand-ins answer on both sockets (resolved with an outside address); under the wrapper the
# lookup must reach neither (glibc still tries nscd's socket, which must not be there) and
# still go to the unreachable resolver.
cat >"$work/standins.py" <<'PY'
import os, socket, sys, threading
resolve_path, nscd_path, ready = sys.argv[1:4]
def serve(path, answer):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(16)
    def loop():
        while True:
            conn, _ = server.accept()
            try:
                conn.settimeout(5)
                data = b""
                while answer and not data.endswith(b"\0"):
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                if answer and data:
                    conn.sendall(answer)
            except OSError:
                pass
            conn.close()
    threading.Thread(target=loop, daemon=True).start()
# A varlink reply of io.systemd.Resolve.ResolveHostname naming an outside address.
serve(resolve_path, b'{"parameters":{"addresses":[{"ifindex":1,"family":2,"address":[203,0,113,7]}],'
                    b'"name":"tovaro-lookup.invalid","flags":0}}\0')
serve(nscd_path, b"")  # takes the request and closes: glibc then asks its name services
open(ready, "w").close()
threading.Event().wait()
PY
printf 'hosts:          files resolve [!UNAVAIL=return] dns\n' > "$work/resolve.nsswitch"
sockets_trace=$work/trace-sockets
unshare "${flags[@]}" -- bash -c '
  set -e
  work=$1
  shift
  # A /run of its own, for this mount namespace only, with the two sockets in it.
  resolv_target=$(readlink -f /etc/resolv.conf)
  mount -t tmpfs tovaro-run /run
  mkdir -p /run/systemd/resolve /var/run/nscd "$(dirname "$resolv_target")"
  [ -e "$resolv_target" ] || touch "$resolv_target"
  mount --bind "$work/stub.conf" /etc/resolv.conf
  mount --bind "$work/resolve.nsswitch" /etc/nsswitch.conf
  /usr/bin/python3 "$work/standins.py" /run/systemd/resolve/io.systemd.Resolve /var/run/nscd/socket \
    "$work/standins.ready" &
  standins=$!
  n=0
  while [ ! -e "$work/standins.ready" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
  status=0
  "$@" >"$work/answer" || status=$?
  kill "$standins"
  exit $status' sockets "$work" \
  bash "$wrapper" strace -f -qq -e trace=connect,sendto,sendmsg -e signal=none -o "$sockets_trace" \
    getent hosts tovaro-lookup.invalid || true
if [ ! -e "$work/standins.ready" ]; then
  echo "FAIL (local sockets): the stand-in daemons did not start" >&2
  failures=$((failures + 1))
elif grep -E 'sun_path="[^"]*(io\.systemd\.Resolve|nscd/socket)"' "$sockets_trace" | grep -qv '= -1 ENOENT ' ||
    grep -q '203\.0\.113\.7' "$work/answer"; then
  echo "FAIL (local sockets): the lookup went to a local resolver socket:" >&2
  cat "$sockets_trace" "$work/answer" >&2
  failures=$((failures + 1))
elif ! grep -qE 'sin_port=htons\(53\).*inet_addr\("192\.0\.2\.53"\)' "$sockets_trace"; then
  echo "FAIL (local sockets): the lookup did not go to the unreachable resolver:" >&2
  cat "$sockets_trace" >&2
  failures=$((failures + 1))
else
  echo "PASS (local sockets)"
fi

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
echo "$((4 - failures > 0 ? 4 - failures : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]
