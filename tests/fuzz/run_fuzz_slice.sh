#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (build-fuzz/) and runs each
# one from its seed corpus; fails on the first crash, leak, sanitizer report
# or broken promise.
#
#   bash tests/fuzz/run_fuzz_slice.sh            the short seeded slice of the test command
#   bash tests/fuzz/run_fuzz_slice.sh --long     one million inputs per target, with figures
#   bash tests/fuzz/run_fuzz_slice.sh --runs N [--seed S] [TARGET...]
#
# New inputs are kept in a scratch corpus, never in the tree. A crash leaves
# its input in build-fuzz/artifacts/ (reproduce with
# build-fuzz/tests/fuzz/NAME_fuzz FILE); add it to tests/fuzz/corpus/NAME/
# once it is mended so the ordinary builds replay it.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=20000
seed=1
max_time=8       # seconds per target, a cap for slow machines
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --long) runs=1000000; max_time=0 ;;
    --runs) runs="$2"; max_time=0; shift ;;
    --seed) seed="$2"; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DFSBENCH_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts
status=0
printf '%-16s %9s %8s %7s %7s %8s  %s\n' target runs seconds cov ft corpus result
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  cp tests/fuzz/corpus/"$t"/* "$scratch/$t/"
  log="$scratch/$t.log"
  rc=0
  # stdin is closed to the targets: a parsed path must never wait on it.
  build-fuzz/tests/fuzz/"${t}"_fuzz -seed="$seed" -runs="$runs" -max_total_time="$max_time" \
    -timeout=10 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/"$t"- \
    "$scratch/$t" </dev/null >"$log" 2>&1 || rc=$?
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  [ -n "$done_line" ] || done_line=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true)
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$done_line")
  if [ "$rc" -eq 0 ]; then result=ok; else result="FAILED (exit $rc)"; status=1; fi
  printf '%-16s %9s %8s %7s %7s %8s  %s\n' "$t" "${executed:-?}" "${seconds:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$result"
  if [ "$rc" -ne 0 ]; then
    grep -E 'ERROR|SUMMARY|broken promise|runtime error|Test unit written' "$log" | head -n 20 >&2
  fi
done
exit "$status"
