#!/usr/bin/env bash
# The block-ordered schedule before and after a change, interleaved so that the
# machine's noise falls on both alike:
#   bench/scheduler.sh BEFORE_BIN AFTER_BIN [rounds]
# where each is a bench_scheduler built against one core library.
set -euo pipefail
before=$1
after=$2
rounds=${3:-3}
for round in $(seq "$rounds"); do
  echo "round $round, before: $("$before" 1 | sed 's/^pass 1: //')"
  echo "round $round, after:  $("$after" 1 | sed 's/^pass 1: //')"
done
