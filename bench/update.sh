#!/usr/bin/env bash
# Update-download benchmark: a 200 MiB archive (UPDATE_SIZE) served by a private nginx on
# 127.0.0.1, downloaded through the program's update download, which takes the SHA-256 as the
# bytes arrive. Prints how long the GUI thread stood still when the download finished and at
# most during it, and the hash times: OpenSSL's and Qt's in memory, and Qt's reading the
# archive back at the end.
#
#   UPDATE_SIZE       archive size (default 200M)
#   TOVARO_UPDATE_BENCH  an already built tovaro-update-bench (default: built in build-bench)
#   BENCH_KEEP        keep the temporary folder when set
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

UPDATE_SIZE=${UPDATE_SIZE:-200M}
BENCH_RATE=${BENCH_RATE:-25m}

bash "$PROJECT_DIR/scripts/install-deps.sh"
if [ -n "${TOVARO_UPDATE_BENCH:-}" ]; then
  DRIVER=$TOVARO_UPDATE_BENCH
else
  bench_build "tovaro-update-bench" tovaro-update-bench
  DRIVER=$build/bin/tovaro-update-bench
fi
[ -x "$DRIVER" ] || die "no tovaro-update-bench at $DRIVER"

bench_work tovaro-update
mkdir -p "$WORK/files"

make_random_file "$WORK/files/Tovaro_Update.zip" "$(size_bytes "$UPDATE_SIZE")"
digest=$(sha256sum <"$WORK/files/Tovaro_Update.zip")
digest=${digest%% *}
start_nginx
"$DRIVER" "$(url_of plain Tovaro_Update.zip)" "$digest" "$WORK/files/Tovaro_Update.zip"
