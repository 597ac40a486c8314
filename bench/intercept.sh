#!/usr/bin/env bash
# Intercept-server benchmark: the real NativeHost (counting receivers) beside nginx answering
# "return 200" and a minimal QTcpServer with a raised backlog, all on 127.0.0.1, loaded by
# tovaro-intercept-bench (BENCH_CONNECTIONS concurrent connections, one request each). Then
# the same /ping load while BENCH_IDLE connections hold a silent partial head. See README.md.
#
#   BENCH_REQUESTS     requests per measurement (default 50000)
#   BENCH_CONNECTIONS  concurrent connections (default 64)
#   BENCH_IDLE         silent partial heads of the idle phase (default 4000)
#   BENCH_RUNS         measurements per server and path; the table shows medians (default 3)
#   BENCH_KEEP         keep the temporary folder when set
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
PROJECT_DIR=$(dirname "$BENCH_DIR")
REQUESTS=${BENCH_REQUESTS:-50000}
CONNECTIONS=${BENCH_CONNECTIONS:-64}
IDLE=${BENCH_IDLE:-4000}
RUNS=${BENCH_RUNS:-3}

log() { printf '%s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

bash "$PROJECT_DIR/scripts/install-deps.sh"
# Everything after the package install runs in a network namespace with loopback only.
bash "$PROJECT_DIR/scripts/loopback-only.sh" --check || exec bash "$PROJECT_DIR/scripts/loopback-only.sh" bash "$0" "$@"
build=${BENCH_BUILD_DIR:-$PROJECT_DIR/build-bench}
log "building tovaro-intercept-bench in $build"
cmake -S "$PROJECT_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovaro-intercept-bench >/dev/null
TOOL=$build/bench/tovaro-intercept-bench

# Thousands of connections at once need descriptors on both ends.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" -ge $((IDLE + CONNECTIONS + 256)) ] || die "too few descriptors ($(ulimit -n)) for $IDLE idle connections"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tovaro-intercept-bench.XXXXXX")
declare -A PID PORT
SERVERS="nginx qt tovaro"
cleanup() {
  local rc=$? server
  for server in $SERVERS; do stop_server "$server"; done
  if [ -n "${BENCH_KEEP:-}" ]; then log "kept $WORK"; else rm -rf "$WORK"; fi
  return $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wait_listening() {
  local server=$1
  for _ in $(seq 1 200); do
    kill -0 "${PID[$server]}" 2>/dev/null || return 1
    if (exec 3<>"/dev/tcp/127.0.0.1/${PORT[$server]}") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

nginx_conf() {
  local prefix=$1 port=$2 user_line=""
  [ "$(id -u)" = 0 ] && user_line="user root;"
  cat <<CONF
$user_line
daemon off;
master_process off;
worker_processes 1;
worker_rlimit_nofile $((IDLE * 2 + 1024));
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log crit;
events { worker_connections $((IDLE * 2 + 1024)); }
http {
  access_log off;
  client_body_temp_path $prefix/tmp/client_body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$port backlog=1024;
    location / { default_type application/json; return 200 '{"ok":true}'; }
  }
}
CONF
}

# Starts one server on a free port of 127.0.0.1. All three run side by side and are loaded in
# turn, so a busy moment of the machine weighs on each of them alike.
start_server() {
  local server=$1 port prefix=$WORK/nginx
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    PORT[$server]=$port
    case $server in
      nginx)
        mkdir -p "$prefix/logs" "$prefix/tmp"
        nginx_conf "$prefix" "$port" >"$prefix/nginx.conf"
        nginx -p "$prefix/" -e "$prefix/logs/error.log" -c "$prefix/nginx.conf" &
        ;;
      qt) "$TOOL" serve plain "$port" >"$WORK/qt.out" & ;;
      tovaro) "$TOOL" serve tovaro "$port" >"$WORK/tovaro.out" 2>"$WORK/tovaro.err" & ;;
    esac
    PID[$server]=$!
    if wait_listening "$server"; then
      log "$server (pid ${PID[$server]}) on 127.0.0.1:$port"
      return 0
    fi
    stop_server "$server"
  done
  die "$server did not start"
}

stop_server() {
  local server=$1
  if [ -n "${PID[$server]:-}" ]; then
    kill -TERM "${PID[$server]}" 2>/dev/null || true
    wait "${PID[$server]}" 2>/dev/null || true
    PID[$server]=""
  fi
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/${PID[$1]}/status"; }
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "nan"; exit }
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
sum() { awk '{ s += $1 } END { print s + 0 }'; }

RESULTS=$WORK/results.tsv   # server path rps p50 p99 worst errors
IDLE_RESULTS=$WORK/idle.tsv # server rss_growth_mib p99 worst errors idle_closed
: >"$RESULTS"
: >"$IDLE_RESULTS"

for server in $SERVERS; do start_server "$server"; done
for run in $(seq 1 "$RUNS"); do
  for path in /ping /intercept; do
    for server in $SERVERS; do
      "$TOOL" load "${PORT[$server]}" "$path" --connections "$CONNECTIONS" --requests "$REQUESTS" \
        >>"$WORK/runs-$server-${path#/}"
    done
  done
  log "run $run of $RUNS done"
done
for path in /ping /intercept; do
  for server in $SERVERS; do
    runs=$WORK/runs-$server-${path#/}
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$server" "$path" \
      "$(while read -r l; do field "$l" rps; done <"$runs" | median)" \
      "$(while read -r l; do field "$l" p50; done <"$runs" | median)" \
      "$(while read -r l; do field "$l" p99; done <"$runs" | median)" \
      "$(while read -r l; do field "$l" worst; done <"$runs" | maximum)" \
      "$(while read -r l; do field "$l" errors; done <"$runs" | sum)" >>"$RESULTS"
  done
done
for server in $SERVERS; do
  before=$(rss_kib "$server")
  line=$("$TOOL" load "${PORT[$server]}" /ping --connections "$CONNECTIONS" --requests "$REQUESTS" --idle "$IDLE")
  after=$(rss_kib "$server")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$server" "$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.1f", (a - b) / 1024 }')" \
    "$(field "$line" p99)" "$(field "$line" worst)" "$(field "$line" errors)" "$(field "$line" idle_closed)" >>"$IDLE_RESULTS"
  stop_server "$server"
done
log "tovaro receivers: $(tail -n 1 "$WORK/tovaro.out")"

echo
echo "load: $CONNECTIONS concurrent connections, one request each, $REQUESTS requests, median of $RUNS"
printf '%-8s %-11s %9s %8s %8s %9s %7s\n' server path 'req/s' 'p50 ms' 'p99 ms' 'worst ms' errors
while IFS=$'\t' read -r s p rps p50 p99 worst errors; do
  printf '%-8s %-11s %9.0f %8.2f %8.2f %9.2f %7s\n' "$s" "$p" "$rps" "$p50" "$p99" "$worst" "$errors"
done <"$RESULTS"
echo
echo "idle load: $IDLE silent partial heads held open, then the /ping load"
printf '%-8s %15s %12s %13s %13s %12s\n' server 'RSS growth MiB' '/ping p99 ms' '/ping worst ms' '/ping errors' 'idle closed'
while IFS=$'\t' read -r s growth p99 worst errors closed; do
  printf '%-8s %15s %12s %13s %13s %12s\n' "$s" "$growth" "$p99" "$worst" "$errors" "$closed"
done <"$IDLE_RESULTS"
echo

value() { awk -F'\t' -v s="$1" -v p="$2" -v c="$3" '$1 == s && $2 == p { print $c }' "$RESULTS"; }
idle_value() { awk -F'\t' -v s="$1" -v c="$2" '$1 == s { print $c }' "$IDLE_RESULTS"; }
check() { # name value op limit
  local verdict
  verdict=$(awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { ok = (op == ">=") ? (v >= l) : (v <= l); print ok ? "met" : "MISSED" }')
  printf '%-40s %10s  (target %s %s)  %s\n' "$1" "$2" "$3" "$4" "$verdict"
}
check "tovaro/qt /ping req/s" "$(awk -v a="$(value tovaro /ping 3)" -v b="$(value qt /ping 3)" 'BEGIN { printf "%.2f", a / b }')" ">=" 0.7
check "tovaro/qt /intercept req/s" "$(awk -v a="$(value tovaro /intercept 3)" -v b="$(value qt /intercept 3)" 'BEGIN { printf "%.2f", a / b }')" ">=" 0.5
check "tovaro /ping p99 ms" "$(value tovaro /ping 5)" "<=" 5
check "tovaro /intercept p99 ms" "$(value tovaro /intercept 5)" "<=" 5
check "tovaro /ping worst ms" "$(value tovaro /ping 6)" "<=" 100
check "tovaro /intercept worst ms" "$(value tovaro /intercept 6)" "<=" 100
check "tovaro idle RSS growth MiB" "$(idle_value tovaro 2)" "<=" 4
check "tovaro idle /ping p99 ms" "$(idle_value tovaro 3)" "<=" 10
check "tovaro idle /ping errors" "$(idle_value tovaro 5)" "<=" 0
