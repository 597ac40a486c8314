#!/usr/bin/env bash
# Installs Tovaro's build, test and run-time dependencies from Debian's archive.
# Idempotent: does nothing when every package is already installed.
# Installing nginx leaves no web server running or enabled at boot that was not before: the
# tests and benchmarks start nginx themselves on loopback ports.
set -euo pipefail

packages=(
  cmake g++ lld qt6-base-dev libxcb1-dev libqt6sql6-sqlite qt6-declarative-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-layouts
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qt-labs-platform qml6-module-qt-labs-settings qml6-module-qtcore
  qml6-module-qt5compat-graphicaleffects qml6-module-qtquick-shapes qml6-module-qttest
  libcurl4-openssl-dev libtorrent-rasterbar-dev libboost-dev libssl-dev
  unzip zip
  libsqlite3-dev sqlite3 pkg-config ninja-build ccache
  ffmpeg yt-dlp xvfb xauth xdotool xclip imagemagick fonts-dejavu-core fonts-noto-color-emoji
  nginx aria2 python3-libtorrent xdg-utils time wget curl
  dbus-daemon libglib2.0-bin fonts-noto-color-emoji
  iproute2 strace trayer python3-xlib e2fsprogs mount
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# As root directly, otherwise through sudo; the environment reaches apt through env, which
# sudo would otherwise drop.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    env DEBIAN_FRONTEND=noninteractive "$@"
  else
    sudo env DEBIAN_FRONTEND=noninteractive "$@"
  fi
}

systemd_running() {
  [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1
}

# Debian's maintainer scripts ask policy-rc.d before they start a service; 101 means "not
# now". A policy the machine already has is left as it is.
nginx_service_running() {
  if systemd_running; then
    systemctl is-active --quiet nginx.service 2>/dev/null
  else
    [ -s /run/nginx.pid ] && kill -0 "$(cat /run/nginx.pid 2>/dev/null)" 2>/dev/null
  fi
}

policy=/usr/sbin/policy-rc.d
own_policy=false
installing_nginx=false
nginx_service_existed=true
nginx_was_running=false
if [[ " ${missing[*]} " == *" nginx "* ]]; then
  installing_nginx=true
  installed nginx-common || nginx_service_existed=false
  if nginx_service_running; then nginx_was_running=true; fi
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Left by Tovaro'"'"'s install-deps.sh while it installs packages.\nexit 101\n' \
      | as_root tee "$policy" >/dev/null
    as_root chmod 0755 "$policy"
    own_policy=true
    trap 'as_root rm -f "$policy"' EXIT
  fi
fi

echo "Installing: ${missing[*]}"
as_root apt-get update
as_root apt-get install -y --no-install-recommends "${missing[@]}"

if $own_policy; then
  as_root rm -f "$policy"
  trap - EXIT
fi
# A policy of the machine's own may have let the service start.
if $installing_nginx && ! $nginx_was_running && nginx_service_running; then
  if systemd_running; then
    as_root systemctl stop nginx.service || true
  else
    as_root service nginx stop >/dev/null 2>&1 || true
  fi
fi
# The package enables its service at boot; a service that did not exist before stays off.
if ! $nginx_service_existed; then
  if systemd_running; then
    as_root systemctl disable --quiet nginx.service 2>/dev/null || true
  elif command -v update-rc.d >/dev/null 2>&1; then
    as_root update-rc.d nginx disable >/dev/null 2>&1 || true
  fi
fi
