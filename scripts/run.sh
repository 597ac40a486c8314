#!/usr/bin/env bash
# Installs the dependencies, builds Tovaro and starts it, passing every argument on. Without a
# display (neither DISPLAY nor WAYLAND_DISPLAY set) it runs offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tovaro

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec build/bin/tovaro "$@"
