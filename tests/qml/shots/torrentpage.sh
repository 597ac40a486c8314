#!/usr/bin/env bash
# Screenshots of the torrent page in the real main window on a virtual X display, in English and
# Arabic (right to left), classic and glass: the QML runner of the test build with the real task
# list plays the scenes of torrentpage.qml and scenes.sh takes a picture of the screen for each.
#
#   torrentpage.sh BUILD_DIR SHOT_DIR
set -euo pipefail
exec bash "$(dirname "$0")/scenes.sh" "$1" "$2" tst_qml_tasks torrentpage.qml \
  en-classic en-classic-network en-glass en-glass-network \
  ar-classic ar-classic-network ar-glass ar-glass-network
