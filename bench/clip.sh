#!/usr/bin/env bash
# Clip benchmark: how much of a long video a short clip costs. A 1-hour h264/aac mp4 (one
# generated minute at about 2 Mbit/s, joined 60 times without re-encoding, index at the front)
# is served by a private nginx on 127.0.0.1 behind a per-connection cap. A 10 s clip is cut
# through ClipController (the driver tovaro-clip, with the yt-dlp and ffmpeg it finds), then
# the whole file is downloaded with curl under the same cap. Not run by CI; it prints the
# clip's seconds, the bytes nginx sent for it and the full download's seconds, and exits 1
# when the clip costs more than 5 % of the file's bytes or 10 % of the full download's time.
#
#   BENCH_RATE   per-connection cap of the capped location (default 20m, nginx syntax)
#   CLIP_START   start of the clip (default 30:00); CLIP_END its end (default 30:10)
#   CLIP_HEIGHT  the clip's height limit as ClipController takes it (default -1: 1080)
#   TOVARO_CLIP  an already built driver (default: built in build-bench)
#   BENCH_KEEP   keep the temporary folder when set
set -euo pipefail
BENCH_RATE=${BENCH_RATE:-20m}
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

CLIP_START=${CLIP_START:-30:00}
CLIP_END=${CLIP_END:-30:10}
CLIP_HEIGHT=${CLIP_HEIGHT:--1}
NAME=hour.mp4

bash "$PROJECT_DIR/scripts/install-deps.sh"
for tool in nginx curl ffmpeg ffprobe yt-dlp; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || die "$tool is missing"
done
if [ -n "${TOVARO_CLIP:-}" ]; then
  [ -x "$TOVARO_CLIP" ] || die "TOVARO_CLIP=$TOVARO_CLIP is not an executable"
  CLIP=$TOVARO_CLIP
else
  bench_build "tovaro-clip" tovaro-clip
  CLIP=$build/bin/tovaro-clip
fi
bench_work
mkdir -p "$WORK/files" "$WORK/out" "$WORK/make"

# Loopback only, whatever the environment says about proxies.
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
export no_proxy=127.0.0.1,localhost

log "making one minute of 1280x720 h264/aac at about 2 Mbit/s"
start=$(now)
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 -t 60 \
  -c:v libx264 -preset veryfast -b:v 1900k -maxrate 2200k -bufsize 4M -g 60 -pix_fmt yuv420p \
  -c:a aac -b:a 96k "$WORK/make/minute.mp4"
for _ in $(seq 1 60); do echo "file '$WORK/make/minute.mp4'"; done >"$WORK/make/list.txt"
ffmpeg -nostdin -v error -f concat -safe 0 -i "$WORK/make/list.txt" -c copy -movflags +faststart "$WORK/files/$NAME"
rm -f "$WORK/make/minute.mp4"
SIZE=$(stat -c %s "$WORK/files/$NAME")
DURATION=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$WORK/files/$NAME")
log "$(printf 'made %s: %.0f s, %d bytes (%.0f MB) in %.1f s' "$NAME" "$DURATION" "$SIZE" \
  "$(fcalc "$SIZE / 1000000")" "$(elapsed_since "$start")")"

start_nginx
URL=$(url_of capped "$NAME")

log "clip $CLIP_START-$CLIP_END through tovaro-clip (cap $BENCH_RATE per connection)"
from=$(log_lines)
start=$(now)
set +e
clip_path=$(timeout "$BENCH_TIMEOUT" "$CLIP" "$URL" "$CLIP_START" "$CLIP_END" "$CLIP_HEIGHT" "$WORK/out" 2>"$WORK/clip.err" | tail -n 1)
clip_rc=${PIPESTATUS[0]}
set -e
CLIP_S=$(elapsed_since "$start")
CLIP_BYTES=$(served_since "$from")
if [ "$clip_rc" != 0 ] || [ ! -f "$clip_path" ]; then
  cat "$WORK/clip.err" >&2
  die "the clip failed (exit $clip_rc)"
fi
CLIP_DURATION=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip_path")
CLIP_CODECS=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$clip_path" | paste -sd, -)

log "whole file through curl (same cap)"
from=$(log_lines)
start=$(now)
curl -sS --fail -o "$WORK/out/full.mp4" "$URL"
FULL_S=$(elapsed_since "$start")
FULL_BYTES=$(served_since "$from")
[ "$(stat -c %s "$WORK/out/full.mp4")" = "$SIZE" ] || die "the full download is incomplete"

BYTES_PCT=$(fcalc "100 * $CLIP_BYTES / $SIZE")
TIME_PCT=$(fcalc "100 * $CLIP_S / $FULL_S")
printf '\n'
printf 'file            %d bytes, %.0f s\n' "$SIZE" "$DURATION"
printf 'clip            %s-%s: %.2f s of %s, %s\n' "$CLIP_START" "$CLIP_END" "$CLIP_DURATION" "$CLIP_CODECS" \
  "$(basename "$clip_path")"
printf 'clip wall       %.2f s\n' "$CLIP_S"
printf 'clip served     %d bytes (%.2f %% of the file; target <= 5 %%)\n' "$CLIP_BYTES" "$BYTES_PCT"
printf 'full wall       %.2f s (%d bytes served)\n' "$FULL_S" "$FULL_BYTES"
printf 'clip/full time  %.2f %% (target <= 10 %%)\n' "$TIME_PCT"
ok=0
awk -v b="$BYTES_PCT" -v t="$TIME_PCT" 'BEGIN { exit !(b <= 5 && t <= 10) }' || ok=1
exit $ok
