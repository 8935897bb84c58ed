#!/usr/bin/env bash
# Thread streams share one address space: a ThreadSanitizer build of tamvel
# runs eight thread streams through every phase (the mixed workload, latency
# files, per-stream logs and telemetry included), and a single stream beside
# its progress-drawing thread, and must report nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${TSAN_BUILD_DIR:-$root/build-tsan}
jobs=$(nproc)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFSBENCH_TSAN=ON \
  -DFSBENCH_TESTS=OFF -DFSBENCH_MICROBENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target tamvel >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A write telemetry file of 64 records of 4 KB, written in reverse order.
for i in $(seq 63 -1 0); do echo "$((i * 4096)) 4096"; done >traj.txt

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
status=0
run() {
  echo "tsan: tamvel $*"
  rc=0
  "$build/tamvel" "$@" >out.txt 2>err.txt || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "tsan: exit status $rc for: tamvel $*"
    tail -20 out.txt
    status=1
  fi
  if grep -q "ThreadSanitizer" out.txt err.txt; then
    echo "tsan: report for: tamvel $*"
    cat err.txt
    status=1
  fi
  if ! grep -q "Children see throughput for  8 initial writers" out.txt; then
    echo "tsan: no write phase for: tamvel $*"
    tail -20 out.txt
    status=1
  fi
  if ls | grep -q DUMMY; then
    echo "tsan: stream files left behind"
    status=1
  fi
  rm -f Child_*
}

# Every phase, a mixed workload of readers and writers, latency files,
# per-stream logs, CPU figures and per-stream lines, and the results
# document gathered from the streams' records and latency files.
run -T -t 8 -s 256 -r 4 -+p 50 -Q -+T -+u -C -i 0 -i 1 -i 2 -i 3 -i 5 -i 8 --json run.json --csv run.csv
# The asynchronous mode: each thread stream its own ring, records checked,
# timed and counted where they complete.
run -T -t 8 -s 1m -r 4 -k 16 -V 165 -Q -i 0 -i 1 -i 2 -i 3 -i 5 --json aio.json
# Write telemetry: every stream follows the recorded sequence.
run -T -t 8 -X traj.txt -i 0 -i 1 -Q
# The rate over time: the coordinator's sampler reads the streams' counters
# every millisecond while they store them.
run -T -t 8 -s 4m -r 4k -i 0 -i 1 -+n --interval 1 --json iv.json
# Phases bounded by time: the coordinator reads the counters at the ramp's
# and the window's ends and stops every stream; the status lines' thread
# reads them too.
run -T -t 8 -s 256 -r 4 -i 0 -i 2 -+n --runtime 1 --ramp 1 --status-interval 1 --interval 100 --json timed.json
# The progress line: a single stream under a pseudo-terminal, so that its
# drawing thread reads what the timed loop stores while the loop runs. The
# passes last long enough (over a second) for the line to be drawn.
echo "tsan: tamvel -s 1048576 -r 4 -i 0 --interval 1 (progress line under a pseudo-terminal)"
rc=0
# With --interval 1 the pass's sampler reads the same counter every
# millisecond beside the drawer.
script -qfec "$build/tamvel -s 1048576 -r 4 -i 0 --interval 1 --json pty.json" /dev/null >pty.txt 2>&1 || rc=$?
if [ "$rc" -ne 0 ] || grep -q "ThreadSanitizer" pty.txt; then
  echo "tsan: exit status $rc or a report for the progress run"
  tail -40 pty.txt
  status=1
fi
if ! grep -q $'\x1b7' pty.txt; then
  echo "tsan: the progress line was never drawn"
  status=1
fi
if ls | grep -q 'tamvel.tmp'; then
  echo "tsan: test file left behind"
  status=1
fi
exit $status
