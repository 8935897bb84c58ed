#!/usr/bin/env bash
# What --json costs a measurement: the 4 KiB cached write rate of a 1 GiB
# file with and without the results document, in alternating pairs (the
# machines drift between runs), and the median of each and their ratio.
#   bench/json_overhead.sh [PAIRS]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-7}
# The build CI tests (RelWithDebInfo: -O2).
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFSBENCH_TESTS=OFF -DFSBENCH_MICROBENCH=OFF >/dev/null
cmake --build build-bench -j8 --target tamvel >/dev/null
top=$(pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fsbench-json-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# The write figure of the one row: the third number of the line that
# starts with the file size.
write_rate() {
  "$top/build-bench/tamvel" -s 1g -r 4 -i 0 -+n --quiet-warnings "$@" |
    awk '$1 == 1048576 && $2 == 4 { print $3 }'
}

without=() with=()
for ((i = 0; i < pairs; i++)); do
  without+=("$(write_rate)")
  with+=("$(write_rate --json run.json)")
  printf 'pair %d: without %s KB/s, with --json %s KB/s\n' "$((i + 1))" "${without[i]}" "${with[i]}"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m0=$(median "${without[@]}")
m1=$(median "${with[@]}")
awk -v a="$m0" -v b="$m1" 'BEGIN { printf "median without: %d KB/s, with --json: %d KB/s, ratio with/without: %.3f\n", a, b, b / a }'
