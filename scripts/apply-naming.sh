#!/usr/bin/env bash
# Renames what breaks the naming rule of .clang-tidy, in src/ and wherever the
# tests, benchmarks and fuzz targets use those names. Mechanical: run it on any
# tree, then build, run the tests and commit. A name clang-tidy cannot rename
# (one written inside a macro, say) is left, and check-naming.sh lists it.
# Usage: scripts/apply-naming.sh [build-dir]   (default build-naming)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-naming}
# Every target in one compile database: the GUI, tests, benchmarks and fuzz
# targets (these need clang). Nothing is compiled but Qt's generated sources.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DSITELARK_GUI=ON -DSITELARK_TESTS=ON \
  -DSITELARK_BENCH=ON -DSITELARK_FUZZ=ON >/dev/null
mapfile -t autogen < <(ninja -C "$build" -t targets all | grep -o '^[A-Za-z0-9_]*_autogen:' | tr -d :)
if [ ${#autogen[@]} -gt 0 ]; then ninja -C "$build" "${autogen[@]}" >/dev/null; fi

# The tests, benchmarks and fuzz targets are read for their uses of the names
# under src/; their own names are not judged: a declaration is judged by the
# .clang-tidy of its own file, and these ignore every name.
tmpconfigs=(tests/.clang-tidy bench/.clang-tidy)
trap 'rm -f "${tmpconfigs[@]}"' EXIT
{
  echo "Checks: '-*,readability-identifier-naming'"
  echo "HeaderFilterRegex: '/src/(core|gui|cli)/[^/]+$'"
  echo "CheckOptions:"
  for kind in Namespace Class Struct Union Enum TypeAlias Typedef TemplateParameter \
    ScopedEnumConstant EnumConstant GlobalFunction Function PublicMethod ProtectedMethod \
    PrivateMethod PublicMember ProtectedMember PrivateMember ConstexprVariable \
    GlobalConstant GlobalVariable StaticConstant StaticVariable LocalConstant \
    LocalVariable Parameter; do
    echo "  - {key: readability-identifier-naming.${kind}IgnoredRegexp, value: '.*'}"
  done
} >tests/.clang-tidy
cp tests/.clang-tidy bench/.clang-tidy

before=$(git diff --name-only)
run-clang-tidy -p "$build" -quiet -fix -j"$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/(src|tests|bench)/" >"$build/apply-naming.log" 2>&1 || true
rm -f "${tmpconfigs[@]}"

# Longer or shorter names move line breaks.
mapfile -t changed < <(git diff --name-only -- '*.cpp' '*.h')
if [ ${#changed[@]} -gt 0 ]; then clang-format -i "${changed[@]}"; fi
echo "apply-naming: renamed in ${#changed[@]} files (clang-tidy's log: $build/apply-naming.log)"
[ -z "$before" ] || echo "apply-naming: files that had changes before: $before"
