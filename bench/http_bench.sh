#!/usr/bin/env bash
# Compares the HTTP service of TolvoBackendService with nginx. Mode "options"
# (the default) is the cheapest request there is: an "OPTIONS" preflight
# answered 200 with the four CORS headers and no body. Mode "version" is a
# "GET" of /api/version through the whole generic face (router, connection
# handler, REST face, JSON result), against nginx serving the same body with
# the same CORS headers. Both run inside a private network namespace on
# 127.0.0.1; wrk drives each for a fixed time with 64 keep-alive connections
# and with 1 connection, and the script prints requests/s, p50 and p99 of each
# and our figures as ratios of nginx's. Mode "ntal" is a "GET" of
# /ntal/api/version through the adaptation layer's face against nginx serving
# the same bytes; the same run also measures the generic /api/version at 64
# connections and prints the ratio of the two p99 figures. The program starts
# from a template project without the device extension (in mode "ntal" with
# the adaptation layer as a fresh one stores its settings).
#
# nginx runs twice: with its usual 4 worker processes, and with one, a fair
# floor for our one I/O thread; each figure of ours is printed as a ratio of
# both. Beside each run the CPU the server used over it (user and system time
# of all its processes, from /proc/<pid>/stat) as cores and as requests per
# CPU-second; at the end our server's CPU while idle.
#
# A third comparison, "floor", is HttpRoleFloor (bench/http-floor): a plain
# Beast server with our thread roles (one I/O thread, each request handed to
# a pool of 4 and back) answering the same bytes, so the ratios to it show
# what our routing and handlers cost beyond the roles themselves. It is taken
# from the program's build tree when it was built there.
#
#   bench/http_bench.sh [path/to/TolvoBackendService] [seconds] [options|version|ntal]
#
# Without a program path it builds a Release tree in build/bench. nginx-light
# and wrk are installed with apt-get when missing (for this script only).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-}
seconds=${2:-10}
mode=${3:-options}

if [ -z "${TOLVO_BENCH_IN_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "http_bench.sh: needs root for the private network namespace" >&2
    exit 1
  fi
  missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || missing+=(nginx-light)
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  if [ -z "$program" ]; then
    cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTOLVO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$root/build/bench" --target TolvoBackendService >/dev/null
    program="$root/build/bench/bin/TolvoBackendService"
  fi
  export TOLVO_BENCH_IN_NAMESPACE=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$program" "$seconds" "$mode"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ours_port=18080
nginx_port=18081
nginx1_port=18082
floor_port=18083
floor_program=$(dirname "$program")/../bench/http-floor/HttpRoleFloor

# Our server, with its log under a home folder of its own.
mkdir -p "$work/home"
cat >"$work/template.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?><Package xmlns="http://schemas.tolvo.com/project/package"><Header><Name>Bench</Name><Description>No description</Description><Version>1.0.0</Version><Owner>Unset</Owner><Timestamp>2024-03-05T14:07:09+0000</Timestamp></Header><Dependencies><Components><Component name="DeviceLayerImpl"><Settings encoding="base64">e30=</Settings></Component></Components></Dependencies><Body><System><Devices/></System></Body></Package>
XML
if [ "$mode" = ntal ]; then
  # The layer's settings as a fresh layer stores them: the empty
  # configuration, no frames.
  layer=$(printf '%s' '{"configuration":"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration/>","ntal":"null","version":1}' |
    base64 -w0)
  sed -i "s|</Components>|<Component name=\"NTAdaptationLayer\"><Settings encoding=\"base64\">$layer</Settings></Component></Components>|" \
    "$work/template.xml"
fi
HOME="$work/home" "$program" 127.0.0.1 "$ours_port" -x "$work/template.xml" >"$work/ours.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  if curl -s -o /dev/null -X OPTIONS "http://127.0.0.1:$ours_port/"; then break; fi
  sleep 0.1
done
if [ "$mode" = version ] || [ "$mode" = ntal ]; then
  path=/api/version
  [ "$mode" = ntal ] && path=/ntal/api/version
  body=$(curl -s "http://127.0.0.1:$ours_port$path")
  nginx_answer="default_type application/json; return 200 '$body';"
  printf 'wrk.method = "GET"\nwrk.path = "%s"\n' "$path" >"$work/request.lua"
  printf 'wrk.method = "GET"\nwrk.path = "/api/version"\n' >"$work/generic.lua"
else
  nginx_answer="return 200;"
  printf 'wrk.method = "OPTIONS"\nwrk.path = "/api/v1/system"\n' >"$work/request.lua"
fi

# In a user namespace of its own (a bench run by a user, not by root) only the
# caller is mapped: nginx's workers keep that user instead of switching to
# nobody, which does not exist there.
nginx_user=
if ! grep -qE '^ *0 +0 +4294967295 *$' /proc/self/uid_map; then
  nginx_user="user root;"
fi
# An nginx with the given number of worker processes on the given port.
start_nginx() {
  local name=$1 workers=$2 port=$3
  mkdir -p "$work/$name"
  cat >"$work/$name/nginx.conf" <<CONF
$nginx_user
worker_processes $workers;
daemon off;
pid $work/$name/nginx.pid;
error_log $work/$name/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/$name/body;
  proxy_temp_path $work/$name/proxy;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    location / {
      add_header Access-Control-Allow-Origin "*";
      add_header Access-Control-Allow-Methods "OPTIONS,PUT,GET,POST,DELETE";
      add_header Access-Control-Allow-Headers "Origin, X-Requested-With, Content-Type, Accept, Key, X-Tolvo-Event-Connection-ID";
      add_header Access-Control-Expose-Headers "*";
      $nginx_answer
    }
  }
}
CONF
  nginx -c "$work/$name/nginx.conf" &
  pids+=($!)
  eval "${name}_pid=$!"
}
start_nginx nginx 4 $nginx_port
start_nginx nginx1 1 $nginx1_port
ours_pid=${pids[0]}
ports=($ours_port $nginx_port $nginx1_port)
floor_pid=
if [ -x "$floor_program" ]; then
  if [ "$mode" = options ]; then
    "$floor_program" $floor_port &
  else
    "$floor_program" $floor_port "$body" &
  fi
  floor_pid=$!
  pids+=($floor_pid)
  ports+=($floor_port)
fi

for port in "${ports[@]}"; do
  for _ in $(seq 100); do
    if curl -s -o /dev/null -X OPTIONS "http://127.0.0.1:$port/"; then break; fi
    sleep 0.1
  done
done
curl -s -i -X OPTIONS "http://127.0.0.1:$ours_port/" | head -1 | grep -q " 200 " || {
  echo "our server does not answer"; cat "$work/ours.out"; exit 1; }

# CPU ticks (user and system) used so far by a process and its children
# processes (nginx's workers), all their threads included.
ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() {
  local pid=$1 total=0 child
  for child in $pid $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    total=$((total + $(awk '{ print $14 + $15 }' /proc/"$child"/stat 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Prints "requests/s p50(us) p99(us) non-2xx cores requests/CPU-second" for
# one wrk run against the server of the given process (of request.lua unless
# a fifth argument names another script).
measure() {
  local port=$1 pid=$2 connections=$3 threads=$4 script=${5:-$work/request.lua}
  local before after
  before=$(cpu_ticks "$pid")
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -s "$script" \
    "http://127.0.0.1:$port/" >"$work/wrk.out"
  after=$(cpu_ticks "$pid")
  awk -v ticks=$((after - before)) -v hz="$ticks_per_second" -v seconds="$seconds" '
    function us(v) {
      if (v ~ /us$/) return v + 0;
      if (v ~ /ms$/) return v * 1000;
      if (v ~ /s$/) return v * 1000000;
      return v;
    }
    $1 == "Requests/sec:" { rps = $2 }
    $1 == "50%" { p50 = us($2) }
    $1 == "99%" { p99 = us($2) }
    / Non-2xx or 3xx responses: / { bad = $NF }
    END {
      cpu = ticks / hz;
      efficiency = cpu > 0 ? rps * seconds / cpu : 0;
      printf "%.0f %.1f %.1f %d %.2f %.0f\n", rps, p50, p99, bad + 0, cpu / seconds, efficiency
    }' "$work/wrk.out"
}

# Warm each up briefly.
for port in "${ports[@]}"; do
  wrk -t2 -c8 -d2s -s "$work/request.lua" "http://127.0.0.1:$port/" >/dev/null
done

row() { printf '%-22s %12s %10s %10s %7s %11s\n' "$@"; }
ratio() {
  awk -v n="$1" -v a="$2" -v b="$3" -v c="$4" -v d="$5" -v e="$6" -v f="$7" -v g="$8" -v h="$9" \
    'BEGIN { cpu = h > 0 ? g / h : 0; printf "%-22s %12.2f %10.2f %10.2f %7s %11.2f\n", n, a / b, c / d, e / f, "", cpu }'
}
# Prints a ratio of ours to theirs beside its target and whether it is met.
target() {
  awk -v what="$1" -v ours="$2" -v theirs="$3" -v op="$4" -v limit="$5" 'BEGIN {
    r = theirs > 0 ? ours / theirs : 0;
    met = op == ">=" ? r >= limit : r <= limit;
    printf "target   %-36s %6.2f (target %s %.2f) %s\n", what, r, op, limit, met ? "met" : "MISSED" }'
}
row "run" "requests/s" "p50 us" "p99 us" "cores" "req/CPU-s"
for setting in "64 4" "1 1"; do
  set -- $setting
  read -r o_rps o_p50 o_p99 o_bad o_cores o_eff < <(measure $ours_port "$ours_pid" "$1" "$2")
  read -r n_rps n_p50 n_p99 n_bad n_cores n_eff < <(measure $nginx_port "$nginx_pid" "$1" "$2")
  read -r m_rps m_p50 m_p99 m_bad m_cores m_eff < <(measure $nginx1_port "$nginx1_pid" "$1" "$2")
  row "tolvo    $1 conn" "$o_rps" "$o_p50" "$o_p99" "$o_cores" "$o_eff"
  row "nginx    $1 conn" "$n_rps" "$n_p50" "$n_p99" "$n_cores" "$n_eff"
  row "nginx-1w $1 conn" "$m_rps" "$m_p50" "$m_p99" "$m_cores" "$m_eff"
  ratio "ratio    $1 conn" "$o_rps" "$n_rps" "$o_p50" "$n_p50" "$o_p99" "$n_p99" "$o_eff" "$n_eff"
  ratio "ratio-1w $1 conn" "$o_rps" "$m_rps" "$o_p50" "$m_p50" "$o_p99" "$m_p99" "$o_eff" "$m_eff"
  if [ "$o_bad" != 0 ] || [ "$n_bad" != 0 ] || [ "$m_bad" != 0 ]; then
    echo "warning: non-2xx answers: tolvo $o_bad, nginx $n_bad, nginx-1w $m_bad"
  fi
  if [ -n "$floor_pid" ]; then
    read -r f_rps f_p50 f_p99 f_bad f_cores f_eff < <(measure $floor_port "$floor_pid" "$1" "$2")
    row "floor    $1 conn" "$f_rps" "$f_p50" "$f_p99" "$f_cores" "$f_eff"
    ratio "ratio-fl $1 conn" "$o_rps" "$f_rps" "$o_p50" "$f_p50" "$o_p99" "$f_p99" "$o_eff" "$f_eff"
    ratio "floor/nginx-1w $1" "$f_rps" "$m_rps" "$f_p50" "$m_p50" "$f_p99" "$m_p99" "$f_eff" "$m_eff"
    ratio "floor/nginx $1 conn" "$f_rps" "$n_rps" "$f_p50" "$n_p50" "$f_p99" "$n_p99" "$f_eff" "$n_eff"
  fi
  # The targets of this setting, each beside its figure.
  if [ "$1" = 64 ]; then
    target "64 conn requests/s, of nginx-1w's" "$o_rps" "$m_rps" ">=" 0.8
    target "64 conn req/CPU-s, of nginx's" "$o_eff" "$n_eff" ">=" 0.5
  else
    target "1 conn p99, of nginx-1w's" "$o_p99" "$m_p99" "<=" 1.5
  fi
done

# An idle server uses no CPU: nothing polls.
idle_before=$(cpu_ticks "$ours_pid")
sleep 2
idle_after=$(cpu_ticks "$ours_pid")
awk -v ticks=$((idle_after - idle_before)) -v hz="$ticks_per_second" \
  'BEGIN { printf "tolvo idle: %.3f cores (target <= 0.01: nothing polls) %s\n", ticks / hz / 2, ticks / hz / 2 <= 0.01 ? "met" : "MISSED" }'

# The adaptation layer's face against the generic face's same request, in
# the same run.
if [ "$mode" = ntal ]; then
  read -r g_rps g_p50 g_p99 g_bad _ < <(measure $ours_port "$ours_pid" 64 4 "$work/generic.lua")
  read -r a_rps a_p50 a_p99 a_bad _ < <(measure $ours_port "$ours_pid" 64 4)
  printf '%-22s %12s %10s %10s\n' "generic 64 conn" "$g_rps" "$g_p50" "$g_p99"
  printf '%-22s %12s %10s %10s\n' "ntal    64 conn" "$a_rps" "$a_p50" "$a_p99"
  awk -v a="$a_rps" -v b="$g_rps" -v c="$a_p50" -v d="$g_p50" -v e="$a_p99" -v f="$g_p99" \
    'BEGIN { printf "%-22s %12.2f %10.2f %10.2f\n", "ntal/generic 64 conn", a / b, c / d, e / f }'
  if [ "$g_bad" != 0 ] || [ "$a_bad" != 0 ]; then
    echo "warning: non-2xx answers: generic $g_bad, ntal $a_bad"
  fi
fi
