#!/usr/bin/env bash
# Installs what is missing, builds Sitelark and runs every test: the suite, the
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# fuzz targets (tokenizer, path helpers, web links, index writer, cache
# reader, report writers) for about a minute each.
# SITELARK_QUICK=1 runs the plain suite only (for quick local rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# CI (and .ci/run) builds with warnings as errors and checks the formatting and
# the names.
strict=OFF
if [ "${CI:-}" = true ] || [ "${SITELARK_STRICT:-0}" = 1 ]; then strict=ON; fi
if [ "$strict" = ON ]; then
  echo "== check the formatting"
  bash scripts/check-format.sh
fi

echo "== build and test"
# The benchmarks are built too, so that they keep compiling; they run by hand.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITELARK_WERROR=$strict \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DSITELARK_BENCH=ON
if [ "$strict" = ON ]; then
  echo "== check the names"
  bash scripts/check-naming.sh build
fi
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${SITELARK_QUICK:-0}" = 1 ]; then exit 0; fi

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSITELARK_SANITIZE=ON -DSITELARK_WERROR=$strict
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzz the readers and writers"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DSITELARK_FUZZ=ON -DSITELARK_GUI=OFF -DSITELARK_TESTS=OFF
cmake --build build-fuzz -j"$jobs"
for target in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  corpus=$(mktemp -d)
  "$target" -max_total_time="${SITELARK_FUZZ_SECONDS:-60}" -max_len=20000 "$corpus" tests/data
  rm -rf "$corpus"
done
echo "all test stages passed"
