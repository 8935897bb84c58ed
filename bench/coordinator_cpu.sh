#!/bin/bash
# The coordinator's own CPU in a throughput run: the main thread's user and
# system time (its streams' time not included), sampled from /proc while the
# run goes on, set beside the time its streams spent in their timed phases.
# The coordinator polls only at the barrier; during a timed phase it waits
# for its streams to end, so its CPU over the whole run bounds its CPU in
# the timed phases.
#
#   bench/coordinator_cpu.sh [path/to/tamvel] [scratch directory]
#
# Environment: STREAMS (default "4 16 64"), SIZE_MB per stream (default 256),
# REC_KB (default 4), MODES (default "processes threads").
set -eu

TAMVEL=${1:-$(dirname "$0")/../build/tamvel}
DIR=${2:-./coordinator_cpu.d}
STREAMS=${STREAMS:-"4 16 64"}
SIZE_MB=${SIZE_MB:-256}
REC_KB=${REC_KB:-4}
MODES=${MODES:-"processes threads"}
[ -x "$TAMVEL" ] || { echo "no tamvel at $TAMVEL" >&2; exit 1; }
TAMVEL=$(cd "$(dirname "$TAMVEL")" && pwd)/$(basename "$TAMVEL")
TICK=$(getconf CLK_TCK)

mkdir -p "$DIR"
cd "$DIR"
trap 'rm -f tamvel.out' EXIT

for mode in $MODES; do
    for n in $STREAMS; do
        t=
        [ "$mode" = threads ] && t=-T
        start=$(date +%s.%N)
        # shellcheck disable=SC2086
        "$TAMVEL" $t -t "$n" -s $((SIZE_MB * 1024)) -r "$REC_KB" -i 0 -i 1 -+u >tamvel.out &
        pid=$!
        ticks=0
        # Fields 14 and 15 of the main thread's stat: user and system ticks.
        while s=$(cat /proc/$pid/task/$pid/stat 2>/dev/null); do
            ticks=$(echo "$s" | awk '{ sub(/.*\) /, ""); print $12 + $13 }')
            sleep 0.05
        done
        wait $pid
        end=$(date +%s.%N)
        python3 - "$mode" "$n" "$ticks" "$TICK" "$start" "$end" <<'EOF'
import re, sys
mode, n, ticks, tick, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
text = open("tamvel.out").read()
walls = [float(w) for w in re.findall(r"\tCPU [Uu]tilization: Wall time +([0-9.]+)", text)]
print("%-9s N=%-3d coordinator CPU %.2f s over a run of %.1f s; streams' timed phases %.2f s (longest stream per phase, summed over %d phases)"
      % (mode, n, ticks / tick, end - start, sum(walls), len(walls)))
EOF
    done
done
