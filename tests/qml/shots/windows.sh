#!/usr/bin/env bash
# Screenshots of the add-download window, the torrent import window, the settings page and the
# queue page in the real main window on a virtual X display, in English and Arabic (right to
# left), classic and glass: the scenes of windows.qml, a picture of the screen for each.
#
#   windows.sh BUILD_DIR SHOT_DIR
set -euo pipefail
scenes=()
for tag in en-classic en-glass ar-classic ar-glass; do
  scenes+=("add-$tag" "addlist-$tag" "import-$tag" "importinvalid-$tag" "settings-$tag" "queue-$tag")
done
exec bash "$(dirname "$0")/scenes.sh" "$1" "$2" tst_qml_shell windows.qml "${scenes[@]}"
