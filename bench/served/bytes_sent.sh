#!/usr/bin/env bash
# The bytes a server of serve.sh sent: the sum of the last field of every line
# of its access log from FIRST_LINE on (1 when not given), and the answers.
#
#   bench/served/bytes_sent.sh LOG [FIRST_LINE]    ->  BYTES ANSWERS
set -euo pipefail
awk -v first="${2:-1}" 'NR >= first {bytes += $NF; n++} END {printf "%d %d\n", bytes, n}' "$1"
