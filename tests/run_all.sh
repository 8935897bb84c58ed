#!/usr/bin/env bash
# Builds both programs and runs every test: once in a normal build and once
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/install_deps.sh
bash tests/format/check_format.sh

jobs=$(nproc)
# Most of the run-through tests wait in the throughput mode's pauses, in
# their remote shells or in Slurm rather than compute, so a two-core machine
# runs six at a time in the normal build and four in the sanitizer build,
# whose tests compute more.
tests_at_once=$(( jobs < 6 ? 6 : jobs ))
sanitizer_tests_at_once=$(( jobs < 4 ? 4 : jobs ))
# Line tables only: backtraces keep their lines, and the build takes a
# fifth less time than with full debug information.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j"$jobs"

# The other three builds compile while the normal build's tests run:
# those tests mostly wait, and they must hold on a loaded machine anyway.
# The builds' output is kept and shown if one fails.
logs=$(mktemp -d)
(
  set -e
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DFSBENCH_SANITIZE=ON -DFSBENCH_MICROBENCH=OFF
  cmake --build build-sanitize -j"$jobs"
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DFSBENCH_FUZZ=ON
  cmake --build build-fuzz -j"$jobs" --target fuzz_targets
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFSBENCH_TSAN=ON -DFSBENCH_TESTS=OFF \
    -DFSBENCH_MICROBENCH=OFF
  cmake --build build-tsan -j"$jobs" --target tamvel
) >"$logs/builds.txt" 2>&1 &
builds=$!
normal=0
ctest --test-dir build -j"$tests_at_once" --output-on-failure || normal=$?
built=0
wait "$builds" || built=$?
if [ "$built" -ne 0 ]; then
  tail -n 60 "$logs/builds.txt"
  echo "run_all: the sanitizer, fuzz or thread-sanitizer build failed" >&2
fi
rm -rf "$logs"
# An && list does not stop a set -e script when its first command fails.
if [ "$normal" -ne 0 ] || [ "$built" -ne 0 ]; then
  exit 1
fi

ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-sanitize -j"$sanitizer_tests_at_once" --output-on-failure

bash tests/fuzz/run_fuzz_slice.sh
bash tests/throughput/run_tsan.sh
