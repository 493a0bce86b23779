#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of
# it (the style is .clang-format). Every tracked file is checked, so a change
# that leaves a file unformatted is caught whatever it touched.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then exit 0; fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
