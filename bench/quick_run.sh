#!/usr/bin/env bash
# Builds both programs and runs a short, representative benchmark in a
# scratch directory: tamvel's automatic mode over files of 64 KB to 256 MB,
# then a small kestro pass, with their results files and report pages in
# build-release/quick-run/.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/install_deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DFSBENCH_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target tamvel kestro tamvel-report >/dev/null
top=$(pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fsbench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
out="$top/build-release/quick-run"
mkdir -p "$out"
"$top/build-release/tamvel" -a -g 256m -q 4m -R \
  --json "$out/tamvel.json" --csv "$out/tamvel.csv" --xlsx "$out/tamvel.xlsx"
"$top/build-release/kestro/kestro" -f 20 -b -w -d "$scratch" --json "$out/kestro.json"
"$top/build-release/report/tamvel-report" "$out/tamvel.json" -o "$out/tamvel.html"
"$top/build-release/report/tamvel-report" "$out/kestro.json" -o "$out/kestro.html"
echo "Results: $out (tamvel.json, tamvel.csv, tamvel.xlsx, tamvel.html, kestro.json, kestro.html)"
