#!/usr/bin/env bash
# Installs Tovaro's build, test and run-time dependencies from Debian's archive.
# Idempotent: does nothing when every package is already installed.
set -euo pipefail

packages=(
  cmake g++ qt6-base-dev libqt6sql6-sqlite qt6-declarative-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-layouts
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qt-labs-platform qml6-module-qt-labs-settings qml6-module-qtcore
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  libcurl4-openssl-dev libtorrent-rasterbar-dev libboost-dev libssl-dev
  libsqlite3-dev sqlite3 pkg-config ninja-build ccache
  ffmpeg yt-dlp xvfb xauth xdotool xclip imagemagick fonts-dejavu-core
  nginx aria2 python3-libtorrent xdg-utils time wget curl
  fonts-noto-color-emoji dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
