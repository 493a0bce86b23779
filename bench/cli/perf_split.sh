#!/usr/bin/env bash
# Where the time of one `sitelark-cli --all -q` run goes: `perf record` of the
# run (all its threads), then the samples' self time by symbol (`perf report
# --sort symbol --no-children`) summed in buckets by the symbols' names, so it
# works on a Release build without debug information (not stripped). A symbol
# goes to the first bucket whose pattern it matches, in the order below; the
# largest symbols of "rest" are listed under the table.
#
# RULES="web classic" picks the rule sets, ARGS="--threads 2" adds options,
# CALLGRAPH=1 records call graphs too (-g; the split is by self time either
# way), FREQ=n samples a second (2000), KEEP=dir keeps perf.data and the
# whole report of each rule set there.
#
# usage: bench/cli/perf_split.sh [path/to/sitelark-cli] ROOT   (as root, or
#        with kernel.perf_event_paranoid <= 1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ge 2 ]; then
  cli=$(realpath "$1")
  shift
else
  cli=$(realpath "$here/../../build/src/cli/sitelark-cli")
fi
root=${1:?usage: perf_split.sh [CLI] ROOT}
work=$(mktemp -d /tmp/sitelark-perf.XXXXXX)
trap 'rm -rf "$work"' EXIT
command -v perf >/dev/null || { echo "no perf: apt-get install linux-perf" >&2; exit 2; }

# bucket name, then an extended regular expression over the demangled symbol
# ("[k] " marks the kernel's).
buckets=(
  "kernel" '^\[k\] '
  "C++ exceptions" '__cxa_|_Unwind_|__gxx_personality|_dl_find_object|uw_(frame|update|init)|execute_cfa|search_object|dl_iterate_phdr|read_encoded|linear_search_fdes|binary_search_'
  "malloc/free" '^\[\.\] (malloc|free|cfree|calloc|realloc|_int_malloc|_int_free|_int_realloc|malloc_consolidate|unlink_chunk|sysmalloc|tcache_|__libc_(malloc|free|calloc|realloc)|operator new|operator delete|__default_morecore|brk)'
  "hash tables, memcmp" '_Hashtable|_Hash_bytes|_Map_base|_Insert_base|std::hash|[Hh]ash|intern|memcmp|bcmp|unordered_'
  "tokenizer, page reading" 'Tokenizer|THtmlParser|TTextParser|TCustomParser|ScanTag|NextToken|TokenView|CountLineEnds|LineEnds|LinkExtractor|HtmlEntit|PageReader|ReadPage|ReadLinks|ExtractLinks|SkipWhiteSpace|FindIgnoringCase|TInStream|Stream'
  "URL parsing, resolution" 'Url|URL|ParseUrl|TParser|Resolve|PercentDecode|HostPath|DosToUrl|UrlToDos|DirPart|NamePart|DrivePart|appendNormalized|tryFullPath|enterDirectory|LocalFileOf|LocalPath|localFile|fileOfTarget|copyPath|fileStates|IsFileUrl|pageDirOf|RemoteLink|RemoteText|Remap'
  "read-once tests, page keys" 'keyOf|MayExpand|PageOf|ReadElsewhere|isKnownDirectory|SitePages|VerdictOf'
  "report writing" 'WriteReport|Writer|OutputBuffer|Report|Csv|Escape|ShownLink|ShownTarget'
  "libc memchr, memcpy, strlen" '^\[\.\] (__)?(mem|str|wmem)[a-z]*(_[a-z0-9_]+)?(@plt)?$'
)

echo "machine: $(nproc) cores, $(uname -r); uptime:$(uptime | sed 's/.*up/ up/')"
echo "build: $cli"
echo "run: sitelark-cli --all -q --rules RULES ${ARGS:-} $root"
for rules in ${RULES:-web classic}; do
  g=()
  [ "${CALLGRAPH:-0}" = 1 ] && g=(-g)
  # shellcheck disable=SC2086  # ARGS are separate options
  perf record "${g[@]}" -F "${FREQ:-2000}" -o "$work/perf.data" -- "$cli" --all -q --rules "$rules" ${ARGS:-} "$root" \
    >"$work/out" 2>"$work/err" || true
  perf report -i "$work/perf.data" --sort symbol --no-children --stdio -q --field-separator=$'\t' \
    >"$work/report" 2>/dev/null
  samples=$(perf report -i "$work/perf.data" --stdio --sort symbol 2>/dev/null |
    sed -n -E "s/^# Samples: ([0-9.]+[KM]?) +of event '([^']*)'.*/\1 samples of \2/p" | head -n 1)
  if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"
    cp "$work/perf.data" "$KEEP/perf.$rules.data"
    cp "$work/report" "$KEEP/report.$rules.txt"
  fi
  echo
  echo "rules $rules: $(tail -n 1 "$work/out"); ${samples:-? samples}"
  # Lines: "  12.34%\t[.] symbol\t...".
  awk -F'\t' -v table="$(printf '%s\n' "${buckets[@]}")" '
    BEGIN { n = split(table, b, "\n"); for (i = 1; i < n; i += 2) { name[++m] = b[i]; pat[m] = b[i + 1] } }
    {
      share = $1; sub(/%/, "", share); gsub(/ /, "", share); sym = $2; gsub(/ +$/, "", sym)
      for (i = 1; i <= m; i++) if (sym ~ pat[i]) break
      total[i] += share
      if (i > m) rest[sym] += share
    }
    END {
      print "| bucket | share of samples |"
      print "|---|---|"
      for (i = 1; i <= m; i++) printf "| %s | %.1f%% |\n", name[i], total[i]
      printf "| rest | %.1f%% |\n", total[m + 1]
      for (s in rest) printf "%.2f\t%s\n", rest[s], substr(s, 5, 70) >rest_file
    }' rest_file="$work/rest" "$work/report"
  echo "largest of rest: $(sort -t$'\t' -k1,1 -rn "$work/rest" | head -n 8 | awk -F'\t' '{printf "%s%s %.1f%%", (NR > 1 ? "; " : ""), $2, $1}')"
done
