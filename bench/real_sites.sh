#!/usr/bin/env bash
# Real sites side by side, in one run: sitelark-cli --all -q under the web
# rules and under the classic rules, and LinkChecker with external links off
# (it checks no URL outside the site unless given --check-extern), on the
# HTML documentation of Debian packages. Wall time, CPU time (user + system)
# and peak RSS come from /usr/bin/time -v; pages read from each tool's summary.
#
#   bench/real_sites.sh [BUILD_DIR] [ROOT_PAGE...]
#
# Run by hand. It installs Debian's linkchecker if it is missing (the project
# itself never needs it). Defaults: build/, Python's and PostgreSQL's docs.
set -euo pipefail

build=${1:-build}
shift || true
cli=$build/src/cli/sitelark-cli
sites=("$@")
if [ ${#sites[@]} -eq 0 ]; then
  sites=(/usr/share/doc/python3.11/html/index.html /usr/share/doc/postgresql-doc-15/html/index.html)
fi
[ -x "$cli" ] || { echo "no $cli: build sitelark-cli first" >&2; exit 2; }
if [ -z "$(command -v linkchecker)" ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends linkchecker
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# measure NAME PAGES_PATTERN COMMAND...: one line of figures. PAGES_PATTERN is
# a sed expression that prints the number of pages read from the output.
measure() {
  local name=$1 pattern=$2
  shift 2
  /usr/bin/time -v -o "$tmp/time" "$@" >"$tmp/out" 2>&1 || true
  local wall cpu rss pages
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
           n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$tmp/time")
  cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {print u + s}' "$tmp/time")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$tmp/time")
  pages=$(sed -n -E "$pattern" "$tmp/out" | tail -n 1)
  pages=${pages:-0}
  printf '%-22s %9.2f %9.2f %9s %7s %12.3f %12.3f\n' "$name" "$wall" "$cpu" "$rss" "$pages" \
    "$(awk -v w="$wall" -v p="$pages" 'BEGIN {print p ? 1000 * w / p : 0}')" \
    "$(awk -v c="$cpu" -v p="$pages" 'BEGIN {print p ? 1000 * c / p : 0}')"
  echo "$wall $cpu $rss $pages" >>"$tmp/figures"
}

sitelark_pages='s/^([0-9]+) pages? read.*/\1/p'
# LinkChecker's summary: "That's it. 12345 links in 6789 URLs checked."; it
# counts every URL it checks (style sheets, images and each page#fragment
# too), so its figure per URL is not one per page: compare whole runs.
linkchecker_pages="s/^That's it\. [0-9]+ links? in ([0-9]+) URLs? checked.*/\1/p"

echo "machine: $(nproc) cores, $(uname -r); load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "linkchecker: $(linkchecker --version 2>&1 | head -n 1)"
for site in "${sites[@]}"; do
  echo
  echo "== $site"
  printf '%-22s %9s %9s %9s %7s %12s %12s\n' tool wall_s cpu_s rss_MiB pages \
    wall_ms/page cpu_ms/page
  : >"$tmp/figures"
  measure "sitelark --rules web" "$sitelark_pages" "$cli" --all -q --rules web "$site"
  measure "sitelark --rules classic" "$sitelark_pages" "$cli" --all -q --rules classic "$site"
  measure "linkchecker" "$linkchecker_pages" \
    linkchecker --no-warnings --no-status "file://$site"
  # Ratios: web against classic per page read; LinkChecker against web in
  # whole runs (wall and CPU time) and in peak memory.
  awk '{w[NR] = $1; c[NR] = $2; m[NR] = $3; p[NR] = $4}
       END {
         if (p[1] && p[2]) printf "web/classic per page read: wall %.2fx, cpu %.2fx\n",
           (w[1] / p[1]) / (w[2] / p[2]), (c[1] / p[1]) / (c[2] / p[2]);
         printf "linkchecker/web: wall %.0fx, cpu %.0fx; web peak RSS = %.2f of linkchecker'"'"'s\n",
           w[3] / w[1], c[3] / c[1], m[1] / m[3] }' "$tmp/figures"
done
