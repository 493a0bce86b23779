#!/usr/bin/env bash
# Side by side on one generated site: sitelark-cli --all and --all --check
# against LinkChecker (Debian's linkchecker) and linkinator (from npm), wall
# time and peak memory by /usr/bin/time -v, and the missing pages each found.
# The peers are installed here, for the benchmark only.
#
# sitelark-cli runs under its default web rules; "sitelark-cl" is the same
# program under the classic rules.
#
# usage: [LINKINATOR=0] bench/cli/run.sh [path/to/sitelark-cli]   (run as root or with sudo)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../../build/src/cli/sitelark-cli}")
work=$(mktemp -d /tmp/sitelark-bench.XXXXXX)
chmod 755 "$work"  # LinkChecker run as root reads the site as nobody

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ -z "$(command -v linkchecker)" ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends linkchecker time
fi
npm install --silent --no-audit --no-fund --prefix "$work/npm" linkinator > "$work/npm-install.log"
linkinator="$work/npm/node_modules/.bin/linkinator"

python3 "$here/slow_server.py" >"$work/port" &
server=$!
trap 'kill $server; rm -rf "$work"' EXIT
while [ ! -s "$work/port" ]; do sleep 0.1; done
port=$(cat "$work/port")
python3 "$here/gen_site.py" "$work/site" "$port"
chmod -R a+rX "$work/site"
# LinkChecker keeps to 10 requests a second per host unless the server allows more.
printf '[checking]\nmaxrequestspersecond=1000\n' >"$work/linkcheckerrc"

printf '%-12s %-9s %-6s %9s %9s %9s  %s\n' tool site links wall_s cpu_s peak_MiB missing_found
measure() {  # tool variant mode command...
  local tool=$1 variant=$2 mode=$3
  shift 3
  /usr/bin/time -v -o "$work/time" "$@" >"$work/report" 2>"$work/stderr" || true
  local wall cpu kib
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time")
  # Processor time, user and system: what a busy machine disturbs least.
  cpu=$(awk -F': ' '/(User|System) time/ {s += $2} END {print s}' "$work/time")
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  printf '%-12s %-9s %-6s %9.2f %9.2f %9.1f  %s\n' "$tool" "$variant" "$mode" "$wall" "$cpu" "$(awk "BEGIN {print $kib / 1024}")" \
    "$(python3 "$here/missing_found.py" "$tool" "$work/report" "$work/site/$variant" "$work/site/missing.txt")"
}

for variant in pretty minified; do
  root="$work/site/$variant/index.html"
  measure sitelark "$variant" local "$cli" --all --format csv "$root"
  measure sitelark-cl "$variant" local "$cli" --rules classic --all --format csv "$root"
  measure sitelark "$variant" web "$cli" --all --check --format csv "$root"
  # The same with a cache of web results: the first run fills it, the second
  # finds every found address there and requests only the rest.
  measure sitelark "$variant" cache1 "$cli" --all --check --cache "$work/cache-$variant" --max-cache-age 1d --format csv "$root"
  measure sitelark "$variant" cache2 "$cli" --all --check --cache "$work/cache-$variant" --max-cache-age 1d --format csv "$root"
  measure linkchecker "$variant" local linkchecker -f "$work/linkcheckerrc" --no-status -o csv "$root"
  measure linkchecker "$variant" web linkchecker -f "$work/linkcheckerrc" --no-status -o csv --check-extern "$root"
  [ "${LINKINATOR:-1}" = 0 ] && continue  # LINKINATOR=0: its four runs take minutes
  measure linkinator "$variant" local "$linkinator" "$work/site/$variant" --recurse --format csv --skip "127\\.0\\.0\\.1:$port"
  measure linkinator "$variant" web "$linkinator" "$work/site/$variant" --recurse --format csv
done
