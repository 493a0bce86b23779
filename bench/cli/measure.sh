# shellcheck shell=bash disable=SC2154  # $work and $here are the caller's
# Shared by speed.sh and growth.sh (sourced, not run): one measured command,
# the thread counts a build can be asked for, the best of several rounds.
# Needs $work (a temporary directory) and $here (this directory) of the caller.

# build_tools: read_floor and timed, compiled into $work.
build_tools() {
  c++ -O2 -std=c++17 -pthread -o "$work/read_floor" "$here/read_floor.cpp"
  c++ -O2 -std=c++17 -o "$work/timed" "$here/timed.cpp"
}

# measure COMMAND...: "wall_s cpu_s peak_KiB" of one run (cpu = user +
# system, from wait4, in microseconds); its output goes to $work/out and
# $work/err.
measure() {
  "$work/timed" "$work/time" "$@" >"$work/out" 2>"$work/err" || true
  awk '{printf "%s %s %s", $1, $2, $3}' "$work/time"
}

# thread_options CLI: the --threads arguments to run CLI with, one set a line
# ("--threads 1", "--threads 2" for each count in $THREADS, default "1 2"),
# or one empty line when the build has no such option.
thread_options() {
  if "$1" --help 2>/dev/null | grep -q -- '--threads'; then
    for t in ${THREADS:-1 2}; do echo "--threads $t"; done
  else
    echo ""
  fi
}

# keep_best KEY WALL CPU KIB: the fastest wall and CPU time and the largest
# peak seen for KEY over the rounds, in the arrays best_wall, best_cpu,
# best_kib (declared by the caller with declare -A).
keep_best() {
  local key=$1 wall=$2 cpu=$3 kib=$4
  if [ -z "${best_wall[$key]:-}" ] || awk -v a="$wall" -v b="${best_wall[$key]}" 'BEGIN {exit !(a < b)}'; then
    best_wall[$key]=$wall
  fi
  if [ -z "${best_cpu[$key]:-}" ] || awk -v a="$cpu" -v b="${best_cpu[$key]}" 'BEGIN {exit !(a < b)}'; then
    best_cpu[$key]=$cpu
  fi
  if [ -z "${best_kib[$key]:-}" ] || [ "$kib" -gt "${best_kib[$key]}" ]; then
    best_kib[$key]=$kib
  fi
}

# The one-minute load average now.
load_now() { cut -d' ' -f1 /proc/loadavg; }

# A csv report without its line of seconds, the one field that changes.
csv_body() { grep -v '^,,seconds,' "$1"; }
