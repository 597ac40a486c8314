#!/usr/bin/env bash
# Screenshots of a progress window with its details shown (and shown again after hiding them),
# in English and Arabic (right to left), classic and glass: the scenes of progresswindow.qml.
#
#   progresswindow.sh BUILD_DIR SHOT_DIR
set -euo pipefail
scenes=()
for tag in en-classic en-glass ar-classic ar-glass; do
  scenes+=("details-$tag" "detailsagain-$tag")
done
exec bash "$(dirname "$0")/scenes.sh" "$1" "$2" tst_qml_shell progresswindow.qml "${scenes[@]}"
