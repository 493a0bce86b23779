#!/usr/bin/env bash
# Installs what bench/served/bench_served.sh needs and the project itself does
# not: a web server, the two peers' runtimes and the two documentation sites.
# linkinator comes from npm into the bench's own temporary directory, never
# globally. Only the packages missing are installed; run as root or with sudo.
set -euo pipefail
packages=(
  nginx               # serves the sites on 127.0.0.1
  linkchecker         # a peer
  nodejs npm          # linkinator, a peer
  time                # /usr/bin/time: wall, processor time and peak RSS
  python3.11-doc      # the sites crawled
  postgresql-doc-15
)
missing=()
for p in "${packages[@]}"; do
  # A node package from elsewhere (nodesource's) brings its own npm and
  # conflicts with Debian's.
  if [ "$p" = npm ] && [ -n "$(command -v npm)" ]; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>&1 | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
