#!/usr/bin/env bash
# A one-link run with a --cache of 1,500,000 found entries (bench/cli/gen_cache.py,
# about 150 MB), before and after, interleaved: wall time, CPU time (user +
# system) and peak resident size by /usr/bin/time. The link goes to a closed
# port on 127.0.0.1, so that the run is the cache's load, its expiry and its
# save. Each run starts from a fresh copy of the same file.
#
# usage: bench/cli/cache_load.sh AFTER_CLI BEFORE_CLI [ROUNDS] [ENTRIES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
after=$(realpath "$1")
before=$(realpath "$2")
rounds=${3:-3}
entries=${4:-1500000}
work=$(mktemp -d /tmp/sitelark-cache-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/site"
echo '<a href="http://127.0.0.1:9/x">x</a>' >"$work/site/index.htm"
python3 "$here/gen_cache.py" "$work/cache.orig" "$entries"
echo "cache: $entries entries, $(($(stat -c %s "$work/cache.orig") / 1000000)) MB"

printf '%-7s %5s %8s %8s %10s  %s\n' binary round wall_s cpu_s peak_MB entries_after
for round in $(seq 1 "$rounds"); do
  for which in before after; do
    cli=$before
    [ "$which" = after ] && cli=$after
    cp "$work/cache.orig" "$work/cache"
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
      "$cli" --rules web --check --cache "$work/cache" "$work/site/index.htm" >/dev/null 2>&1 || true
    read -r wall user sys peak <"$work/time"
    printf '%-7s %5s %8s %8.2f %10.1f  %s\n' "$which" "$round" "$wall" \
      "$(echo "$user + $sys" | bc)" "$(echo "$peak / 1024" | bc -l)" \
      "$(($(wc -l <"$work/cache") - 1))"
  done
done
