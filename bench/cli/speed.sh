#!/usr/bin/env bash
# Whole-site speed against the reader floor, as one markdown table. For each
# site and rule set: `sitelark-cli --all --format csv` and `--all -q` (wall and
# CPU time, peak memory, by timed.cpp), with --threads 1 and --threads 2
# when the build has that option (one row without it otherwise), against
# read_floor (the same pages read in 64 KiB blocks, warm cache, on 1 thread
# and on 2; files named by the csv's page column). Sites: Debian's
# python3.11-doc and postgresql-doc-15 (installed here when missing) and a
# generated site of 30,000 pages with about 2.1 million links (gen_site.py).
#
# BEFORE=path/to/older/sitelark-cli runs the older build in the same rounds,
# each of its runs right after the build's under test, and compares its csv
# byte for byte (the line of seconds aside); the csv of every thread count is
# compared the same way. LINKCHECKER=1 runs Debian's linkchecker on the two
# doc sites too (slow) and gives its time over sitelark-cli's (web rules,
# csv). GEN_SITE=dir takes a site gen_site.py wrote before
# (dir/pretty/index.html); SITES="python postgres gen30k" picks the sites;
# ROUNDS=n (1) repeats every run n times and keeps the fastest wall and CPU
# time; THREADS="1 2" the thread counts asked for; NAME=label names the build
# under test in the table ("new").
#
# usage: bench/cli/speed.sh [path/to/sitelark-cli]   (as root or with sudo)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../../build/src/cli/sitelark-cli}")
work=$(mktemp -d /tmp/sitelark-speed.XXXXXX)
chmod 755 "$work"  # LinkChecker run as root reads as nobody
trap 'rm -rf "$work"' EXIT
# shellcheck source=measure.sh
. "$here/measure.sh"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
need=()
[ -f /usr/share/doc/python3.11-doc/html/index.html ] || need+=(python3.11-doc)
[ -f /usr/share/doc/postgresql-doc-15/html/index.html ] || need+=(postgresql-doc-15)
if [ "${LINKCHECKER:-0}" = 1 ] && ! command -v linkchecker >/dev/null; then need+=(linkchecker); fi
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build_tools
gen=${GEN_SITE:-$work/gen}
[ -f "$gen/pretty/index.html" ] || python3 "$here/gen_site.py" "$gen" 9 1 30000 55 85 pretty

sites=(
  "python /usr/share/doc/python3.11-doc/html/index.html"
  "postgres /usr/share/doc/postgresql-doc-15/html/index.html"
  "gen30k $gen/pretty/index.html"
)
wanted=" ${SITES:-python postgres gen30k} "
rounds=${ROUNDS:-1}

# The builds: the one under test ("new") and BEFORE's ("before"), each with
# the thread options it takes.
labels=("${NAME:-new}")
paths=("$cli")
if [ -n "${BEFORE:-}" ]; then
  labels+=(before)
  paths+=("$(realpath "$BEFORE")")
fi
declare -A topts
for b in "${!labels[@]}"; do topts[$b]=$(thread_options "${paths[$b]}"); done
# The runs of one mode in the order made: each build's first thread option,
# then each build's second, and so on, so that the builds alternate.
order() {
  local i b n
  for i in 1 2 3 4 5 6 7 8; do
    for b in "${!labels[@]}"; do
      n=$(printf '%s\n' "${topts[$b]}" | wc -l)
      [ "$i" -le "$n" ] && echo "$b|$(printf '%s\n' "${topts[$b]}" | sed -n "${i}p")"
    done
  done
  return 0
}
mapfile -t runs < <(order)

notes=()
echo "machine: $(nproc) cores, $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC'); uptime:$(uptime | sed 's/.*up/ up/')"
for b in "${!labels[@]}"; do echo "${labels[$b]}: ${paths[$b]}"; done
echo
echo "| site | rules | build | threads | mode | links | wall s | CPU s | wall / floor | CPU / floor | ÷ before (wall, CPU) | peak MiB | bytes/link | load | csv |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for entry in "${sites[@]}"; do
  read -r site root <<<"$entry"
  [[ $wanted == *" $site "* ]] || continue
  dir=$(dirname "$root")
  webwall=""
  # Every file of the site read once, so that the first run finds the cache as warm as the rest.
  find "$dir" -type f | "$work/read_floor" 2 >/dev/null
  for rules in web classic; do
    declare -A best_wall=() best_cpu=() best_kib=() loads=() links=() same=()
    for ((round = 1; round <= rounds; round++)); do
      for mode in csv q floor; do
        if [ $mode = floor ]; then
          if [ "$round" = 1 ]; then
            # The pages the map read, as files: the csv's first column, once each.
            python3 - "$work/csv.${runs[0]}" "$dir" "$root" >"$work/pages" <<'PY'
import csv, os, sys
seen = {os.path.realpath(sys.argv[3])}
for row in csv.reader(open(sys.argv[1], newline="", errors="replace")):
    if row and row[0] not in ("", "page"):
        seen.add(os.path.realpath(os.path.join(sys.argv[2], row[0])))
print("\n".join(sorted(seen)))
PY
            "$work/read_floor" <"$work/pages" >/dev/null  # the same warm cache for all
          fi
          # At least five rounds: a small site's floor is a few milliseconds.
          for ((f = 0; f < (rounds > 5 ? 1 : 5); f++)); do
            for t in 1 2; do
              loads[floor|$t]=${loads[floor|$t]:-$(load_now)}
              read -r wall cpu kib <<<"$(measure "$work/read_floor" "$t" <"$work/pages")"
              keep_best "floor|$t" "$wall" "$cpu" "$kib"
            done
          done
          continue
        fi
        for r in "${runs[@]}"; do
          b=${r%%|*} opt=${r#*|}
          key="$r|$mode"
          loads[$key]=${loads[$key]:-$(load_now)}
          if [ $mode = csv ]; then
            # shellcheck disable=SC2086  # opt is "" or "--threads N"
            read -r wall cpu kib <<<"$(measure "${paths[$b]}" --all --format csv --rules "$rules" $opt "$root")"
            if [ "$round" = 1 ]; then
              cp "$work/out" "$work/csv.$r"
              links[$r]=$(awk -F, '$3 == "links" && $4 == "total" {print $5}' "$work/out")
              if [ "$r" = "${runs[0]}" ]; then
                same[$r]=ref
              elif cmp -s <(csv_body "$work/csv.${runs[0]}") <(csv_body "$work/out"); then
                same[$r]="="
              else
                same[$r]=DIFFERS
                lines=$(diff <(csv_body "$work/csv.${runs[0]}") <(csv_body "$work/out") | grep -c '^[<>]' || true)
                notes+=("$site $rules: the csv of ${labels[$b]} ${opt:-} differs from ${labels[0]} ${runs[0]#*|}'s ($lines lines; compare_csv.py names the fields)")
              fi
            fi
          else
            # shellcheck disable=SC2086
            read -r wall cpu kib <<<"$(measure "${paths[$b]}" --all -q --rules "$rules" $opt "$root")"
          fi
          keep_best "$key" "$wall" "$cpu" "$kib"
        done
      done
    done
    floor=${best_wall[floor|1]}
    for t in 1 2; do
      awk -v s="$site" -v r="$rules" -v t="$t" -v w="${best_wall[floor|$t]}" -v c="${best_cpu[floor|$t]}" \
        -v ld="${loads[floor|$t]}" 'BEGIN {printf "| %s | %s | floor | %s | read | | %.3f | %.3f | | | | | | %s | |\n", s, r, t, w, c, ld}'
    done
    for mode in csv q; do
      for r in "${runs[@]}"; do
        b=${r%%|*} opt=${r#*|}
        key="$r|$mode"
        # The same mode of BEFORE's first thread option, for the ratio.
        bw="" bc=""
        if [ "$b" = 0 ] && [ ${#labels[@]} -gt 1 ]; then
          bkey="1|$(printf '%s\n' "${topts[1]}" | head -n 1)|$mode"
          bw=${best_wall[$bkey]} bc=${best_cpu[$bkey]}
        fi
        awk -v s="$site" -v r="$rules" -v bl="${labels[$b]}" -v t="${opt#--threads }" -v m="$mode" \
          -v l="${links[$r]:-0}" -v w="${best_wall[$key]}" -v c="${best_cpu[$key]}" -v f="$floor" \
          -v bw="$bw" -v bc="$bc" -v k="${best_kib[$key]}" \
          -v ld="${loads[$key]}" -v same="$([ $mode = csv ] && echo "${same[$r]}")" \
          'BEGIN {
             vs = (bw > 0 && bc > 0) ? sprintf("%.2f, %.2f", w / bw, c / bc) : ""
             printf "| %s | %s | %s | %s | %s | %d | %.3f | %.3f | %.1f | %.1f | %s | %.1f | %.0f | %s | %s |\n",
               s, r, bl, (t == "" ? "-" : t), (m == "q" ? "-q" : m), l, w, c,
               (f > 0 ? w / f : 0), (f > 0 ? c / f : 0), vs, k / 1024, (l > 0 ? k * 1024 / l : 0), ld, same }'
        if [ $rules = web ] && [ $mode = csv ] && [ "$b" = 0 ]; then
          if [ -z "$webwall" ] || awk -v a="${best_wall[$key]}" -v b="$webwall" 'BEGIN {exit !(a < b)}'; then
            webwall=${best_wall[$key]}
          fi
        fi
        if [ $rules = web ] && [ $mode = csv ] && [ "$b" = 1 ]; then beforewall=${best_wall[$key]}; fi
      done
    done
    unset best_wall best_cpu best_kib loads links same
  done
  if [ "${LINKCHECKER:-0}" = 1 ] && [ "$site" != gen30k ]; then
    ld=$(load_now)
    read -r lwall lcpu lkib <<<"$(measure linkchecker --no-status --no-warnings "file://$root")"
    # Its summary: "That's it. 2894 links in 2894 URLs checked.", to see that it read the site.
    urls=$(sed -n -E "s/^That's it\. [0-9]+ links? in ([0-9]+) URLs? checked.*/\1/p" "$work/out" | tail -n 1)
    awk -v s="$site" -v w="$lwall" -v c="$lcpu" -v k="$lkib" -v ld="$ld" \
      'BEGIN {printf "| %s | | linkchecker | | text | | %.2f | %.2f | | | | %.1f | | %s | |\n", s, w, c, k / 1024, ld}'
    note=$(awk -v l="$lwall" -v w="$webwall" -v b="${beforewall:-}" -v u="${urls:-?}" -v nm="${labels[0]}" \
      'BEGIN {printf "linkchecker %.2f s (%s URLs): %.0f times sitelark-cli (web, csv, %s, fastest thread count)", l, u, l / w, nm
              if (b > 0) printf ", %.0f times before", l / b}')
    notes+=("$site: $note")
  fi
  unset beforewall
done
echo
echo "floor = read_floor's wall time on 1 thread; CPU = user + system; best of $rounds round(s) for wall and CPU, the largest peak;"
echo "load = the one-minute load average as the row's first run began; csv: \"=\" byte-identical to the ref row (seconds aside)."
for n in "${notes[@]}"; do echo "- $n"; done
