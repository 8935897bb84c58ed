#!/usr/bin/env bash
# Builds both programs and runs a short, representative benchmark in a
# scratch directory: tamvel's automatic mode over files of 64 KB to 256 MB,
# then a small kestro pass.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/install_deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DFSBENCH_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target tamvel kestro >/dev/null
top=$(pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fsbench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$top/build-release/tamvel" -a -g 256m -q 4m -R
"$top/build-release/kestro/kestro" -f 20 -b -w -d "$scratch"
