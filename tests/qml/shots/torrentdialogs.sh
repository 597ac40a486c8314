#!/usr/bin/env bash
# Screenshots of the torrent dialogs in the real main window on a virtual X display, in English
# and Arabic (right to left): the QML runner of the test build plays the scenes of
# torrentdialogs.qml and scenes.sh takes a picture of the screen for each one.
#
#   torrentdialogs.sh BUILD_DIR SHOT_DIR
set -euo pipefail
exec bash "$(dirname "$0")/scenes.sh" "$1" "$2" tst_qml_shell torrentdialogs.qml \
  en-import en-import-edited en-import-invalid en-import-magnet en-delete \
  ar-import ar-import-edited ar-import-invalid ar-import-magnet ar-delete
