#!/usr/bin/env bash
# Growth with the size of a site: `sitelark-cli --all -q` on 1, 2 and 4 copies
# of the generated 30,000-page site, under both rule sets, with the time and
# peak memory per link. The copies (COPIES/c0, c1, ...: each a whole copy of
# GEN_SITE/pretty, 550 MB) hang under one root page per size (COPIES/x1.html,
# x2.html, x4.html) that links the copies' index pages, so every page but that
# root is the same page with the same links in each copy: links per page stay
# as they are, k copies hold k times the links, plus k on the root page.
# Copies are made once and kept (4 copies: 2.2 GB); remove COPIES by hand.
# Plain copies, not hard links: the map knows a page by device and inode.
#
# BEFORE=path/to/older/sitelark-cli runs the older build in the same rounds,
# right after the build under test; --threads 1 and 2 (THREADS) when a build
# has that option. KS="1 2 4" picks the sizes, ROUNDS=n (1) repeats every run
# and keeps the fastest; NAME=label names the build under test ("new"). GEN_SITE=dir as in speed.sh (generated into COPIES
# when missing).
#
# usage: COPIES=dir bench/cli/growth.sh [path/to/sitelark-cli]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../../build/src/cli/sitelark-cli}")
work=$(mktemp -d /tmp/sitelark-growth.XXXXXX)
trap 'rm -rf "$work"' EXIT
# shellcheck source=measure.sh
. "$here/measure.sh"
build_tools

copies=${COPIES:?set COPIES to a directory for the copies (4 copies: 2.2 GB)}
mkdir -p "$copies"
gen=${GEN_SITE:-$copies/gen}
read -r -a ks <<<"${KS:-1 2 4}"
rounds=${ROUNDS:-1}
most=0
for k in "${ks[@]}"; do [ "$k" -gt "$most" ] && most=$k; done
for ((i = 0; i < most; i++)); do
  [ -d "$copies/c$i" ] && continue
  [ -f "$gen/pretty/index.html" ] || python3 "$here/gen_site.py" "$gen" 9 1 30000 55 85 pretty
  cp -r "$gen/pretty" "$copies/c$i.part"
  mv "$copies/c$i.part" "$copies/c$i"
done
for k in "${ks[@]}"; do
  {
    echo "<html><head><title>$k copies</title></head><body>"
    for ((i = 0; i < k; i++)); do echo "<p><a href=\"c$i/index.html\">copy $i</a></p>"; done
    echo "</body></html>"
  } >"$copies/x$k.html"
done

labels=("${NAME:-new}")
paths=("$cli")
if [ -n "${BEFORE:-}" ]; then
  labels+=(before)
  paths+=("$(realpath "$BEFORE")")
fi
runs=()
for b in "${!labels[@]}"; do
  while IFS= read -r opt; do runs+=("$b|$opt"); done < <(thread_options "${paths[$b]}")
done

echo "machine: $(nproc) cores, $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC'); uptime:$(uptime | sed 's/.*up/ up/')"
for b in "${!labels[@]}"; do echo "${labels[$b]}: ${paths[$b]}"; done
echo
echo "| copies | rules | build | threads | pages | links | wall s | CPU s | CPU µs/link | × 1 copy | wall µs/link | peak MiB | bytes/link | load |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
declare -A best_wall=() best_cpu=() best_kib=() loads=() pages=() links=()
for rules in web classic; do
  for k in "${ks[@]}"; do
    for ((round = 1; round <= rounds; round++)); do
      for r in "${runs[@]}"; do
        b=${r%%|*} opt=${r#*|}
        key="$rules|$k|$r"
        loads[$key]=${loads[$key]:-$(load_now)}
        # shellcheck disable=SC2086  # opt is "" or "--threads N"
        read -r wall cpu kib <<<"$(measure "${paths[$b]}" --all -q --rules "$rules" $opt "$copies/x$k.html")"
        keep_best "$key" "$wall" "$cpu" "$kib"
        # "60001 pages read, 4258914 links, ..."
        read -r np nl <<<"$(sed -n -E 's/^([0-9]+) pages? read, ([0-9]+) links?.*/\1 \2/p' "$work/out" | tail -n 1)"
        pages[$key]=$np links[$key]=$nl
      done
    done
    for r in "${runs[@]}"; do
      b=${r%%|*} opt=${r#*|}
      key="$rules|$k|$r"
      first="$rules|${ks[0]}|$r"
      awk -v k="$k" -v r="$rules" -v bl="${labels[$b]}" -v t="${opt#--threads }" -v p="${pages[$key]:-0}" \
        -v l="${links[$key]:-0}" -v w="${best_wall[$key]}" -v c="${best_cpu[$key]}" -v m="${best_kib[$key]}" \
        -v l1="${links[$first]:-0}" -v c1="${best_cpu[$first]}" -v ld="${loads[$key]}" \
        'BEGIN {
           per = l > 0 ? 1e6 * c / l : 0; per1 = l1 > 0 ? 1e6 * c1 / l1 : 0
           printf "| %s | %s | %s | %s | %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.0f | %s |\n",
             k, r, bl, (t == "" ? "-" : t), p, l, w, c, per, (per1 > 0 ? per / per1 : 0),
             (l > 0 ? 1e6 * w / l : 0), m / 1024, (l > 0 ? m * 1024 / l : 0), ld }'
    done
  done
done
echo
echo "CPU = user + system; × 1 copy = CPU per link over the smallest size's (same build, threads, rules);"
echo "best of $rounds round(s) for wall and CPU, the largest peak; load = one-minute load average as the row's first run began."
