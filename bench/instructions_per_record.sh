#!/bin/bash
# Instructions (user space, callgrind) per record of the timed loops:
# single-stream write and read, and one stream worker, each from the
# difference of two runs that differ only in the number of records, so that
# start-up and reporting cancel out.
#   bench/instructions_per_record.sh [TAMVEL]   (default build/tamvel)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/tamvel}
[ -x "$bin" ] || { echo "no tamvel at $bin" >&2; exit 1; }
# The runs happen in a scratch directory: a relative path is made whole first.
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d "${TMPDIR:-/tmp}/ipr.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
ir() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" "$@" 2>&1 >/dev/null |
         awk '/Collected/ { print $NF }'; }
per() {  # label records-in-small-run args-before-size...
  local label=$1 n=$2; shift 2
  local a b
  a=$(ir "$@" -s 16m -r 4)
  b=$(ir "$@" -s 32m -r 4)
  awk -v l="$label" -v a="$a" -v b="$b" -v n="$n" 'BEGIN { printf "%-28s %8.1f instructions per record\n", l, (b - a) / n }'
}
# 4096 more records per pass between 16 and 32 MiB of 4 KiB records.
per "single-stream write+rewrite" $((2 * 4096)) -i 0 -w
per "single-stream read+reread" $((2 * 4096)) -i 1 -w
per "stream worker write+rewrite" $((2 * 4096)) -t 1 -i 0 -w
