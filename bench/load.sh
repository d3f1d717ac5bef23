#!/usr/bin/env bash
# Load test on loopback: Bastivo against nginx and HAProxy as reverse proxies
# in front of the same nginx backend, driven by wrk, with the figures of each
# proxy set against nginx's in the same run; then the cost of 10,000 idle
# connections to Bastivo. See usage below.
set -u

top=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: bench/load.sh [options]

Builds (or uses) the release bastivod, starts an nginx backend on loopback
serving a 600-byte page and a 64 KiB file, and measures with wrk, in turn,
Bastivo (the shipped data/config.xml, DoS protection and the limit of
connections per address off), nginx as a reverse proxy and HAProxy:
requests per second and p50/p99 latency for
  - the small page over 1 connection,
  - the small page over 50 connections,
  - the small page with an ordinary query string
    (?id=12345&q=blue%20widgets&page=2) over 50 connections,
  - the 64 KiB file over 50 connections,
  - a request the shipped rules refuse, over 50 connections,
  - a 1 KiB form POST over 50 connections (its body read and inspected by
    Bastivo before it goes on),
  - a 1 MiB multipart upload over 10 connections,
and each proxy's ratio to nginx. Then it holds idle connections open to
Bastivo and measures throughput with them and the memory each one costs,
and the memory of 1,000 slow uploads at once (each has sent its head and
64 KiB of a 128 KiB form, from 8 client addresses) against the body budget.
Prints a table and whether the targets were met.

  --duration S     seconds of each measured wrk run (default 10)
  --warmup S       seconds of the unmeasured run before each (default 2)
  --rounds N       measure every proxy N times, in turn, and report the median
                   of each figure (default 1; 3 steadies a busy machine's noise)
  --idle N         idle connections for the idle run (default 10000; 0 skips it)
  --uploads N      slow uploads for the upload memory run (default 1000; 0 skips it)
  --bastivod PATH  use this bastivod instead of building one
  --build-dir DIR  build bastivod in this configured build tree (default: the
                   release preset's build/release, configured when missing)
  --config FILE    the config.xml to start from (default data/config.xml)
  --direct         also measure wrk straight against the backend, for reference
  --metrics        switch Bastivo's metrics endpoint on (<metrics>, on a port
                   of its own) and scrape it once a second while Bastivo is
                   measured
  --access-log FORMAT
                   switch Bastivo's access log on, in FORMAT (default,
                   combined or json); it is off as shipped
  --proxies LIST   the proxies to measure, comma-separated (default
                   nginx,bastivo,haproxy; the ratios need nginx)
  --workers LIST   a worker sweep instead of the cases above: for each count N
                   of the comma-separated LIST (say 1,2,4,8), Bastivo with N
                   event loops (workers="N"), nginx with N worker processes
                   and HAProxy with nbthread N, each on cores of its own,
                   over the small page and the query page at 200
                   connections; the backend gets up to 4 workers, wrk the
                   cores left. Targets: Bastivo >= 1.00x nginx at every N,
                   and its rate at 4 at least 3.2x its rate at 1 (when both
                   are in LIST)
  --pinned         instead of the cases above: one Bastivo loop and one nginx
                   worker, each in turn on the same single core (core 2;
                   the backend on cores 0-1, wrk on cores 3 and up), over
                   the 64 KiB file at 50 connections, with the CPU time
                   each spent per answer. Target: Bastivo >= 1.00x nginx
  --keep           keep the temporary directory (configs, logs, wrk output)
  --help           show this text

Exit status: 0 when every target was met, 1 when one was missed, 2 when the
run could not be made (missing program, a server that did not start, a
wrong command line).

All traffic goes to 127.0.0.1 (nginx and HAProxy listen there only; Bastivo
listens on every local address, as it always does), and everything stops
after a bounded time. With at least 4 cores the backend runs on core 1, the
proxy under test on core 2 and wrk on cores 3 and up; with fewer, nothing is
pinned.
EOF
}

duration=10
warmup=2
rounds=1
idle_count=10000
upload_count=1000
bastivod=""
build_dir=""
config_src="$top/data/config.xml"
direct=0
metrics=0
access_log=""
keep=0
proxy_list=nginx,bastivo,haproxy
workers_list=""
pinned=0
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration=${2:?}; shift 2 ;;
    --warmup) warmup=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --idle) idle_count=${2:?}; shift 2 ;;
    --uploads) upload_count=${2:?}; shift 2 ;;
    --bastivod) bastivod=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --config) config_src=${2:?}; shift 2 ;;
    --direct) direct=1; shift ;;
    --metrics) metrics=1; shift ;;
    --access-log) access_log=${2:?}; shift 2 ;;
    --proxies) proxy_list=${2:?}; shift 2 ;;
    --workers) workers_list=${2:?}; shift 2 ;;
    --pinned) pinned=1; shift ;;
    --keep) keep=1; shift ;;
    --help|-h) usage; exit 0 ;;
    *) echo "load.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
for n in "$duration" "$warmup" "$idle_count" "$upload_count" "$rounds"; do
  case "$n" in ''|*[!0-9]*) echo "load.sh: '$n' is not a whole number" >&2; exit 2 ;; esac
done
[ "$duration" -ge 1 ] || { echo "load.sh: --duration must be at least 1" >&2; exit 2; }
[ "$rounds" -ge 1 ] || { echo "load.sh: --rounds must be at least 1" >&2; exit 2; }
IFS=, read -r -a worker_counts <<<"$workers_list"
for n in "${worker_counts[@]}"; do
  case "$n" in ''|*[!0-9]*) echo "load.sh: --workers takes whole numbers, not '$n'" >&2; exit 2 ;; esac
  [ "$n" -ge 1 ] && [ "$n" -le 64 ] || { echo "load.sh: a worker count lies from 1 to 64, not $n" >&2; exit 2; }
done
if [ -n "$workers_list" ] && [ "$pinned" = 1 ]; then
  echo "load.sh: --workers and --pinned are runs of their own: give one" >&2
  exit 2
fi
# The sweep and the pinned run measure throughput only.
if [ -n "$workers_list" ] || [ "$pinned" = 1 ]; then idle_count=0; fi

NGINX=/usr/sbin/nginx
HAPROXY=$(command -v haproxy || echo /usr/sbin/haproxy)
WRK=$(command -v wrk || true)
PYTHON=$(command -v python3 || true)
CURL=$(command -v curl || true)
for p in "$NGINX" "$HAPROXY" "$WRK" "$PYTHON" "$CURL"; do
  if [ -z "$p" ] || [ ! -x "$p" ]; then
    echo "load.sh: needs nginx, haproxy, wrk, python3 and curl (scripts/install-deps installs them)" >&2
    exit 2
  fi
done
[ -r "$config_src" ] || { echo "load.sh: cannot read $config_src" >&2; exit 2; }

say() { printf '%s\n' "$*"; }
note() { printf '  %s\n' "$*"; }

# --- the program under test ----------------------------------------------------

if [ -z "$bastivod" ]; then
  if [ -z "$build_dir" ]; then
    build_dir="$top/build/release"
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then
      say "Configuring the release build in $build_dir"
      (cd "$top" && cmake --preset release >/dev/null) || { echo "load.sh: configuring failed" >&2; exit 2; }
    fi
  fi
  say "Building bastivod in $build_dir"
  cmake --build "$build_dir" --target bastivod >/dev/null || { echo "load.sh: building bastivod failed" >&2; exit 2; }
  bastivod="$build_dir/service/bastivod"
fi
[ -x "$bastivod" ] || { echo "load.sh: no bastivod at $bastivod" >&2; exit 2; }

# --- bookkeeping: everything started is stopped by its PID ---------------------------

work=$(mktemp -d /tmp/bastivo-load.XXXXXX) || exit 2
# nginx's workers run as an unprivileged user when it is started as root.
chmod 755 "$work"
started=()

stop_pid() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

cleanup() {
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  started=()
  if [ "$keep" = 1 ]; then
    say "Kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM HUP

forget_pid() {
  local pid=$1 kept=() p
  for p in "${started[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  started=("${kept[@]}")
}

# Free loopback ports, chosen by the kernel and released again at once.
free_ports() {
  "$PYTHON" - "$1" <<'EOF'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("0.0.0.0", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

# Waits until the port answers HTTP; fails after about 10 seconds or when the
# process has ended.
wait_http() {
  local port=$1 pid=$2 i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    if "$CURL" -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# HTTP status and size of one response.
probe() { "$CURL" -s --path-as-is -o /dev/null --max-time 5 -w '%{http_code} %{size_download}' "$1" 2>/dev/null; }

# --- descriptors and cores -----------------------------------------------------------

hard=$(ulimit -Hn)
if [ "$hard" != unlimited ]; then ulimit -n "$hard" 2>/dev/null; fi
soft=$(ulimit -n)
if [ "$idle_count" -gt 0 ] && [ "$soft" != unlimited ] && [ "$soft" -lt $((idle_count + 400)) ]; then
  reduced=$((soft - 400))
  [ "$reduced" -lt 0 ] && reduced=0
  say "The descriptor limit is $soft: holding $reduced idle connections instead of $idle_count"
  idle_count=$reduced
fi

cores=$(nproc)
if [ "$cores" -ge 4 ]; then
  wrk_first=3
  wrk_last=$((cores - 1))
  [ "$wrk_last" -gt 6 ] && wrk_last=6
  wrk_threads=$((wrk_last - wrk_first + 1))
  pin_backend="taskset -c 1"
  pin_proxy="taskset -c 2"
  pin_wrk="taskset -c $wrk_first-$wrk_last"
  pin_idle="taskset -c 0"
  placement="pinned: backend on core 1, proxy under test on core 2, wrk ($wrk_threads threads) on cores $wrk_first-$wrk_last, the idle-connection holder on core 0"
else
  wrk_threads=2
  pin_backend="" pin_proxy="" pin_wrk="" pin_idle=""
  placement="NOT pinned: only $cores cores (pinning needs at least 4), so the servers and wrk share them"
fi

# A sweep gives each proxy cores 0 to N-1, the backend the next ones, wrk
# the rest; the pinned run puts both proxies on core 2 alone.
sweep_max=0
for n in "${worker_counts[@]}"; do [ "$n" -gt "$sweep_max" ] && sweep_max=$n; done
if [ -n "$workers_list" ]; then
  bw=$sweep_max
  [ "$bw" -gt 4 ] && bw=4
  if [ $((sweep_max + bw + 1)) -gt "$cores" ]; then
    echo "load.sh: a sweep up to $sweep_max workers needs at least $((sweep_max + bw + 1)) cores; this machine has $cores" >&2
    exit 2
  fi
  pin_backend="taskset -c $sweep_max-$((sweep_max + bw - 1))"
  wrk_first=$((sweep_max + bw))
  wrk_last=$((cores - 1))
  [ $((wrk_last - wrk_first + 1)) -gt 8 ] && wrk_last=$((wrk_first + 7))
  wrk_threads=$((wrk_last - wrk_first + 1))
  pin_wrk="taskset -c $wrk_first-$wrk_last"
  placement="sweep: proxy with N workers on cores 0 to N-1, backend ($bw workers) on cores $sweep_max-$((sweep_max + bw - 1)), wrk ($wrk_threads threads) on cores $wrk_first-$wrk_last"
elif [ "$pinned" = 1 ]; then
  [ "$cores" -ge 5 ] || { echo "load.sh: the pinned run needs at least 5 cores; this machine has $cores" >&2; exit 2; }
  # The proxy and wrk where they always are; the backend on two cores.
  pin_backend="taskset -c 0-1"
  placement="pinned: one Bastivo loop or one nginx worker alone on core 2, backend (2 workers) on cores 0-1, wrk ($wrk_threads threads) on cores $wrk_first-$wrk_last"
fi

read -r port_backend port_bastivo port_nginx port_haproxy port_metrics <<<"$(free_ports 5)"

# --- the backend: nginx serving two files ------------------------------------------

mkdir -p "$work/backend/www" "$work/backend/temp" "$work/front/temp" "$work/haproxy" "$work/bastivo" "$work/wrk"
"$PYTHON" - "$work/backend/www" <<'EOF'
import os, sys
root = sys.argv[1]
head = "<!DOCTYPE html>\n<html><head><title>Bastivo load test</title></head><body>\n<h1>A small page</h1>\n<p>"
tail = "</p>\n</body></html>\n"
filler = ("The quick brown fox jumps over the lazy dog. " * 20)[: 600 - len(head) - len(tail)]
with open(os.path.join(root, "index.html"), "w") as f:
    f.write(head + filler + tail)
with open(os.path.join(root, "large.jpg"), "wb") as f:
    f.write(os.urandom(65536))
EOF
small_path=/index.html
large_path=/large.jpg
form_path=/account/profile
upload_path=/upload
# The bodies: a 1 KiB form of ordinary fields (names with apostrophes
# among them), a 1 MiB multipart upload of a file, and the start of a slow
# 128 KiB form upload; wrk sends the first two through a script each.
"$PYTHON" - "$work/wrk" <<'EOF'
import os, random, sys, urllib.parse
out = sys.argv[1]
fields = [("first_name", "Seamus"), ("last_name", "O'Brien"), ("email", "seamus.obrien@example.com"),
          ("company", "D'Arcy & Sons Ltd"), ("phone", "+44 20 7946 0958"), ("city", "Dublin"),
          ("newsletter", "on"), ("csrf_token", "9f8e7d6c5b4a39281706f5e4d3c2b1a0")]
about = ("I've run the shop on Union Street since 1998; we sell tea, biscuits and O'Hara's "
         "marmalade, and we'd like our orders to arrive before noon where that's possible. ")
body = urllib.parse.urlencode(fields) + "&about="
body += urllib.parse.quote_plus(about * 8)
body = body[:1024]
while "%" in body[-2:]:  # an escape is kept whole
    body = body[: body.rindex("%")]
with open(os.path.join(out, "form.body"), "w") as f:
    f.write(body)
random.seed(7)
boundary = "----WebKitFormBoundaryq7Ha2sPeXw9TmZ4v"
photo = b"\x89PNG\r\n\x1a\n" + random.randbytes(1048576 - 8)
upload = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nBeach at O'Neill's\r\n"
          f"--{boundary}\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"beach.png\"\r\n"
          f"Content-Type: image/png\r\n\r\n").encode() + photo + f"\r\n--{boundary}--\r\n".encode()
with open(os.path.join(out, "upload.body"), "wb") as f:
    f.write(upload)
with open(os.path.join(out, "upload.type"), "w") as f:
    f.write("multipart/form-data; boundary=" + boundary)
slow = ("POST /account/profile HTTP/1.1\r\nHost: shop.example\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 131072\r\n\r\n").encode()
slow += b"about=" + b"a" * (65536 - 6)
with open(os.path.join(out, "slow.bin"), "wb") as f:
    f.write(slow)
EOF
for kind in form upload; do
  if [ "$kind" = form ]; then type=application/x-www-form-urlencoded; else type=$(cat "$work/wrk/upload.type"); fi
  cat >"$work/wrk/$kind.lua" <<EOF
local f = io.open("$work/wrk/$kind.body", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "$type"
EOF
done

# Common to both nginx instances: one worker (a sweep sets more), no access log, and keep-alive
# without a request limit, so that no server closes a connection that wrk or
# a proxy would otherwise keep using (the default of 1000 requests would
# make the connection-per-client proxies reconnect more often than the pooled
# ones).
nginx_common() {
  cat <<EOF
worker_processes ${2:-1};
daemon off;
pid $1/nginx.pid;
error_log $1/error.log warn;
worker_rlimit_nofile 20000;
events { worker_connections 16384; }
EOF
}
nginx_http_common() {
  cat <<EOF
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  client_body_temp_path $1/temp/body;
  proxy_temp_path $1/temp/proxy;
  fastcgi_temp_path $1/temp/fastcgi;
  uwsgi_temp_path $1/temp/uwsgi;
  scgi_temp_path $1/temp/scgi;
EOF
}

backend_workers=1
[ "$pinned" = 1 ] && backend_workers=2
if [ -n "$workers_list" ]; then
  # Enough for the largest count, so that the backend is not what limits
  # the proxies; at most 4.
  for n in "${worker_counts[@]}"; do [ "$n" -gt "$backend_workers" ] && backend_workers=$n; done
  [ "$backend_workers" -gt 4 ] && backend_workers=4
fi
{
  nginx_common "$work/backend" "$backend_workers"
  echo "http {"
  nginx_http_common "$work/backend"
  # The backend must not be what limits the proxies: its files' handles are
  # cached (no open, stat and close for each request), and the small page
  # goes out with its head in one write rather than a write and a sendfile.
  cat <<EOF
  sendfile on;
  tcp_nopush on;
  open_file_cache max=64 inactive=1h;
  open_file_cache_valid 1h;
  open_file_cache_errors on;
  default_type application/octet-stream;
  types { text/html html; image/jpeg jpg; }
  server {
    listen 127.0.0.1:$port_backend backlog=4096;
    root $work/backend/www;
    client_max_body_size 8m;
    location = $small_path { sendfile off; }
    # What an application answers a form or an upload with; the body is
    # read and dropped.
    location = $form_path { return 200 "saved\n"; }
    location = $upload_path { return 200 "stored\n"; }
  }
}
EOF
} >"$work/backend/nginx.conf"

{
  nginx_common "$work/front" __WORKERS__
  echo "http {"
  nginx_http_common "$work/front"
  cat <<EOF
  upstream site {
    server 127.0.0.1:$port_backend;
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$port_nginx backlog=4096;
    client_max_body_size 8m;
    location / {
      proxy_pass http://site;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$remote_addr;
      # As a tuned site has it: a 64 KiB answer stays in memory instead of
      # going through a temporary file.
      proxy_buffers 8 16k;
    }
  }
}
EOF
} >"$work/front/nginx.template"
sed 's/__WORKERS__/1/' "$work/front/nginx.template" >"$work/front/nginx.conf"

cat >"$work/haproxy/haproxy.cfg" <<EOF
global
  nbthread __WORKERS__
  maxconn 8000

defaults
  mode http
  option forwardfor
  option http-keep-alive
  http-reuse always
  timeout connect 5s
  timeout client 60s
  timeout server 60s

frontend site
  bind 127.0.0.1:$port_haproxy
  default_backend site

backend site
  server backend 127.0.0.1:$port_backend
EOF
mv "$work/haproxy/haproxy.cfg" "$work/haproxy/haproxy.template"
sed 's/__WORKERS__/1/' "$work/haproxy/haproxy.template" >"$work/haproxy/haproxy.cfg"

# Bastivo: the shipped configuration with only the addresses changed, DoS
# protection off and no limit of connections per address.
metrics_port_arg=0
[ "$metrics" = 1 ] && metrics_port_arg=$port_metrics
"$PYTHON" - "$config_src" "$work/bastivo/config.xml" "$port_bastivo" "$port_backend" "$metrics_port_arg" \
  "$access_log" >"$work/bastivo/rules.txt" <<'EOF'
import re, sys
import xml.etree.ElementTree as ET
src, dst, listen, backend, metrics, access_log = sys.argv[1:7]
text = open(src, encoding="utf-8").read()
site = re.search(r"<site\b[^>]*>", text)
if site is None:
    sys.exit("no <site> element in " + src)
tag = site.group(0)
def put(tag, name, value):
    pattern = r'(\s%s=")[^"]*(")' % re.escape(name)
    if re.search(pattern, tag):
        return re.sub(pattern, lambda m: m.group(1) + value + m.group(2), tag, count=1)
    return tag[:-1] + ' %s="%s">' % (name, value)
# One load generator holds every connection from one address, which the
# limit of connections per address would stop: it is lifted.
for name, value in (("ip", "127.0.0.1"), ("port", backend), ("listen_port", listen),
                    ("max_connections_per_ip", "0")):
    tag = put(tag, name, value)
text = text[: site.start()] + tag + text[site.end():]
text, n = re.subn(r'(<dos-protect\b[^>]*?\benable=")[^"]*(")', r"\g<1>0\g<2>", text, count=1)
if metrics != "0":
    text = text.replace("</site>", ' <metrics enable="1" address="127.0.0.1" port="%s"/>\n</site>' % metrics, 1)
if access_log:
    fmt = "" if access_log == "default" else ' format="%s"' % access_log
    text, n = re.subn(r'<file type="access"[^>]*/>', '<file type="access" name=" " enable="1"%s/>' % fmt, text, count=1)
    if n != 1:
        sys.exit("no access log <file> in " + src)
open(dst, "w", encoding="utf-8").write(text)

root = ET.fromstring(text.encode("utf-8"))
counts = {}
for f in root.iter("filter"):
    rules = f.findall("rule")
    counts[f.get("type")] = (len(rules), sum(1 for r in rules if r.get("status", "valid") == "valid"))
basic = counts.get("basic", (0, 0))
groups = sorted({r.get("group") for f in root.iter("filter") if f.get("type") == "basic"
                 for r in f.findall("rule") if r.get("status", "valid") == "valid" and r.get("group")})
print("method rules %d, buffer rules %d, file type rules %d (%d in force), basic rules %d (%d in force, groups %s)" % (
    counts.get("method", (0, 0))[0], counts.get("buffer", (0, 0))[0], counts.get("file", (0, 0))[0],
    counts.get("file", (0, 0))[1], basic[0], basic[1], ",".join(groups) or "none"))
EOF
[ $? -eq 0 ] || { echo "load.sh: cannot prepare the Bastivo configuration" >&2; exit 2; }

start_backend() {
  $pin_backend "$NGINX" -p "$work/backend/" -c "$work/backend/nginx.conf" -e "$work/backend/error.log" \
    >"$work/backend/stdout.log" 2>&1 &
  backend_pid=$!
  started+=("$backend_pid")
  wait_http "$port_backend" "$backend_pid" || { echo "load.sh: the nginx backend did not start:" >&2; cat "$work/backend/error.log" >&2; exit 2; }
}

# Starts the named proxy; sets proxy_pid and proxy_port.
start_proxy() {
  case "$1" in
    bastivo)
      $pin_proxy "$bastivod" --base-dir "$work/bastivo" >"$work/bastivo/stdout.log" 2>"$work/bastivo/stderr.log" &
      proxy_pid=$!
      proxy_port=$port_bastivo
      if [ "$metrics" = 1 ]; then
        # As a monitoring system would, only more often; counted afterwards.
        ( while kill -0 "$proxy_pid" 2>/dev/null; do
            curl -s -o /dev/null -w '%{http_code}\n' --max-time 2 "http://127.0.0.1:$port_metrics/metrics" \
              >>"$work/bastivo/scrapes.txt"
            sleep 1
          done ) &
        started+=("$!")
      fi
      ;;
    nginx)
      $pin_proxy "$NGINX" -p "$work/front/" -c "$work/front/nginx.conf" -e "$work/front/error.log" \
        >"$work/front/stdout.log" 2>&1 &
      proxy_pid=$!
      proxy_port=$port_nginx
      ;;
    haproxy)
      $pin_proxy "$HAPROXY" -db -f "$work/haproxy/haproxy.cfg" >"$work/haproxy/stdout.log" 2>&1 &
      proxy_pid=$!
      proxy_port=$port_haproxy
      ;;
    direct)
      proxy_pid=$backend_pid
      proxy_port=$port_backend
      return 0
      ;;
  esac
  started+=("$proxy_pid")
  if ! wait_http "$proxy_port" "$proxy_pid"; then
    echo "load.sh: $1 did not start; its output:" >&2
    cat "$work"/*/stdout.log "$work"/bastivo/stderr.log "$work"/front/error.log 2>/dev/null | tail -20 >&2
    exit 2
  fi
}

stop_proxy() {
  [ "$1" = direct ] && return 0
  stop_pid "$proxy_pid"
  forget_pid "$proxy_pid"
}

# --- wrk and its figures ---------------------------------------------------------------

# Latency text of wrk (123.45us, 1.23ms, 1.00s, 1.00m) in microseconds.
to_us() {
  awk -v t="$1" 'BEGIN {
    v = t + 0; u = t; sub(/^[0-9.]+/, "", u)
    if (u == "us") f = 1; else if (u == "ms") f = 1000; else if (u == "s") f = 1000000; else if (u == "m") f = 60000000; else f = 1
    printf "%.1f", v * f }'
}

# Runs wrk once unmeasured and once measured; adds rps, p50 and p99 (us) to
# what the key holds from earlier rounds and keeps the problems wrk saw in
# this round.
declare -A rps p50 p99 problems all_rps all_p50 all_p99
measure() {
  local key=$1 connections=$2 url=$3 script=${4:-} threads out v
  local with_script=()
  [ -n "$script" ] && with_script=(-s "$script")
  threads=$wrk_threads
  [ "$threads" -gt "$connections" ] && threads=$connections
  if [ "$warmup" -gt 0 ]; then
    timeout $((warmup + 30)) $pin_wrk "$WRK" -t"$threads" -c"$connections" -d"${warmup}s" --timeout 5s \
      "${with_script[@]}" "$url" >/dev/null 2>&1
  fi
  out="$work/wrk/${key//[^a-z0-9]/_}.$round.txt"
  timeout $((duration + 30)) $pin_wrk "$WRK" -t"$threads" -c"$connections" -d"${duration}s" --timeout 5s --latency \
    "${with_script[@]}" "$url" >"$out" 2>&1
  v=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  all_rps[$key]="${all_rps[$key]:-} ${v:-0}"
  all_p50[$key]="${all_p50[$key]:-} $(to_us "$(awk '$1 == "50%" { print $2 }' "$out")")"
  all_p99[$key]="${all_p99[$key]:-} $(to_us "$(awk '$1 == "99%" { print $2 }' "$out")")"
  problems[$key]=$(awk '/Socket errors|Non-2xx/ { sub(/^ +/, ""); printf "%s; ", $0 }' "$out")
  rps[$key]=$(median ${all_rps[$key]})
  p50[$key]=$(median ${all_p50[$key]})
  p99[$key]=$(median ${all_p99[$key]})
}

# The median of the numbers given (the lower middle one of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

# Figures as the tables show them, and the targets' verdicts.
fmt_us() { awk -v v="$1" 'BEGIN { if (v == "") print "-"; else if (v < 1000) printf "%.0fus", v; else if (v < 1000000) printf "%.2fms", v / 1000; else printf "%.2fs", v / 1000000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0 || a == "") print "-"; else printf "%.2f", a / b }'; }
check() {
  local text=$1 ok=$2
  if [ "$ok" = 1 ]; then printf '  met     %s\n' "$text"; else printf '  MISSED  %s\n' "$text"; missed=1; fi
}
ge() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 >= b + 0) ? 1 : 0 }'; }

# --- the run -------------------------------------------------------------------------

say "Bastivo load test, $(date '+%Y-%m-%d %H:%M:%S')"
say "Machine: $cores cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)), $(uname -sr)"
say "Placement: $placement"
say "bastivod: $bastivod"
say "Bastivo configuration: $config_src with only ip, port and listen_port changed; DoS protection switched"
say "  OFF and the limit of connections per address lifted, because one load generator from one address is"
say "  exactly what they stop. Attack log as shipped."
say "  Shipped rules: $(cat "$work/bastivo/rules.txt")"
say "  Bastivo listens on every local address (as it always does); the load goes to 127.0.0.1 only."
[ "$metrics" = 1 ] && say "  Metrics endpoint ON at 127.0.0.1:$port_metrics, scraped once a second with curl while Bastivo runs."
[ -n "$access_log" ] && say "  Access log ON, format $access_log (off as shipped)."
say "Backend: nginx, 1 worker, on 127.0.0.1:$port_backend: $small_path (600 bytes), $large_path (65536 bytes)"
say "wrk: ${warmup}s warm-up, then ${duration}s measured, per case$([ "$rounds" -gt 1 ] && echo "; $rounds rounds, medians shown")"
say ""

start_backend

# The refused request: the first of these that the shipped rules refuse.
refused_candidates=(
  "/index.php?id=1%27%20or%20%271%27=%271"
  "/index.html?id=1%27%20or%20%271%27=%271"
  "/index.html?q=%3Cscript%3Ealert(1)%3C/script%3E"
  "/index.html?id=1%20union%20select%20password%20from%20users"
  "/../../etc/passwd"
  "/index.html?file=../../etc/passwd"
)
start_proxy bastivo
for p in "$small_path" "$large_path"; do
  got=$(probe "http://127.0.0.1:$port_bastivo$p")
  case "$got" in
    200\ *) ;;
    *) echo "load.sh: Bastivo answers $p with '$got', not 200: the shipped rules refuse the test files" >&2; exit 2 ;;
  esac
done
for kind in form upload; do
  if [ "$kind" = form ]; then p=$form_path type=application/x-www-form-urlencoded; else p=$upload_path type=$(cat "$work/wrk/upload.type"); fi
  got=$("$CURL" -s -o /dev/null --max-time 10 -w '%{http_code}' -H "Content-Type: $type" \
    --data-binary "@$work/wrk/$kind.body" "http://127.0.0.1:$port_bastivo$p" 2>/dev/null)
  [ "$got" = 200 ] || { echo "load.sh: Bastivo answers the $kind POST with '$got', not 200: the shipped rules refuse it" >&2; exit 2; }
done
refused_path=""
for p in "${refused_candidates[@]}"; do
  got=$(probe "http://127.0.0.1:$port_bastivo$p")
  if [ "${got%% *}" = 403 ]; then refused_path=$p; break; fi
done
stop_proxy bastivo
if [ -n "$refused_path" ]; then
  say "Refused request: GET $refused_path (Bastivo answers 403 and closes the connection, so each"
  say "  request there costs a connection set-up, the checks and the refusal; nginx and HAProxy get the"
  say "  same URL and simply proxy it to the backend, which answers 404 over a kept connection)"
else
  refused_path=${refused_candidates[0]}
  say "Refused request: NONE of the candidate attacks is refused by the shipped rules; measuring"
  say "  GET $refused_path anyway, which Bastivo passes to the backend like the others"
fi
say ""

IFS=, read -r -a proxies <<<"$proxy_list"
for proxy in "${proxies[@]}"; do
  case "$proxy" in nginx|bastivo|haproxy) ;; *) echo "load.sh: unknown proxy '$proxy'" >&2; exit 2 ;; esac
done
[ "$direct" = 1 ] && proxies=(direct "${proxies[@]}")
# An ordinary query string with an escape in it: the checks of such a target
# cost more than those of a bare path.
query_string='?id=12345&q=blue%20widgets&page=2'
cases=(small1 small50 query50 large50 refused50 form50 upload10)
declare -A case_title=(
  [small1]="600-byte page, 1 connection"
  [small50]="600-byte page, 50 connections"
  [query50]="600-byte page + query, 50 conns"
  [large50]="64 KiB file, 50 connections"
  [refused50]="refused request, 50 connections"
  [form50]="1 KiB form POST, 50 connections"
  [upload10]="1 MiB upload, 10 connections"
)
declare -A case_conns=([small1]=1 [small50]=50 [query50]=50 [large50]=50 [refused50]=50 [form50]=50 [upload10]=10)
declare -A case_path=([small1]=$small_path [small50]=$small_path [query50]=$small_path$query_string
                      [large50]=$large_path [refused50]=$refused_path [form50]=$form_path
                      [upload10]=$upload_path)
declare -A case_script=([form50]="$work/wrk/form.lua" [upload10]="$work/wrk/upload.lua")

# Every proxy with n workers: Bastivo's workers, nginx's worker processes,
# HAProxy's threads; in a sweep each on cores 0 to n-1.
use_workers() {
  local n=$1
  sed -E -i 's/(<site\b[^>]*) workers="[^"]*"/\1/; s/<site /<site workers="'"$n"'" /' "$work/bastivo/config.xml"
  sed "s/__WORKERS__/$n/" "$work/front/nginx.template" >"$work/front/nginx.conf"
  sed "s/__WORKERS__/$n/" "$work/haproxy/haproxy.template" >"$work/haproxy/haproxy.cfg"
  [ -n "$workers_list" ] && pin_proxy="taskset -c 0-$((n - 1))"
  return 0
}

# CPU seconds (user and system) a process and its threads have used.
cpu_seconds() { awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$1/stat" 2>/dev/null; }

if [ -n "$workers_list" ]; then
  sweep_cases=(small200 query200)
  declare -A sweep_title=([small200]="600-byte page, 200 connections" [query200]="600-byte page + query, 200 conns")
  declare -A sweep_path=([small200]=$small_path [query200]=$small_path$query_string)
  for round in $(seq 1 "$rounds"); do
    for n in "${worker_counts[@]}"; do
      use_workers "$n"
      for proxy in "${proxies[@]}"; do
        [ "$proxy" = direct ] && continue
        start_proxy "$proxy"
        for c in "${sweep_cases[@]}"; do
          printf '  measuring %-8s %s, %d workers%s\n' "$proxy" "${sweep_title[$c]}" "$n" \
            "$([ "$rounds" -gt 1 ] && echo ", round $round of $rounds")"
          measure "$c:$proxy:$n" 200 "http://127.0.0.1:$proxy_port${sweep_path[$c]}"
        done
        stop_proxy "$proxy"
      done
    done
  done
  say ""
  printf '%-34s %-8s %7s %10s %9s %9s %11s\n' "case" "proxy" "workers" "req/s" "p50" "p99" "req/s/nginx"
  printf '%s\n' "--------------------------------------------------------------------------------------------------"
  for c in "${sweep_cases[@]}"; do
    for n in "${worker_counts[@]}"; do
      for proxy in "${proxies[@]}"; do
        [ "$proxy" = direct ] && continue
        k="$c:$proxy:$n"
        printf '%-34s %-8s %7s %10.0f %9s %9s %11s\n' "${sweep_title[$c]}" "$proxy" "$n" "${rps[$k]}" \
          "$(fmt_us "${p50[$k]}")" "$(fmt_us "${p99[$k]}")" "$(ratio "${rps[$k]}" "${rps[$c:nginx:$n]:-}")"
      done
    done
  done
  say ""
  say "Targets:"
  missed=0
  for c in "${sweep_cases[@]}"; do
    for n in "${worker_counts[@]}"; do
      if [ -n "${rps[$c:nginx:$n]:-}" ] && [ -n "${rps[$c:bastivo:$n]:-}" ]; then
        r=$(ratio "${rps[$c:bastivo:$n]}" "${rps[$c:nginx:$n]}")
        check "${sweep_title[$c]}, $n workers: Bastivo/nginx requests per second $r >= 1.00" "$(ge "$r" 1.0)"
      fi
    done
    if [ -n "${rps[$c:bastivo:1]:-}" ] && [ -n "${rps[$c:bastivo:4]:-}" ]; then
      r=$(ratio "${rps[$c:bastivo:4]}" "${rps[$c:bastivo:1]}")
      check "${sweep_title[$c]}: Bastivo with 4 loops/with 1 $r >= 3.20" "$(ge "$r" 3.2)"
    fi
  done
  exit "$missed"
fi

if [ "$pinned" = 1 ]; then
  declare -A cpu_per
  use_workers 1
  for round in $(seq 1 "$rounds"); do
    for proxy in "${proxies[@]}"; do
      case "$proxy" in bastivo|nginx) ;; *) continue ;; esac
      start_proxy "$proxy"
      printf '  measuring %-8s %s alone on core 2%s\n' "$proxy" "${case_title[large50]}" \
        "$([ "$rounds" -gt 1 ] && echo ", round $round of $rounds")"
      # nginx's worker is a child of its master; Bastivo is one process.
      measured=$proxy_pid
      [ "$proxy" = nginx ] && measured=$(pgrep -P "$proxy_pid" | head -1)
      before=$(cpu_seconds "$measured")
      measure "large50:$proxy" 50 "http://127.0.0.1:$proxy_port$large_path"
      after=$(cpu_seconds "$measured")
      # The warm-up's CPU is in the figure too: per answer over both runs.
      answers=$(awk -v r="$(awk '/requests in/ { print $1 }' "$work/wrk/large50_${proxy}.$round.txt")" 'BEGIN { print r + 0 }')
      total=$(awk -v a="$answers" -v r="${all_rps[large50:$proxy]##* }" -v w="$warmup" 'BEGIN { printf "%.0f", a + r * w }')
      cpu_per[$proxy]="${cpu_per[$proxy]:-} $(awk -v a="$after" -v b="$before" -v n="$total" 'BEGIN { if (n > 0) printf "%.1f", (a - b) * 1000000 / n; else print 0 }')"
      stop_proxy "$proxy"
    done
  done
  say ""
  printf '%-34s %-8s %10s %9s %9s %11s %12s\n' "case" "proxy" "req/s" "p50" "p99" "req/s/nginx" "CPU/answer"
  printf '%s\n' "--------------------------------------------------------------------------------------------------"
  for proxy in nginx bastivo; do
    k="large50:$proxy"
    [ -n "${rps[$k]:-}" ] || continue
    printf '%-34s %-8s %10.0f %9s %9s %11s %10sus\n' "64 KiB file, 50 conns, one core" "$proxy" "${rps[$k]}" \
      "$(fmt_us "${p50[$k]}")" "$(fmt_us "${p99[$k]}")" "$(ratio "${rps[$k]}" "${rps[large50:nginx]:-}")" \
      "$(median ${cpu_per[$proxy]})"
  done
  say "(CPU/answer: the proxy's user and system time over the warm-up and the measured run, divided by"
  say " the answers of both; the warm-up's count estimated from the measured rate)"
  say ""
  say "Targets:"
  missed=0
  if [ -n "${rps[large50:nginx]:-}" ] && [ -n "${rps[large50:bastivo]:-}" ]; then
    r=$(ratio "${rps[large50:bastivo]}" "${rps[large50:nginx]}")
    check "64 KiB file, 50 connections, one core each: Bastivo/nginx requests per second $r >= 1.00" "$(ge "$r" 1.0)"
  fi
  exit "$missed"
fi

for round in $(seq 1 "$rounds"); do
  for proxy in "${proxies[@]}"; do
    start_proxy "$proxy"
    for c in "${cases[@]}"; do
      printf '  measuring %-8s %s%s\n' "$proxy" "${case_title[$c]}" "$([ "$rounds" -gt 1 ] && echo ", round $round of $rounds")"
      measure "$c:$proxy" "${case_conns[$c]}" "http://127.0.0.1:$proxy_port${case_path[$c]}" "${case_script[$c]:-}"
    done
    if [ "$proxy" = bastivo ]; then
      bastivo_cpu=$(awk '{ printf "%.1f", ($14 + $15) / 100 }' "/proc/$proxy_pid/stat" 2>/dev/null)
    fi
    stop_proxy "$proxy"
  done
done
round=idle

# --- idle connections -----------------------------------------------------------------

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
descriptors() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }

# Waits until the holder of connections (bench/idle_connections.py, PID $2)
# has written its ready line to $1 or has ended; prints the connections it
# opened and those that failed.
holder_ready() {
  local i
  for i in $(seq 1 600); do
    grep -q '^ready' "$1" && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  local opened failed
  read -r _ opened failed <<<"$(grep '^ready' "$1")"
  echo "${opened:-0} ${failed:-0}"
}

# Asks the holder (PID $2, writing to $1) which connections are still open
# and prints that number once it has said; the caller stops it (in this
# shell, so that its PID is forgotten here).
holder_end() {
  local i
  kill -USR1 "$2" 2>/dev/null
  for i in $(seq 1 100); do
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  local still
  still=$(awk '/^open/ { print $2 }' "$1")
  echo "${still:-0}"
}

idle_done=0
if [ "$idle_count" -gt 0 ]; then
  say ""
  say "Idle run: $idle_count silent connections held open to Bastivo"
  ttl=$(sed -n 's/.*<site[^>]* ttl="\([0-9]*\)".*/\1/p' "$work/bastivo/config.xml" | head -1)
  if [ -n "$ttl" ] && [ "$ttl" -lt $((warmup + duration + 5)) ]; then
    say "  (the configuration's ttl of ${ttl}s is shorter than the idle run: idle connections will time out)"
  fi
  start_proxy bastivo
  printf '  measuring %-8s %s\n' bastivo "600-byte page, 50 connections, without idle connections"
  measure "idle0:bastivo" 50 "http://127.0.0.1:$proxy_port$small_path"
  sleep 1
  rss_before=$(rss_kib "$proxy_pid")
  fds_before=$(descriptors "$proxy_pid")
  $pin_idle "$PYTHON" "$top/bench/idle_connections.py" --port "$proxy_port" --count "$idle_count" \
    --hold $((warmup + duration + 90)) >"$work/idle.txt" 2>&1 &
  idle_pid=$!
  started+=("$idle_pid")
  read -r idle_opened idle_failed <<<"$(holder_ready "$work/idle.txt" "$idle_pid")"
  # Accepted by the engine, not only queued by the kernel.
  for i in $(seq 1 100); do
    [ "$(descriptors "$proxy_pid")" -ge $((fds_before + idle_opened)) ] && break
    sleep 0.1
  done
  fds_after=$(descriptors "$proxy_pid")
  rss_after=$(rss_kib "$proxy_pid")
  idle_accepted=$((fds_after - fds_before))
  printf '  measuring %-8s %s\n' bastivo "600-byte page, 50 connections, with $idle_opened idle connections"
  measure "idle1:bastivo" 50 "http://127.0.0.1:$proxy_port$small_path"
  idle_still=$(holder_end "$work/idle.txt" "$idle_pid")
  stop_pid "$idle_pid"
  forget_pid "$idle_pid"
  stop_proxy bastivo
  idle_done=1
fi

# --- slow uploads ------------------------------------------------------------------------

uploads_done=0
if [ "$upload_count" -gt 0 ]; then
  say ""
  say "Upload memory run: $upload_count slow uploads at once, from 8 client addresses"
  budget=$(sed -n 's/.*<site[^>]* body_budget="\([0-9]*\)".*/\1/p' "$work/bastivo/config.xml" | head -1)
  : "${budget:=67108864}"
  start_proxy bastivo
  sleep 1
  rss_before_uploads=$(rss_kib "$proxy_pid")
  $pin_idle "$PYTHON" "$top/bench/idle_connections.py" --port "$proxy_port" --count "$upload_count" --sources 8 \
    --send "$work/wrk/slow.bin" --hold 60 >"$work/uploads.txt" 2>&1 &
  uploads_pid=$!
  started+=("$uploads_pid")
  read -r uploads_opened uploads_failed <<<"$(holder_ready "$work/uploads.txt" "$uploads_pid")"
  # The engine reads what it holds and takes what the budget lends.
  sleep 2
  rss_after_uploads=$(rss_kib "$proxy_pid")
  held_bodies=$(curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$proxy_port/" && echo yes || echo no)
  uploads_still=$(holder_end "$work/uploads.txt" "$uploads_pid")
  stop_pid "$uploads_pid"
  forget_pid "$uploads_pid"
  stop_proxy bastivo
  uploads_done=1
fi

# --- the table ---------------------------------------------------------------------------


say ""
printf '%-34s %-8s %10s %9s %9s %11s %11s\n' "case" "proxy" "req/s" "p50" "p99" "req/s/nginx" "p99/nginx"
printf '%s\n' "--------------------------------------------------------------------------------------------------"
for c in "${cases[@]}"; do
  title=${case_title[$c]}
  for proxy in "${proxies[@]}"; do
    k="$c:$proxy"
    printf '%-34s %-8s %10.0f %9s %9s %11s %11s\n' "$title" "$proxy" "${rps[$k]}" "$(fmt_us "${p50[$k]}")" \
      "$(fmt_us "${p99[$k]}")" "$(ratio "${rps[$k]}" "${rps[$c:nginx]:-}")" "$(ratio "${p99[$k]}" "${p99[$c:nginx]:-}")"
    title=""
  done
done
if [ "$idle_done" = 1 ]; then
  printf '%-34s %-8s %10.0f %9s %9s\n' "600-byte page, 50 conns, no idle" bastivo "${rps[idle0:bastivo]}" \
    "$(fmt_us "${p50[idle0:bastivo]}")" "$(fmt_us "${p99[idle0:bastivo]}")"
  printf '%-34s %-8s %10.0f %9s %9s\n' "  ... with $idle_opened idle" bastivo "${rps[idle1:bastivo]}" \
    "$(fmt_us "${p50[idle1:bastivo]}")" "$(fmt_us "${p99[idle1:bastivo]}")"
fi

say ""
any_problem=0
for k in $(printf '%s\n' "${!problems[@]}" | sort); do
  if [ -n "${problems[$k]}" ]; then
    [ "$any_problem" = 0 ] && say "What wrk reported besides 2xx answers (last round). An answer that ends with the connection, as"
    [ "$any_problem" = 0 ] && say "Bastivo's refusals do, wrk counts as a read error as well, and it then opens a second"
    [ "$any_problem" = 0 ] && say "connection that it closes unused: each refusal costs Bastivo two connections."
    any_problem=1
    printf '  %-20s %s\n' "$k" "${problems[$k]}"
  fi
done
[ -n "${bastivo_cpu:-}" ] && say "bastivod used ${bastivo_cpu}s of CPU over the $(( ${#cases[@]} * (warmup + duration) ))s of load of its last round"
if [ "$metrics" = 1 ]; then
  say "Metrics scrapes during the runs: $(grep -c '^200$' "$work/bastivo/scrapes.txt" 2>/dev/null || echo 0) answered 200, $(grep -vc '^200$' "$work/bastivo/scrapes.txt" 2>/dev/null || echo 0) otherwise"
fi

# --- targets ---------------------------------------------------------------------------

say ""
say "Targets:"
missed=0

# The targets set Bastivo against nginx; a run without one of them (say
# --proxies bastivo, to compare two builds) has none to check.
if [ -n "${rps[small50:nginx]:-}" ] && [ -n "${rps[small50:bastivo]:-}" ]; then
  r=$(ratio "${rps[small50:bastivo]}" "${rps[small50:nginx]}")
  check "600-byte page, 50 connections: Bastivo/nginx requests per second $r >= 1.00" "$(ge "$r" 1.0)"
  r=$(ratio "${rps[query50:bastivo]}" "${rps[query50:nginx]}")
  check "600-byte page with $query_string, 50 connections: Bastivo/nginx requests per second $r >= 1.00" "$(ge "$r" 1.0)"
  check "600-byte page, 1 connection: Bastivo p99 $(fmt_us "${p99[small1:bastivo]}") <= nginx p99 $(fmt_us "${p99[small1:nginx]}")" \
    "$(ge "${p99[small1:nginx]}" "${p99[small1:bastivo]}")"
  r=$(ratio "${rps[large50:bastivo]}" "${rps[large50:nginx]}")
  check "64 KiB file, 50 connections: Bastivo/nginx requests per second $r >= 1.00" "$(ge "$r" 1.0)"
  r=$(ratio "${rps[form50:bastivo]}" "${rps[form50:nginx]}")
  check "1 KiB form POST, 50 connections: Bastivo/nginx requests per second $r >= 1.00" "$(ge "$r" 1.0)"
  r=$(ratio "${rps[upload10:bastivo]}" "${rps[upload10:nginx]}")
  check "1 MiB upload, 10 connections: Bastivo/nginx requests per second $r >= 0.90" "$(ge "$r" 0.9)"
else
  say "  (none against nginx: it and Bastivo were not both measured)"
fi
if [ "$idle_done" = 1 ]; then
  r=$(ratio "${rps[idle1:bastivo]}" "${rps[idle0:bastivo]}")
  check "$idle_opened idle connections ($idle_accepted accepted, $idle_still still open at the end, $idle_failed failed): throughput with/without $r >= 0.90" \
    "$( [ "$idle_still" -ge "$idle_count" ] && ge "$r" 0.9 || echo 0)"
  per=$(awk -v a="$rss_after" -v b="$rss_before" -v n="$idle_accepted" 'BEGIN { if (n > 0) printf "%.1f", (a - b) / n; else print "-" }')
  check "memory per idle connection: RSS $rss_before KiB -> $rss_after KiB over $idle_accepted connections = $per KiB <= 40 KiB" \
    "$( [ "$idle_accepted" -gt 0 ] && ge 40 "$per" || echo 0)"
fi
if [ "$uploads_done" = 1 ]; then
  growth=$((rss_after_uploads - rss_before_uploads))
  allowed=$((budget / 1024 + uploads_opened * 40))
  check "$uploads_opened slow uploads ($uploads_still still open at the end, $uploads_failed failed; a GET meanwhile answered: $held_bodies): RSS $rss_before_uploads KiB -> $rss_after_uploads KiB, growth $growth KiB <= body budget $((budget / 1024)) KiB + 40 KiB a connection = $allowed KiB" \
    "$( [ "$uploads_opened" -gt 0 ] && [ "$held_bodies" = yes ] && ge "$allowed" "$growth" || echo 0)"
fi
exit "$missed"
