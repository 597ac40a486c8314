#!/usr/bin/env bash
# Torrent import dialog benchmark: a real torrent of BENCH_FILES files (default
# 10,000) in nested folders, a collapse, and the whole load (details, tree, rows), through the
# QML test runner of the test build. Not run by CI.
#
#   BENCH_FILES       files in the torrent (default 10000)
#   BENCH_ITERATIONS  runs of each measurement (default 5; the figure is their mean)
#   BENCH_BUILD_DIR   the build with the tests (default build/)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

export BENCH_FILES=${BENCH_FILES:-10000}
build=${BENCH_BUILD_DIR:-$PROJECT_DIR/build}
runner=$build/bin/tst_qml_shell
[ -x "$runner" ] || die "no QML test runner at $runner (build the tests first)"

log "torrent of $BENCH_FILES files"
QT_QPA_PLATFORM=offscreen "$PROJECT_DIR/tests/run-isolated.sh" "$runner" \
  -input "$BENCH_DIR/qml/torrenttreebench.qml" -iterations "${BENCH_ITERATIONS:-5}" 2>&1 | grep -E 'RESULT|msecs|made the torrent|FAIL|Totals' || true
