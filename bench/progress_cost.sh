#!/usr/bin/env bash
# The cost of the progress line on 4 KiB cached writes (-s 1g -r 4 -i 0).
#   counter: the per-record counter store compiled in against compiled out,
#            standard error piped (no line drawn);
#   drawing: the same program under a pseudo-terminal, the line drawn
#            against --no-progress.
# Runs alternate A and B in pairs (the order swapped every pair) and the
# median ratio of the pairs is printed for the write and the rewrite. On a
# shared machine the rates drift far more than 1 %, so with valgrind at hand
# the script also counts the user-space instructions per record with and
# without the store (callgrind), which does not drift.
# Usage: bash bench/progress_cost.sh [pairs]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-7}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
top=$(pwd)
for v in on off; do
  flags=""
  [ "$v" = off ] && flags="-DTAMVEL_PROGRESS_COUNTER_OFF"
  cmake -S . -B "build-progress-$v" -DCMAKE_BUILD_TYPE=Release -DFSBENCH_TESTS=OFF \
    -DFSBENCH_MICROBENCH=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "build-progress-$v" -j"$jobs" --target tamvel >/dev/null
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fsbench-progress-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

args="-s 1g -r 4 -i 0"
# The write and rewrite figures of the row of the 1 GiB file.
figures() { tr -d '\r' | sed 's/\x1b[78]//g; s/\x1b\[[?0-9]*[a-zA-Z]//g; s/  \[[^]]*\]//g' |
            awk '$1 == 1048576 && $2 == 4 { print $3, $4 }'; }
run() {  # variant -> "write rewrite"
  case $1 in
    counter-on) "$top/build-progress-on/tamvel" $args 2>/dev/null | figures ;;
    counter-off) "$top/build-progress-off/tamvel" $args 2>/dev/null | figures ;;
    drawing-on) script -qfec "$top/build-progress-on/tamvel $args" /dev/null | figures ;;
    drawing-off) script -qfec "$top/build-progress-on/tamvel $args --no-progress" /dev/null | figures ;;
  esac
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for cmp in counter drawing; do
  : > ratios_w; : > ratios_rw
  for ((p = 1; p <= pairs; p++)); do
    if (( p % 2 )); then order="on off"; else order="off on"; fi
    for v in $order; do read -r w rw < <(run "$cmp-$v"); eval "w_$v=$w rw_$v=$rw"; done
    printf '%s pair %d: on %s %s  off %s %s KB/s (write rewrite)\n' "$cmp" "$p" "$w_on" "$rw_on" "$w_off" "$rw_off"
    awk -v a="$w_on" -v b="$w_off" 'BEGIN { print a / b }' >> ratios_w
    awk -v a="$rw_on" -v b="$rw_off" 'BEGIN { print a / b }' >> ratios_rw
  done
  printf '%s: median ratio on/off  write %.4f  rewrite %.4f\n\n' "$cmp" "$(median < ratios_w)" "$(median < ratios_rw)"
done

if command -v valgrind >/dev/null 2>&1; then
  # Instructions of a run of n records per pass (two passes).
  ir() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$top/build-progress-$1/tamvel" \
           -s "$2" -r 4 -i 0 2>&1 >/dev/null | awk '/Collected/ { print $NF }'; }
  on64=$(ir on 64m); off64=$(ir off 64m); on128=$(ir on 128m)
  records=$(( 2 * 64 * 1024 / 4 ))
  awk -v a="$on64" -v b="$off64" -v c="$on128" -v n="$records" 'BEGIN {
    printf "instructions (user space) per record: %.1f with the store; the store adds %.2f\n",
           (c - a) / n, (a - b) / n }'
fi
