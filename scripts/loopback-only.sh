#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only the loopback interface, up:
# 127.0.0.0/8 and ::1 work, every other address is unreachable. Whatever the command starts
# inherits the namespace, so nothing it runs can leave the machine, even by mistake. Already
# inside such a namespace, the command runs as it is.
#
# Name lookups: the namespace also has a mount namespace of its own in which /etc/resolv.conf
# names only the documentation address 192.0.2.53 (unreachable here). A lookup of a name that
# is not in /etc/hosts therefore always shows up as a packet towards a non-loopback address,
# which a trace of the program catches, even where the machine's own resolver is a loopback
# stub (such as 127.0.0.53) that would otherwise take the lookup unseen. Lookups that go over
# a local socket instead would pass unseen too: to systemd-resolved
# (/run/systemd/resolve/io.systemd.Resolve, "hosts: … resolve" in /etc/nsswitch.conf) or to
# nscd, which glibc asks before it reads /etc/nsswitch.conf at all. So the namespace also binds
# an /etc/nsswitch.conf whose hosts line is "files dns", and covers nscd's folder with an empty
# one.
#
#   scripts/loopback-only.sh COMMAND [ARGUMENTS...]
#   scripts/loopback-only.sh --new COMMAND [ARGUMENTS...]   a namespace of its own in any case
#   scripts/loopback-only.sh --check     exit status 0 when this process has loopback only, the
#                                        resolver above and the plain lookups
#
# As root the namespace is made directly; otherwise in a user namespace of its own (root there).
# Where the system allows neither, it fails rather than run the command with the network.
set -euo pipefail

readonly unreachable_resolver=192.0.2.53

# The interfaces of this process's network namespace (/proc/self/net follows the namespace,
# /sys/class/net does not).
interfaces() { awk -F: 'NR > 2 { gsub(/[ \t]/, "", $1); print $1 }' /proc/self/net/dev | sort | tr '\n' ' '; }
# True when every name server of /etc/resolv.conf is the unreachable one (and there is one).
resolver_unreachable() {
  awk -v want="$unreachable_resolver" '$1 == "nameserver" { n++; if ($2 != want) bad = 1 }
    END { exit (n > 0 && !bad) ? 0 : 1 }' /etc/resolv.conf 2>/dev/null
}

readonly nscd_folder=/var/run/nscd
# True when names are looked up in /etc/hosts and then by DNS only: the hosts line of
# /etc/nsswitch.conf (when there is one) is "files dns", and no nscd socket can be reached.
lookups_plain() {
  [ ! -e "$nscd_folder/socket" ] || return 1
  [ -f /etc/nsswitch.conf ] || return 0
  awk '$1 == "hosts:" { n++; line = $0; sub(/^hosts:[ \t]*/, "", line); sub(/[ \t]+$/, "", line)
         gsub(/[ \t]+/, " ", line); if (line != "files dns") bad = 1 }
       END { exit (n == 1 && !bad) ? 0 : 1 }' /etc/nsswitch.conf
}

if [ "${1:-}" = "--check" ]; then
  [ "$(interfaces)" = "lo " ] && resolver_unreachable && lookups_plain
  exit
fi
fresh=0
if [ "${1:-}" = "--new" ]; then
  fresh=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--new] COMMAND [ARGUMENTS...]" >&2; exit 2; }

# The resolver file bound over /etc/resolv.conf. It stays in place (a bind mount of a removed
# file breaks the mount namespaces made inside this one), one per user, always the same text.
resolver_file=/tmp/tovaro-loopback-$(id -u).resolv.conf
if [ ! -f "$resolver_file" ] || [ -L "$resolver_file" ] || [ ! -O "$resolver_file" ] ||
    [ "$(cat "$resolver_file" 2>/dev/null)" != "nameserver $unreachable_resolver" ]; then
  fresh_file=$(mktemp /tmp/tovaro-loopback.XXXXXX)
  printf 'nameserver %s\n' "$unreachable_resolver" > "$fresh_file"
  chmod 0644 "$fresh_file"
  mv -f "$fresh_file" "$resolver_file"
fi

# The name service file bound over /etc/nsswitch.conf: the one in place with the hosts line
# "files dns". Kept like the resolver file; its name carries a checksum of its text, so a file
# bound somewhere is never replaced by one of another text.
nsswitch_file=
if [ -f /etc/nsswitch.conf ]; then
  nsswitch_text=$(awk '$1 == "hosts:" { if (!done) print "hosts:          files dns"; done = 1; next } { print }
                       END { if (!done) print "hosts:          files dns" }' /etc/nsswitch.conf)
  nsswitch_file=/tmp/tovaro-loopback-$(id -u).nsswitch-$(printf '%s\n' "$nsswitch_text" | cksum | cut -d' ' -f1).conf
  if [ ! -f "$nsswitch_file" ] || [ -L "$nsswitch_file" ] || [ ! -O "$nsswitch_file" ] ||
      [ "$(cat "$nsswitch_file" 2>/dev/null)" != "$nsswitch_text" ]; then
    fresh_file=$(mktemp /tmp/tovaro-loopback.XXXXXX)
    printf '%s\n' "$nsswitch_text" > "$fresh_file"
    chmod 0644 "$fresh_file"
    mv -f "$fresh_file" "$nsswitch_file"
  fi
fi

# Run inside the new namespaces: loopback up, the resolver and name service files bound and
# nscd's folder covered by an empty one, for this mount namespace only (unshare makes its
# mounts private), then the command.
inner='set -e
ip link set lo up
mount --bind "$RESOLVER_FILE" /etc/resolv.conf
if [ -n "$NSSWITCH_FILE" ]; then mount --bind "$NSSWITCH_FILE" /etc/nsswitch.conf; fi
if [ -d "$NSCD_FOLDER" ]; then mount -t tmpfs -o size=16k,mode=0755 tovaro-no-nscd "$NSCD_FOLDER"; fi
unset RESOLVER_FILE NSSWITCH_FILE NSCD_FOLDER
exec "$@"'

flags=(--net --mount)
if [ $fresh = 0 ] && [ "$(interfaces)" = "lo " ]; then
  if resolver_unreachable && lookups_plain; then
    # Bring loopback up when it is down (a namespace made by someone else); fine when it is not.
    ip link set lo up 2>/dev/null || true
    exec "$@"
  fi
  # A loopback-only namespace made by someone else: only the lookups are still to be set.
  flags=(--mount)
fi

if [ "$(id -u)" -ne 0 ]; then
  flags+=(--map-root-user)
fi
if ! unshare "${flags[@]}" true 2>/dev/null; then
  echo "loopback-only: this system does not allow a network and mount namespace (unshare ${flags[*]})" >&2
  exit 125
fi
RESOLVER_FILE=$resolver_file NSSWITCH_FILE=$nsswitch_file NSCD_FOLDER=$nscd_folder exec unshare "${flags[@]}" -- bash -c "$inner" loopback-only "$@"
