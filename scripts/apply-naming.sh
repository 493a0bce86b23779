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
# Names the renaming would make collide with another in scope (clang-tidy 14
# does not notice): they get a free name first.
sed -i -E 's/\bColumnCount\b/ColumnTotal/g' src/gui/BrokenLinksModel.h src/gui/BrokenLinksModel.cpp \
  tests/gui/test_brokenlinks.cpp
sed -i -E 's/\[&\]\(char lower\) \{ return (pos < s\.size\(\) && Lower\(s\[pos\]\)) == lower; \}/[\&](char lowerChar) { return \1 == lowerChar; }/' \
  src/core/LinkExtractor.cpp
run-clang-tidy -p "$build" -quiet -fix -j"$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/(src|tests|bench)/" >"$build/apply-naming.log" 2>&1 || true
rm -f "${tmpconfigs[@]}"
# clang-tidy 14 misplaces the new name of an alias or class at some uses (after
# `const` or `static`, in a return type): known spots are mended here; a build
# finds any new one.
sed -i -E 's/^EasyHandle TCurlRequest::/TEasyHandle TCurlRequest::/; s/TEasyHandle EasyHandle easy =/const TEasyHandle easy =/' \
  src/core/CurlHttpClient.cpp
sed -i -E 's/^(T?)CursorHook& cursorHook/TCursorHook\& cursorHook/; s/^(T?)MessageBoxHook& messageBoxHook/TMessageBoxHook\& messageBoxHook/; s/^  TCursorHook CursorHook hook;/  static TCursorHook hook;/; s/^  TMessageBoxHook MessageBoxHook hook;/  static TMessageBoxHook hook;/' \
  src/core/UiHooks.cpp
sed -i -E 's/^TCursorHook InstallCursorHook\(/void InstallCursorHook(/; s/^TMessageBoxHook InstallMessageBoxHook\(/void InstallMessageBoxHook(/' \
  src/core/UiHooks.h
sed -i -E 's/resolve\(TBaseUrl, baseText, ref\)/resolve(base, baseText, ref)/' src/core/WebLinkRules.cpp
sed -i -E 's/`BaseUrl::/`TBaseUrl::/g' bench/README.md

# Longer or shorter names move line breaks.
mapfile -t changed < <(git diff --name-only -- '*.cpp' '*.h')
if [ ${#changed[@]} -gt 0 ]; then clang-format -i "${changed[@]}"; fi
echo "apply-naming: renamed in ${#changed[@]} files (clang-tidy's log: $build/apply-naming.log)"
[ -z "$before" ] || echo "apply-naming: files that had changes before: $before"
