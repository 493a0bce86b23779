#!/usr/bin/env bash
# Whole-site speed against the reader floor. For each site and rule set:
# `sitelark-cli --all --format csv` and `--all -q`, wall and CPU time and peak
# memory (/usr/bin/time), against read_floor (the same pages read in 64 KiB
# blocks, files named by the csv's page column). Sites: Debian's python3.11-doc
# and postgresql-doc-15 (installed here when missing) and a generated site of
# 30,000 pages with about 2.1 million links (gen_site.py).
#
# With BEFORE=path/to/older/sitelark-cli the csv of both builds is compared
# byte for byte (the line of seconds aside), in the order written.
# LINKCHECKER=1 runs Debian's linkchecker on the two doc sites too (slow) and
# prints its time over sitelark-cli's (web rules, csv). GEN_SITE=dir takes a
# site gen_site.py wrote before (dir/pretty/index.html); SITES="python postgres
# gen30k" picks the sites.
#
# usage: bench/cli/speed.sh [path/to/sitelark-cli]   (as root or with sudo)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../../build/src/cli/sitelark-cli}")
work=$(mktemp -d /tmp/sitelark-speed.XXXXXX)
trap 'rm -rf "$work"' EXIT

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
need=()
[ -f /usr/share/doc/python3.11-doc/html/index.html ] || need+=(python3.11-doc)
[ -f /usr/share/doc/postgresql-doc-15/html/index.html ] || need+=(postgresql-doc-15)
[ -x /usr/bin/time ] || need+=(time)
if [ "${LINKCHECKER:-0}" = 1 ] && ! command -v linkchecker >/dev/null; then need+=(linkchecker); fi
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

c++ -O2 -std=c++17 -o "$work/read_floor" "$here/read_floor.cpp"
gen=${GEN_SITE:-$work/gen}
[ -f "$gen/pretty/index.html" ] || python3 "$here/gen_site.py" "$gen" 9 1 30000 55 85 pretty

sites=(
  "python /usr/share/doc/python3.11-doc/html/index.html"
  "postgres /usr/share/doc/postgresql-doc-15/html/index.html"
  "gen30k $gen/pretty/index.html"
)
wanted=" ${SITES:-python postgres gen30k} "

# Seconds of a command: wall, user + system; peak KiB. Output to $work/out.
run() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || true
  # The last line: a failing command's status comes first.
  tail -n 1 "$work/time" | awk '{printf "%s %.2f %s", $1, $2 + $3, $4}'
}

printf '%-9s %-8s %-5s %7s %7s %8s %7s %8s %9s %10s\n' site rules mode links wall_s cpu_s floor_s ratio peak_MiB bytes/link
for entry in "${sites[@]}"; do
  read -r site root <<<"$entry"
  [[ $wanted == *" $site "* ]] || continue
  dir=$(dirname "$root")
  for rules in web classic; do
    read -r wall cpu kib <<<"$(run "$cli" --all --format csv --rules "$rules" "$root")"
    cp "$work/out" "$work/$site.$rules.csv"
    if [ $rules = web ]; then webwall=$wall; fi
    links=$(awk -F, '$3 == "links" && $4 == "total" {print $5}' "$work/out")
    # The pages the map read, as files: the csv's first column, once each.
    python3 - "$work/out" "$dir" "$root" >"$work/pages" <<'PY'
import csv, os, sys
seen = {os.path.realpath(sys.argv[3])}
for row in csv.reader(open(sys.argv[1], newline="", errors="replace")):
    if row and row[0] not in ("", "page"):
        seen.add(os.path.realpath(os.path.join(sys.argv[2], row[0])))
print("\n".join(sorted(seen)))
PY
    "$work/read_floor" <"$work/pages" >/dev/null  # the same warm cache for both
    read -r fwall _ _ <<<"$(run "$work/read_floor" <"$work/pages")"
    for mode in csv q; do
      if [ $mode = q ]; then read -r wall cpu kib <<<"$(run "$cli" --all -q --rules "$rules" "$root")"; fi
      awk -v s="$site" -v r="$rules" -v m="$mode" -v l="$links" -v w="$wall" -v c="$cpu" -v f="$fwall" -v k="$kib" \
        'BEGIN {printf "%-9s %-8s %-5s %7d %7.2f %7.2f %8.2f %7.1f %8.1f %10.0f\n", s, r, m, l, w, c, f, (f > 0 ? w / f : 0), k / 1024, k * 1024 / l}'
    done
    if [ -n "${BEFORE:-}" ]; then
      "$BEFORE" --all --format csv --rules "$rules" "$root" >"$work/before.csv" 2>/dev/null || true
      if cmp -s <(grep -v '^,,seconds,' "$work/before.csv") <(grep -v '^,,seconds,' "$work/$site.$rules.csv"); then
        echo "  csv identical to BEFORE's"
      else
        echo "  csv DIFFERS from BEFORE's"
      fi
    fi
  done
  if [ "${LINKCHECKER:-0}" = 1 ] && [ "$site" != gen30k ]; then
    read -r lwall _ _ <<<"$(run linkchecker --no-status -o csv "$root")"
    awk -v l="$lwall" -v w="$webwall" 'BEGIN {printf "  linkchecker %.2f s: %.0f times sitelark-cli (web, csv)\n", l, l / w}'
  fi
done
