#!/usr/bin/env bash
# Fails when a name under src/ breaks the naming rule of README.md (the rule is
# .clang-tidy's readability-identifier-naming). Every translation unit under
# src/ of the build's compile_commands.json is read, and with it the headers
# under src/. Needs a configured build: scripts/check-naming.sh [build-dir].
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-naming: configure $build first (it needs compile_commands.json)" >&2
  exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# GCC-only warning options in the compile commands are unknown to clang; with
# -Werror they would be errors.
run-clang-tidy -p "$build" -quiet -j"$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/src/" >"$log" 2>&1 || status=$?
if grep -q 'readability-identifier-naming' "$log" || [ "$status" -ne 0 ]; then
  grep -E 'error:|warning:' "$log" | sort -u >&2 || cat "$log" >&2
  echo "check-naming: names above break the naming rule (README.md, Layout);" \
    "scripts/apply-naming.sh renames them" >&2
  exit 1
fi
