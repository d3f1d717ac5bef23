#!/usr/bin/env bash
# What a feature costs on the small page at 50 connections: two bastivod
# side by side in front of one nginx backend on loopback, one as shipped
# (access log off) and one with the feature on, measured in short wrk runs
# that take turns (A B, B A, ...), so that both see the same moments of a
# busy machine. Prints every pair and the median of B/A. See usage below.
set -u

top=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: bench/log_cost.sh [options]

  --access-log FORMAT  B writes the access log in FORMAT: default, combined or
                       json (default: combined)
  --metrics            B serves the metrics endpoint instead (its access log
                       off), scraped once a second
  --workers N          event loops of both bastivod (<site workers>), and as
                       many nginx workers behind them (default 1)
  --pairs N            pairs of runs (default 10)
  --seconds S          seconds of each wrk run (default 3)
  --bastivod PATH      the program (default: build/release/service/bastivod)
  --help               show this text

All traffic goes to 127.0.0.1; everything stops after a bounded time. With at
least 8 cores the backend runs on core 1, both bastivod on core 2 (only one is
under load at a time) and wrk on cores 4 to 7; with N workers and at least
2N + 6 cores, the backend on cores 1 to N, both bastivod on the N cores after
and wrk on the four after those.
EOF
}

format=combined
metrics=0
pairs=10
workers=1
seconds=3
bastivod="$top/build/release/service/bastivod"
while [ $# -gt 0 ]; do
  case "$1" in
    --access-log) format=${2:?}; shift 2 ;;
    --metrics) metrics=1; shift ;;
    --pairs) pairs=${2:?}; shift 2 ;;
    --workers) workers=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --bastivod) bastivod=${2:?}; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) echo "log_cost.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
for tool in wrk nginx python3 curl; do
  command -v "$tool" >/dev/null || { echo "log_cost.sh: $tool is missing (scripts/install-deps)" >&2; exit 2; }
done
[ -x "$bastivod" ] || { echo "log_cost.sh: no program at $bastivod" >&2; exit 2; }

work=$(mktemp -d /tmp/bastivo-logcost.XXXXXX) || exit 2
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

pin_backend="" pin_proxy="" pin_wrk=""
case "$workers" in
  ''|*[!0-9]*|0) echo "log_cost.sh: --workers takes a number above 0" >&2; exit 2 ;;
esac
if [ "$workers" = 1 ] && [ "$(nproc)" -ge 8 ]; then
  pin_backend="taskset -c 1" pin_proxy="taskset -c 2" pin_wrk="taskset -c 4-7"
elif [ "$workers" -gt 1 ] && [ "$(nproc)" -ge $((2 * workers + 6)) ]; then
  pin_backend="taskset -c 1-$workers"
  pin_proxy="taskset -c $((workers + 1))-$((2 * workers))"
  pin_wrk="taskset -c $((2 * workers + 2))-$((2 * workers + 5))"
fi

read -r port_backend port_a port_b port_metrics <<<"$(python3 -c '
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))')"

mkdir -p "$work/backend/html" "$work/backend/logs"
head -c 600 /dev/zero | tr '\0' 'x' >"$work/backend/html/index.html"
cat >"$work/backend/nginx.conf" <<EOF
daemon off;
master_process $([ "$workers" = 1 ] && echo off || echo on);
worker_processes $workers;
pid $work/backend/nginx.pid;
error_log $work/backend/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/backend/logs;
  proxy_temp_path $work/backend/logs;
  fastcgi_temp_path $work/backend/logs;
  uwsgi_temp_path $work/backend/logs;
  scgi_temp_path $work/backend/logs;
  server { listen 127.0.0.1:$port_backend; root $work/backend/html; }
}
EOF
$pin_backend nginx -p "$work/backend/" -c "$work/backend/nginx.conf" -e "$work/backend/logs/error.log" \
  >/dev/null 2>&1 &
pids+=("$!")

# A and B: the shipped configuration in front of the backend, DoS protection
# and the limit of connections per address off (one load generator is what
# they stop); B with the feature on.
for side in a b; do
  mkdir -p "$work/$side/logfiles/access" "$work/$side/logfiles/attack"
  port=$port_a
  feature=""
  if [ "$side" = b ]; then
    port=$port_b
    if [ "$metrics" = 1 ]; then feature=metrics; else feature=$format; fi
  fi
  python3 - "$top/data/config.xml" "$work/$side/config.xml" "$port" "$port_backend" "$feature" "$port_metrics" \
    "$workers" <<'EOF'
import re, sys
src, dst, listen, backend, feature, metrics, workers = sys.argv[1:8]
text = open(src, encoding="utf-8").read()
site = re.search(r"<site\b[^>]*>", text).group(0)
tag = site
for name, value in (("ip", "127.0.0.1"), ("port", backend), ("listen_port", listen), ("max_connections_per_ip", "0"),
                    ("workers", workers)):
    pattern = r'(\s%s=")[^"]*(")' % name
    tag = re.sub(pattern, lambda m: m.group(1) + value + m.group(2), tag, count=1) if re.search(pattern, tag) \
        else tag[:-1] + ' %s="%s">' % (name, value)
text = text.replace(site, tag, 1)
text = re.sub(r'(<dos-protect\b[^>]*?\benable=")[^"]*(")', r"\g<1>0\g<2>", text, count=1)
if feature == "metrics":
    text = text.replace("</site>", ' <metrics enable="1" address="127.0.0.1" port="%s"/>\n</site>' % metrics, 1)
elif feature:
    fmt = "" if feature == "default" else ' format="%s"' % feature
    text = re.sub(r'<file type="access"[^>]*/>', '<file type="access" name=" " enable="1"%s/>' % fmt, text, count=1)
open(dst, "w", encoding="utf-8").write(text)
EOF
  $pin_proxy "$bastivod" --base-dir "$work/$side" >"$work/$side/stdout.log" 2>"$work/$side/stderr.log" &
  pids+=("$!")
done
for port in "$port_backend" "$port_a" "$port_b"; do
  for _ in $(seq 50); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/index.html" && break
    sleep 0.1
  done
done
if [ "$metrics" = 1 ]; then
  ( for _ in $(seq $((pairs * (seconds * 2 + 2) + 10))); do
      curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port_metrics/metrics"
      sleep 1
    done ) &
  pids+=("$!")
fi

run() {
  $pin_wrk wrk -t4 -c50 -d"${1}s" --timeout 5s "http://127.0.0.1:$2/index.html" 2>/dev/null |
    awk '/^Requests\/sec:/ { print $2 }'
}
run 2 "$port_a" >/dev/null
run 2 "$port_b" >/dev/null

what="access log $format"
[ "$metrics" = 1 ] && what="metrics endpoint, scraped once a second"
echo "A: as shipped (access log off); B: $what; small page, 50 connections, ${seconds}s per run, $workers event loop(s)"
echo "$(nproc) cores; $([ -n "$pin_proxy" ] && echo "pinned" || echo "not pinned"); load average $(cut -d' ' -f1-3 /proc/loadavg)"
ratios=()
for i in $(seq "$pairs"); do
  if [ $((i % 2)) = 1 ]; then
    a=$(run "$seconds" "$port_a"); b=$(run "$seconds" "$port_b")
  else
    b=$(run "$seconds" "$port_b"); a=$(run "$seconds" "$port_a")
  fi
  r=$(awk -v a="$a" -v b="$b" 'BEGIN { if (a + 0 == 0) print "-"; else printf "%.3f", b / a }')
  ratios+=("$r")
  printf 'pair %2d: A %10s req/s   B %10s req/s   B/A %s\n' "$i" "$a" "$b" "$r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median B/A: $median"
if [ "$metrics" = 0 ] && [ "$format" != "" ]; then
  lines=$(cat "$work/b/logfiles/access/"*.log 2>/dev/null | wc -l)
  echo "B wrote $lines access log lines"
fi
