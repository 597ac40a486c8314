#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only the loopback interface, up:
# 127.0.0.0/8 and ::1 work, every other address is unreachable, and no name can be looked up
# anywhere but in /etc/hosts. Whatever the command starts inherits the namespace, so nothing it
# runs can leave the machine, even by mistake. Already inside such a namespace, the command
# runs as it is.
#
#   scripts/loopback-only.sh COMMAND [ARGUMENTS...]
#   scripts/loopback-only.sh --new COMMAND [ARGUMENTS...]   a namespace of its own in any case
#   scripts/loopback-only.sh --check     exit status 0 when this process has loopback only
#
# As root the namespace is made directly; otherwise in a user namespace of its own (root there).
# Where the system allows neither, it fails rather than run the command with the network.
set -euo pipefail

# The interfaces of this process's network namespace (/proc/self/net follows the namespace,
# /sys/class/net does not).
interfaces() { awk -F: 'NR > 2 { gsub(/[ \t]/, "", $1); print $1 }' /proc/self/net/dev | sort | tr '\n' ' '; }

if [ "${1:-}" = "--check" ]; then
  [ "$(interfaces)" = "lo " ]
  exit
fi
fresh=0
if [ "${1:-}" = "--new" ]; then
  fresh=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--new] COMMAND [ARGUMENTS...]" >&2; exit 2; }

if [ $fresh = 0 ] && [ "$(interfaces)" = "lo " ]; then
  # Bring loopback up when it is down (a namespace made by someone else); fine when it is not.
  ip link set lo up 2>/dev/null || true
  exec "$@"
fi

flags=(--net)
if [ "$(id -u)" -ne 0 ]; then
  flags+=(--map-root-user)
fi
if ! unshare "${flags[@]}" true 2>/dev/null; then
  echo "loopback-only: this system does not allow a network namespace (unshare ${flags[*]})" >&2
  exit 125
fi
exec unshare "${flags[@]}" -- bash -c 'ip link set lo up && exec "$@"' loopback-only "$@"
