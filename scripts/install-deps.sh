#!/usr/bin/env bash
# Installs every package that building, running and testing Sitelark needs on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev
  libcurl4-openssl-dev ca-certificates
  libre2-dev  # the command line's --exclude, --include and --exclude-path
  libtomlplusplus-dev  # the command line's config file, sitelark.toml
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  clang-tidy  # run-clang-tidy and clang-apply-replacements: the naming check
  nlohmann-json3-dev  # reads the html5lib tokenizer tests (JSON) in the suite
  libgumbo-dev        # an independent HTML parser: fuzz targets compare with it
  libxml2-dev         # reads sitemaps; the junit report's fuzz target reads its output back with it
  zlib1g-dev          # unpacks gzip-compressed sitemaps
  python3
  python3-markdown  # renders the markdown report in a test, as a pull request view would
  nodejs  # its URL implements the URL standard; the URL resolution cases are checked with it
  python3-html5lib  # an independent HTML parser: a real site's links are checked against it
  python3-tinycss2  # an independent CSS tokenizer: the same check for the links of style sheets
  python3.11-doc    # Python's HTML docs: a real site that the suite verifies the web rules on
  xvfb xauth chromium fonts-dejavu-core
  fonts-liberation2  # metric twin of Arial, which the about box is laid out for
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>&1 | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
