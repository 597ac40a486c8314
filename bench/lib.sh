# Shared parts of the benchmark scripts (sourced, not run): sizes, building the tools, the work
# folder and a private home, a private nginx on 127.0.0.1, random files, timed runs and medians.
# shellcheck shell=bash disable=SC2034  # the variables set here are read by the scripts

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PROJECT_DIR=$(dirname "$BENCH_DIR")

BENCH_SIZE=${BENCH_SIZE:-1G}
BENCH_RATE=${BENCH_RATE:-25m}          # nginx limit_rate of the capped location, per connection
BENCH_TIMEOUT=${BENCH_TIMEOUT:-900}    # seconds one download may take before it counts as hung
BENCH_TMP=${BENCH_TMP:-${TMPDIR:-/tmp}}

WORK=""
NGINX_PID=""
NGINX_PORT=""
NGINX_PREFIX=""
ACCESS_LOG=""
FETCH=""

log() { printf '%s\n' "$*" >&2; }

# Runs the calling script again in a network namespace of its own that has only loopback
# (scripts/loopback-only.sh), so that nothing a benchmark starts can reach beyond this machine.
# The package install, the one step that may need the network, runs first, outside. Call it
# right after sourcing this file, with the script's arguments: bench_loopback_only "$@".
bench_loopback_only() {
  if ! bash "$PROJECT_DIR/scripts/loopback-only.sh" --check; then
    bash "$PROJECT_DIR/scripts/install-deps.sh"
    exec bash "$PROJECT_DIR/scripts/loopback-only.sh" bash "$0" "$@"
  fi
}
die() { log "error: $*"; exit 1; }

# "1G", "64M", "512K" or a plain byte count -> bytes (powers of 1024).
size_bytes() {
  local text=$1 number unit
  if [[ ! $text =~ ^([0-9]+)([KkMmGg]?)$ ]]; then
    die "size '$text' is not a number with an optional K, M or G"
  fi
  number=${BASH_REMATCH[1]}
  unit=${BASH_REMATCH[2]}
  case $unit in
    K|k) echo $((number * 1024)) ;;
    M|m) echo $((number * 1024 * 1024)) ;;
    G|g) echo $((number * 1024 * 1024 * 1024)) ;;
    *) echo "$number" ;;
  esac
}

# The nginx limit_rate text ("25m", "512k", bytes) -> bytes per second.
rate_bytes() { size_bytes "$1"; }

# Floating-point helpers (awk).
fcalc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# Median of the numbers on standard input; "nan" when there are none.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) printf "%.6f\n", v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# a/b with two decimals, "n/a" when either is missing or b is 0.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "" || b == "" || a == "nan" || b == "nan" || b + 0 == 0) { print "n/a"; exit }
    printf "%.2f\n", a / b }'
}

# Runs a command in a network namespace of its own in which only loopback is up
# (scripts/loopback-only.sh --new), so that nothing it starts can reach beyond this machine and
# its ports never meet another run's. BENCH_NETNS=0 runs it in the machine's namespace instead.
loopback_only() {
  if [ "${BENCH_NETNS:-1}" = 0 ]; then
    "$@"
    return
  fi
  bash "$PROJECT_DIR/scripts/loopback-only.sh" --new "$@"
}

now() { echo "$EPOCHREALTIME"; }
elapsed_since() { awk -v s="$1" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f", e - s }'; }

# Builds `targets` (optimised, without tests) in BENCH_BUILD_DIR or build-bench and sets `build`
# to that folder; the build's output is shown only when it fails.
bench_build() {
  local what=$1 buildlog
  shift
  build=${BENCH_BUILD_DIR:-$PROJECT_DIR/build-bench}
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
  log "building $what in $build"
  buildlog=$(mktemp "$BENCH_TMP/tovaro-bench-build.XXXXXX")
  if ! { cmake -S "$PROJECT_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARO_BUILD_TESTS=OFF &&
         cmake --build "$build" --target "$@"; } >"$buildlog" 2>&1; then
    tail -n 40 "$buildlog" >&2
    rm -f "$buildlog"
    die "building $what failed"
  fi
  rm -f "$buildlog"
}

# Makes the temporary work folder $WORK (named after the first argument, "tovaro-bench" without
# one), removed at exit unless BENCH_KEEP is set.
bench_work() {
  WORK=$(mktemp -d "$BENCH_TMP/${1:-tovaro-bench}.XXXXXX")
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# A private home in $WORK (HOME and the XDG folders): the tools find their database in its
# application data folder and never touch the user's own.
bench_private_home() {
  mkdir -p "$WORK/home" "$WORK/data" "$WORK/config" "$WORK/cache" "$WORK/runtime"
  chmod 0700 "$WORK/runtime"
  export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache
  export XDG_RUNTIME_DIR=$WORK/runtime
}

# Installs the project's dependencies and makes sure the driver is built. TOVARO_FETCH may name
# an already built driver; otherwise it is built in build-bench (optimised, without tests).
bench_prepare() {
  bash "$PROJECT_DIR/scripts/install-deps.sh"
  local tool
  for tool in nginx aria2c curl wget sha256sum dd; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || die "$tool is missing"
  done
  [ -x /usr/bin/time ] || die "GNU time (/usr/bin/time) is missing"
  if [ -n "${TOVARO_FETCH:-}" ]; then
    [ -x "$TOVARO_FETCH" ] || die "TOVARO_FETCH=$TOVARO_FETCH is not an executable"
    FETCH=$TOVARO_FETCH
  else
    bench_build "tovaro-fetch" tovaro-fetch
    FETCH=$build/bin/tovaro-fetch
  fi
  bench_work
  mkdir -p "$WORK/files" "$WORK/out"
}

bench_cleanup() {
  local rc=$?
  stop_nginx
  if [ -n "$WORK" ] && [ -d "$WORK" ]; then
    if [ -n "${BENCH_KEEP:-}" ]; then
      log "kept $WORK"
    else
      rm -rf "$WORK"
    fi
  fi
  return $rc
}

# Writes `bytes` random bytes to `path`.
make_random_file() {
  local path=$1 bytes=$2
  head -c "$bytes" /dev/urandom >"$path"
  [ "$(stat -c %s "$path")" = "$bytes" ] || die "could not write $path"
}

# Starts nginx in the foreground (no daemon) on a free port of 127.0.0.1, serving
# $WORK/files under four locations:
#   /plain/           ranges supported, no limit
#   /capped/          limit_rate $BENCH_RATE per connection
#   /noranges/        max_ranges 0 and "Accept-Ranges: none"
#   /noranges-quiet/  max_ranges 0 alone (nothing announced)
# Its pid, logs and temp paths live in $WORK/nginx; the access log records $bytes_sent.
start_nginx() {
  NGINX_PREFIX=$WORK/nginx
  mkdir -p "$NGINX_PREFIX/logs" "$NGINX_PREFIX/tmp"
  ACCESS_LOG=$NGINX_PREFIX/logs/access.log
  local conf=$NGINX_PREFIX/nginx.conf user_line=""
  [ "$(id -u)" = 0 ] && user_line="user root;"
  for _ in 1 2 3 4 5 6 7 8; do
    NGINX_PORT=$((20000 + RANDOM % 40000))
    cat >"$conf" <<EOF
$user_line
daemon off;
worker_processes 4;
pid $NGINX_PREFIX/nginx.pid;
error_log $NGINX_PREFIX/logs/error.log warn;
events { worker_connections 1024; }
http {
  types { }
  default_type application/octet-stream;
  log_format bench '\$connection \$status \$bytes_sent \$body_bytes_sent "\$request" "\$http_range"';
  access_log $ACCESS_LOG bench;
  client_body_temp_path $NGINX_PREFIX/tmp/client_body;
  proxy_temp_path $NGINX_PREFIX/tmp/proxy;
  fastcgi_temp_path $NGINX_PREFIX/tmp/fastcgi;
  uwsgi_temp_path $NGINX_PREFIX/tmp/uwsgi;
  scgi_temp_path $NGINX_PREFIX/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    server_name localhost;
    location /plain/ { alias $WORK/files/; }
    location /capped/ { alias $WORK/files/; limit_rate $BENCH_RATE; }
    location /noranges/ { alias $WORK/files/; max_ranges 0; add_header Accept-Ranges none; }
    location /noranges-quiet/ { alias $WORK/files/; max_ranges 0; }
  }
}
EOF
    : >"$NGINX_PREFIX/logs/error.log"
    nginx -p "$NGINX_PREFIX/" -e "$NGINX_PREFIX/logs/error.log" -c "$conf" &
    NGINX_PID=$!
    for _ in $(seq 1 100); do
      if ! kill -0 "$NGINX_PID" 2>/dev/null; then
        break
      fi
      if curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/"; then
        log "nginx (pid $NGINX_PID) on 127.0.0.1:$NGINX_PORT"
        return 0
      fi
      sleep 0.05
    done
    stop_nginx
    grep -q "Address already in use" "$NGINX_PREFIX/logs/error.log" || {
      cat "$NGINX_PREFIX/logs/error.log" >&2
      die "nginx did not start"
    }
  done
  die "nginx found no free port"
}

stop_nginx() {
  if [ -n "$NGINX_PID" ]; then
    kill -TERM "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  fi
}

url_of() { echo "http://127.0.0.1:$NGINX_PORT/$1/$2"; }

# Lines in the access log so far (nginx writes a line once an answer has ended).
log_lines() { if [ -f "$ACCESS_LOG" ]; then wc -l <"$ACCESS_LOG"; else echo 0; fi; }

# Bytes nginx sent ($bytes_sent) in the access log lines after line `from`, waiting until
# the log has been quiet for half a second (connections a killed client left are closed and
# logged a moment later).
served_since() {
  local from=$1 last=-1 current
  while :; do
    current=$(log_lines)
    [ "$current" = "$last" ] && break
    last=$current
    sleep 0.5
  done
  tail -n +"$((from + 1))" "$ACCESS_LOG" | awk '{ s += $3 } END { printf "%d\n", s }'
}

# Runs a command under GNU time and timeout; sets RUN_RC, RUN_WALL (s), RUN_CPU (user + sys
# s) and RUN_RSS (peak resident KiB). Output of the command goes to $RUN_OUT / $RUN_ERR.
RUN_OUT=/dev/null
RUN_ERR=/dev/null
timed_run() {
  local tf=$WORK/time.txt start
  start=$(now)
  set +e
  /usr/bin/time -v -o "$tf" timeout "$BENCH_TIMEOUT" "$@" >"$RUN_OUT" 2>"$RUN_ERR"
  RUN_RC=$?
  set -e
  RUN_WALL=$(elapsed_since "$start")
  RUN_CPU=$(awk -F': ' '/User time \(seconds\)/ { u = $2 } /System time \(seconds\)/ { s = $2 }
                       END { printf "%.2f", u + s }' "$tf")
  RUN_RSS=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tf")
  if [ "$RUN_RC" = 124 ]; then
    log "  timed out after ${BENCH_TIMEOUT}s: $*"
  fi
}

sha_of() { sha256sum "$1" | awk '{ print $1 }'; }
