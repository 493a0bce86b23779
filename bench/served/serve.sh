#!/usr/bin/env bash
# Serves a directory over HTTP on 127.0.0.1, on a free port, until stopped.
#
#   bench/served/serve.sh [--python] [--gzip] [--state DIR] DOC_DIR
#
# nginx (Debian's) by default, run as the calling user (nobody when that is
# root) with a configuration written into a temporary directory: its own pid
# file, logs and temp paths, `daemon off` so that this script owns it. --python serves with Python's
# http.server instead (bench/served/http_server.py: `python3 -m http.server`'s
# own handler, with a count of the bytes it writes). It prints two lines,
#
#   url: http://127.0.0.1:PORT/
#   log: STATE/access.log
#
# then waits; SIGINT or SIGTERM stops the server, prints the bytes it sent and
# removes the temporary directory (--state DIR: use DIR and leave it). Every
# line of the access log ends with the bytes sent for that answer (headers
# and body, nginx's $bytes_sent), so `bytes_sent.sh LOG [FIRST_LINE]` reads a
# run's traffic from the server's side.
#
# ETag and Last-Modified are on (nginx's defaults, stated here), so a
# conditional request gets a 304. gzip is off unless --gzip: every client
# then reads the same bytes, the server spends no processor time compressing
# on a shared machine, and the bytes of a re-crawl are compared with the
# pages' own sizes. gzip_static stays off either way: Debian ships some pages
# only as NAME.html.gz (Python's whatsnew/changelog.html), which gzip_static
# would serve as NAME.html to a client asking for gzip, and not to one that
# does not. Directory listings are off: a directory without index.html
# answers 403, as a deployed site usually does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=nginx gzip=off state=""
while [ $# -gt 1 ]; do
  case $1 in
    --python) server=python ;;
    --gzip) gzip=on ;;
    --state) state=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: $0 [--python] [--gzip] [--state DIR] DOC_DIR" >&2; exit 2; }
root=$(realpath "$1")
keep=1
if [ -z "$state" ]; then
  state=$(mktemp -d /tmp/sitelark-serve.XXXXXX)
  keep=0
fi
mkdir -p "$state"
state=$(realpath "$state")
log=$state/access.log
: >"$log"

pid=""
stop() {
  trap - INT TERM EXIT
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>>"$state/error.log" || true  # nginx: fast shutdown
    wait "$pid" || true
  fi
  echo "bytes sent: $("$here/bytes_sent.sh" "$log")"
  [ "$keep" = 1 ] || rm -rf "$state"
}
trap stop EXIT
trap 'exit 0' INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

if [ "$server" = python ]; then
  /usr/bin/python3 "$here/http_server.py" --directory "$root" --log "$log" >"$state/port" 2>"$state/error.log" &
  pid=$!
  while [ ! -s "$state/port" ]; do
    [ -d "/proc/$pid" ] || { cat "$state/error.log" >&2; exit 1; }
    sleep 0.05
  done
  port=$(cat "$state/port")
else
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx" ] || { echo "nginx is not installed: bench/served/install-bench-deps.sh" >&2; exit 2; }
  # Never as root: run as root, nginx would keep a root master process. The
  # pages are world-readable; the state directory is handed to nobody.
  as_user=""
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$state"
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -w "$state" || {
      echo "nobody cannot write $state: give a --state under a directory others may enter" >&2; exit 2; }
    as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
  fi
  # A port picked free may be taken before nginx binds it: try a few.
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$state/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format bench '\$remote_addr [\$time_local] "\$request" \$status "\$http_user_agent" '
                   'inm="\$http_if_none_match" ims="\$http_if_modified_since" \$bytes_sent';
  access_log $log bench;
  client_body_temp_path $state/client_body;
  proxy_temp_path $state/proxy;
  fastcgi_temp_path $state/fastcgi;
  uwsgi_temp_path $state/uwsgi;
  scgi_temp_path $state/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  etag on;
  if_modified_since exact;
  gzip $gzip;
  gzip_types text/css application/javascript text/plain application/xml;
  gzip_static off;
  autoindex off;
  server_tokens off;
  server {
    listen 127.0.0.1:$port;
    root $root;
    index index.html;
    # LinkChecker keeps to 10 requests a second to a host unless the host
    # answers with this header (and maxrequestspersecond is raised).
    add_header LinkChecker allowed always;
  }
}
CONF
    $as_user "$nginx" -p "$state" -e "$state/error.log" -c "$state/nginx.conf" &
    pid=$!
    up=0
    for _ in $(seq 100); do
      [ -d "/proc/$pid" ] || break
      if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>>"$state/probe.log"; then
        up=1; break
      fi
      sleep 0.05
    done
    [ "$up" = 1 ] && break
    wait "$pid" || true
    pid=""
    grep -q 'Address already in use' "$state/error.log" || { cat "$state/error.log" >&2; exit 1; }
  done
  [ -n "$pid" ] || { echo "nginx could not bind a port" >&2; exit 1; }
fi

echo "url: http://127.0.0.1:$port/"
echo "log: $log"
wait "$pid"
