#!/usr/bin/env bash
# Times tamvel-report on the two large inputs it must render in a few
# seconds: a comparison of 1,000 runs, and a run whose latency set came from
# 10 million records. Prints the best of three timings of each, in seconds,
# with the size of the page.
#
#   bash bench/report_render.sh [path/to/tamvel-report]
#
# The 1,000 runs are automatic-mode documents over files of 64 KB to 256 KB
# (18 size pairs x 13 tests each) and, as a second case, over 64 KB to
# 512 MB (the full automatic range, 105 size pairs x 13 tests), with rates
# that vary from run to run. The latency document holds what the results
# writer keeps of 10 million -Q records: their count, percentiles and the
# power-of-two histogram (the report never sees the records themselves).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-}
if [ -z "$bin" ]; then
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DFSBENCH_TESTS=OFF >/dev/null
  cmake --build build-release -j"$(nproc)" --target tamvel-report >/dev/null
  bin=build-release/report/tamvel-report
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/report-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch" <<'PY'
import json, math, os, random, sys
out = sys.argv[1]
random.seed(1)
tests = ["write", "rewrite", "read", "reread", "random_read", "random_write", "backward_read",
         "record_rewrite", "stride_read", "fwrite", "frewrite", "fread", "freread"]
def doc(mode, cmd, **sections):
    d = {"schema": "tamvel-results", "schema_version": 1, "program": "tamvel",
         "version": "        Version $Revision: 3.311 $", "command_line": cmd,
         "started": "2026-12-30T09:14:02Z", "ended": "2026-12-30T09:20:41Z", "host": "bench1",
         "status": "complete",
         "system": {"memory_bytes": 25769803776, "available_memory_bytes": 21474836480, "page_size": 4096},
         "test_directory": {"path": "/srv/scratch", "filesystem_type": "ext4", "free_bytes": 57982058496},
         "settings": {"mode": mode, "unit": "KB/s"}}
    d.update(sections)
    return d
def auto_rows(max_kb):
    rows, f = [], 64
    while f <= max_kb:
        r = 4
        while r <= min(f, 16384):
            rows.append({"file_kb": f, "reclen_kb": r, "tests": [
                {"test": t, "status": "ok", "rate": {"value": float(round(random.uniform(1e5, 4e6))), "unit": "KB/s"}}
                for t in tests]})
            r *= 2
        f *= 2
    return rows
for name, max_kb in (("small", 256), ("full", 512 * 1024)):
    os.makedirs(f"{out}/{name}")
    for k in range(1000):
        with open(f"{out}/{name}/run{k:04d}.json", "w") as fh:
            json.dump(doc("auto", ["tamvel", "-a", "--json", f"run{k}.json"],
                          single_stream={"rows": auto_rows(max_kb)}), fh)
# 10 million latencies: a log-normal body around 6 us and a long tail, in
# power-of-two buckets from 0.25 us to 64 ms, and their nearest-rank
# percentiles read off the same distribution.
count = 10_000_000
mu, sigma = math.log(6.0), 0.9
bounds = [0.25 * 2 ** i for i in range(19)]
cdf = lambda x: 0.5 * (1 + math.erf((math.log(x) - mu) / (sigma * math.sqrt(2))))
counts = [round(count * (cdf(bounds[i + 1]) - cdf(bounds[i]))) for i in range(len(bounds) - 1)]
counts[counts.index(max(counts))] += count - sum(counts)
def pct(p):
    lo, hi = 1e-3, 1e6
    for _ in range(100):
        mid = math.sqrt(lo * hi)
        lo, hi = (mid, hi) if cdf(mid) < p else (lo, mid)
    return round(hi, 3)
latency = {"unit": "us", "count": count, "min": 0.31, "p50": pct(0.5), "p90": pct(0.9), "p99": pct(0.99),
           "p99_9": pct(0.999), "max": 61234.5,
           "histogram": [[bounds[i], bounds[i + 1], c] for i, c in enumerate(counts)]}
with open(f"{out}/latency.json", "w") as fh:
    json.dump(doc("single", ["tamvel", "-s", "40g", "-r", "4k", "-i", "0", "-Q", "--json", "q.json"],
                  single_stream={"rows": [{"file_kb": 41943040, "reclen_kb": 4, "tests": [
                      {"test": "write", "status": "ok", "rate": {"value": 1523311.0, "unit": "KB/s"},
                       "latency": latency}]}]}), fh)
PY

best() {  # best of three wall-clock timings of the command, in seconds
  local b=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    b=$(awk -v a="$t1" -v s="$t0" -v b="$b" 'BEGIN { t = a - s; if (b == "" || t < b) b = t; printf "%.3f", b }')
  done
  printf '%s' "$b"
}
cd "$scratch"
for name in small full; do
  t=$(best "$bin" -o "$name.html" "$name"/run*.json)
  printf '1000-run comparison (%s automatic range): %s s, page %s MB\n' "$name" "$t" \
    "$(awk -v s="$(stat -c %s "$name.html")" 'BEGIN { printf "%.1f", s / 1048576 }')"
done
t=$(best "$bin" -o latency.html latency.json)
printf 'latency set of 10 million records: %s s, page %s KB\n' "$t" \
  "$(awk -v s="$(stat -c %s latency.html)" 'BEGIN { printf "%.1f", s / 1024 }')"
