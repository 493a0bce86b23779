#!/usr/bin/env bash
# A site served over HTTP, in one run: each documentation site served by nginx
# on 127.0.0.1 (serve.sh), crawled from its root by sitelark-cli, linkinator
# (`--recurse`) and LinkChecker (recursion is its default), internal links
# only; then sitelark-cli twice with --cache, the second run a re-crawl. Wall
# time, processor time (user + system) and peak RSS from /usr/bin/time, the
# bytes and answers each run cost from the server's access log, the broken
# links of each report (peer_broken.py), and the served run's broken set
# against the disk run's (scripts/compare_served_run.py).
#
#   bench/served/bench_served.sh [path/to/sitelark-cli]    (as root or with sudo)
#
# Environment: SITES="DIR..." (default Python's and PostgreSQL's docs),
# PEERS=0 leaves the peers out, SITELARK=0 leaves sitelark's served runs out,
# GZIP=1 serves with gzip on, SERVER=python with Python's http.server, CACHE_ARGS="..." more options for the two
# --cache runs, KEEP=DIR keeps the reports and server logs in DIR.
#
# linkinator runs twice, the second time with --check-fragments and
# --check-css, the checks sitelark-cli makes by default. The peers keep their
# default concurrency (linkinator 100 connections,
# LinkChecker 10 threads); sitelark-cli its defaults. Scope: linkinator is
# given the root directory's address (it follows only addresses that begin
# with the one given) and --skip for every address that does not begin with
# it, so external links are neither followed nor checked; LinkChecker checks
# only addresses under the root's directory unless --check-extern is given;
# sitelark-cli checks no web link without --check.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cli=$(realpath "${1:-$repo/build/src/cli/sitelark-cli}")
[ -x "$cli" ] || { echo "no $cli: build sitelark-cli first" >&2; exit 2; }
read -r -a sites <<<"${SITES:-/usr/share/doc/python3.11/html /usr/share/doc/postgresql-doc-15/html}"

work=$(mktemp -d /tmp/sitelark-served-bench.XXXXXX)
chmod 755 "$work"  # the server runs as nobody when this runs as root
"$here/install-bench-deps.sh" >"$work/install.log"
server=""
finish() {
  if [ -n "$server" ]; then kill -TERM "$server" || true; wait "$server" || true; fi
  if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP" && cp -r "$work"/. "$KEEP"/ || true; fi
  rm -rf "$work"
}
trap finish EXIT

if [ "${PEERS:-1}" = 1 ]; then
  npm_config_cache="$work/npm-cache" npm install --silent --no-audit --no-fund \
    --prefix "$work/npm" linkinator >"$work/npm-install.log" 2>&1
  linkinator="$work/npm/node_modules/.bin/linkinator"
  # LinkChecker keeps to 10 requests a second to a host unless the host allows
  # more (serve.sh's nginx sends the header it asks for).
  printf '[checking]\nmaxrequestspersecond=1000\n' >"$work/linkcheckerrc"
fi

echo "machine: $(nproc) cores, $(uname -r); load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "server: ${SERVER:-nginx} $(/usr/sbin/nginx -v 2>&1 | sed 's/.*\///'); gzip ${GZIP:-0}"
[ "${PEERS:-1}" = 1 ] && echo "linkinator: $("$linkinator" --version); linkchecker: $(linkchecker --version 2>&1 | grep -m 1 '^LinkChecker')"
echo "sitelark-cli: $("$cli" --version 2>&1 | head -n 1)"

# measure TOOL REPORT LOG COMMAND...: runs COMMAND with its standard output
# to REPORT and appends a line of figures to $work/rows (tab-separated). LOG
# is the server's access log ("-": no server).
measure() {
  local tool=$1 report=$2 log=$3
  shift 3
  local first=1 status=0
  [ "$log" = - ] || first=$(($(wc -l <"$log") + 1))
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$report" 2>"$report.err" || status=$?
  local wall user sys kib bytes answers
  read -r wall user sys kib < <(tail -n 1 "$work/time")
  if [ "$log" = - ]; then bytes=- answers=-; else read -r bytes answers < <("$here/bytes_sent.sh" "$log" "$first"); fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" \
    "$kib" "$bytes" "$answers" "$status" "$report" >>"$work/rows"
}

for dir in "${sites[@]}"; do
  name=$(basename "$(dirname "$dir")")
  : >"$work/rows"
  state="$work/server-$name"
  serve_args=()
  [ "${GZIP:-0}" = 1 ] && serve_args+=(--gzip)
  [ "${SERVER:-nginx}" = python ] && serve_args+=(--python)
  "$here/serve.sh" "${serve_args[@]}" --state "$state" "$dir" >"$work/serve-$name.out" &
  server=$!
  while ! grep -q '^url: ' "$work/serve-$name.out"; do
    [ -d "/proc/$server" ] || { echo "serve.sh failed" >&2; exit 1; }
    sleep 0.05
  done
  base=$(sed -n 's/^url: //p' "$work/serve-$name.out")
  log="$state/access.log"
  base_re=$(printf '%s' "$base" | sed 's/[.]/\\./g')

  measure "sitelark disk" "$work/$name-disk.csv" - "$cli" --all --format csv "$dir/index.html"
  if [ "${SITELARK:-1}" = 1 ]; then
    measure "sitelark" "$work/$name-served.csv" "$log" "$cli" --all --format csv "${base}index.html"
    # shellcheck disable=SC2086  # CACHE_ARGS is a list of options
    measure "sitelark cache, 1st" "$work/$name-cache1.csv" "$log" \
      "$cli" --all --format csv --cache "$work/$name.cache" ${CACHE_ARGS:-} "${base}index.html"
    # shellcheck disable=SC2086
    measure "sitelark cache, 2nd" "$work/$name-cache2.csv" "$log" \
      "$cli" --all --format csv --cache "$work/$name.cache" ${CACHE_ARGS:-} "${base}index.html"
  fi
  if [ "${PEERS:-1}" = 1 ]; then
    measure "linkinator" "$work/$name-linkinator.csv" "$log" \
      "$linkinator" --recurse --format csv --skip "^(?!$base_re)" "$base"
    # The same with the checks sitelark makes by default: fragments and the
    # links of style sheets.
    measure "linkinator +frag,css" "$work/$name-linkinator-full.csv" "$log" \
      "$linkinator" --recurse --check-fragments --check-css --format csv --skip "^(?!$base_re)" "$base"
    measure "linkchecker" "$work/$name-linkchecker.csv" "$log" \
      linkchecker -f "$work/linkcheckerrc" --no-status -o csv "${base}index.html"
  fi
  kill -TERM "$server"
  wait "$server" || true
  server=""

  echo
  echo "== $dir, served at $base"
  printf '| %-20s | %8s | %8s | %9s | %8s | %9s | %-17s | %-6s |\n' tool wall_s cpu_s peak_MiB answers MB_sent \
    "broken (distinct)" status
  printf '|%s|\n' "----------------------|----------|----------|-----------|----------|-----------|-------------------|--------"
  disk_csv="$work/$name-disk.csv"
  while IFS=$'\t' read -r tool wall cpu kib bytes answers status report; do
    case $tool in
      linkinator*) kind=linkinator ;;
      linkchecker) kind=linkchecker ;;
      *) kind=sitelark ;;
    esac
    from=$base
    [ "$tool" = "sitelark disk" ] && from="$dir/"
    broken="(no report)"
    if [ -s "$report" ]; then
      broken=$(python3 "$here/peer_broken.py" "$kind" "$report" "$from" | head -n 1 |
        awk '{print $1 " (" $2 ")"}' || true)
    fi
    mb=-
    [ "$bytes" = - ] || mb=$(awk -v b="$bytes" 'BEGIN {printf "%.2f", b / 1e6}')
    printf '| %-20s | %8.2f | %8.2f | %9.1f | %8s | %9s | %-17s | %-6s |\n' "$tool" "$wall" "$cpu" \
      "$(awk -v k="$kib" 'BEGIN {print k / 1024}')" "$answers" "$mb" "$broken" "$status"
  done <"$work/rows"

  # Ratios against sitelark's served crawl: whole runs, wall and processor time.
  awk -F'\t' '
    { wall[$1] = $2; cpu[$1] = $3; rss[$1] = $4; bytes[$1] = $5; st[$1] = $7 }
    END {
      s = "sitelark"
      if ((s in wall) && (st[s] == 0 || st[s] == 1)) {
        best = ""
        for (p in wall) if (p ~ /^link/) {
          printf "%s / sitelark: wall %.1fx, cpu %.1fx, peak RSS %.1fx\n", p, wall[p] / wall[s], cpu[p] / cpu[s], rss[p] / rss[s]
          if (best == "" || wall[p] < wall[best]) best = p
        }
        if (best != "") printf "goal, 10x faster than the faster peer (%s): %s\n", best, (wall[best] / wall[s] >= 10 ? "met" : "not met")
      } else print "sitelark served crawl: no figures (not run, or it failed: see its .err under KEEP)"
      a = "sitelark cache, 1st"; b = "sitelark cache, 2nd"
      if ((a in bytes) && bytes[a] > 0 && (st[b] == 0 || st[b] == 1))
        printf "re-crawl with --cache: %d bytes against %d, %.4f of the first crawl (goal under 0.1: %s)\n",
          bytes[b], bytes[a], bytes[b] / bytes[a], (bytes[b] < bytes[a] / 10 ? "met" : "not met")
    }' "$work/rows"

  if [ "${SITELARK:-1}" = 1 ] && [ -s "$work/$name-served.csv" ] &&
    grep -q ',total,' "$work/$name-served.csv"; then
    echo "-- served broken set against the disk run's (scripts/compare_served_run.py):"
    python3 "$repo/scripts/compare_served_run.py" --doc-dir "$dir/" "$disk_csv" "$work/$name-served.csv" || true
    echo "-- the re-crawl's broken set against the disk run's:"
    python3 "$repo/scripts/compare_served_run.py" --doc-dir "$dir/" "$disk_csv" "$work/$name-cache2.csv" |
      tail -n 1 || true
  fi
  if [ "${PEERS:-1}" = 1 ]; then
    for peer in linkinator linkinator-full linkchecker; do
      echo "-- $peer's broken targets against sitelark's disk run:"
      python3 "$here/peer_broken.py" "${peer%-full}" "$work/$name-$peer.csv" "$base" \
        --against "$disk_csv" --against-base "$dir/" | tail -n +2
    done
  fi
done
