#!/usr/bin/env bash
# kestro's workers against the raw system calls, and -P 1 against a plain
# run, each pair alternated in one run and quoted as the median ratio.
#
#   bench/kestro_scaling.sh [KESTRO_BINARY] [PAIRS]
#
# 1. -P 1 against plain kestro: every operation's average rate (the table's
#    A row), kestro -P 1 / kestro.
# 2. Scaling: creates, stats and removals per second with 1, 2, 4 and 8
#    workers, on tmpfs (/dev/shm) and on the disk (TMPDIR, else /var/tmp),
#    in unique and shared directories: kestro -P N's aggregate against
#    bench/kestro_raw_workers.c, N processes making the same calls released
#    together, kestro / raw.
# X is 16 on tmpfs and on the disk (every create is synced, as kestro's);
# a shorter phase than that weighs the fixed cost of a phase (the release,
# the first calls) more than the calls.
set -euo pipefail
cd "$(dirname "$0")/.."
kestro=${1:-build-release/kestro/kestro}
pairs=${2:-3}
py=/usr/bin/python3
[ -x "$py" ] || py=python3

work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-scaling.XXXXXX")
disk_base=${TMPDIR:-/var/tmp}
trap 'rm -rf "$work" /dev/shm/kestro-scaling.$$ "$disk_base/kestro-scaling.$$"' EXIT INT TERM
gcc -O2 -o "$work/raw" bench/kestro_raw_workers.c -lpthread

aggregates() {  # JSON -> "create RATE stat RATE unlink RATE"
    "$py" - "$1" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
ops = {o["operation"]: o for o in d["metadata"]["runs"][0]["operations"]}
print(" ".join("%s %.0f" % (k, ops[k]["workers"]["aggregate"]["value"]) for k in ("create", "stat", "unlink")))
EOF
}

averages() {  # JSON -> "op RATE ..." of every operation
    "$py" - "$1" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
print(" ".join("%s %.17g" % (o["operation"], o["average"]["value"]) for o in d["metadata"]["runs"][0]["operations"]))
EOF
}

median_ratios() {  # file of "a-line|b-line" pairs -> per key of b the median of b/a
    "$py" - "$1" <<'EOF'
import sys, statistics
keys, ratios = [], {}
for line in open(sys.argv[1]):
    a, b = line.strip().split("|")
    a = dict(zip(a.split()[::2], map(float, a.split()[1::2])))
    b = dict(zip(b.split()[::2], map(float, b.split()[1::2])))
    for k in b:
        if k not in ratios:
            keys.append(k)
            ratios[k] = []
        ratios[k].append(b[k] / a[k])
print(" ".join("%s %.3f" % (k, statistics.median(ratios[k])) for k in keys))
EOF
}

echo "== kestro -P 1 / kestro, average rate per operation, X = 16 on tmpfs, $pairs pairs =="
tree=/dev/shm/kestro-scaling.$$
mkdir -p "$tree"
: > "$work/p1"
for ((p = 0; p < pairs; p++)); do
    "$kestro" -f 16 -d "$tree" --json "$work/plain.json" > /dev/null
    "$kestro" -f 16 -P 1 -d "$tree" --json "$work/p1.json" > /dev/null
    echo "$(averages "$work/plain.json")|$(averages "$work/p1.json")" >> "$work/p1"
done
median_ratios "$work/p1" | tr ' ' '\n' | paste - - | column -t

echo
echo "== kestro -P N aggregate / raw processes, $pairs pairs each =="
printf '%-6s %-7s %2s  %-7s %12s %12s %7s\n' fs dirs N op kestro raw ratio
for fs in tmpfs disk; do
    if [ $fs = tmpfs ]; then tree=/dev/shm/kestro-scaling.$$; x=16; else tree=$disk_base/kestro-scaling.$$; x=16; fi
    mkdir -p "$tree"
    for mode in unique shared; do
        for n in 1 2 4 8; do
            : > "$work/pairs"
            : > "$work/figs"
            for ((p = 0; p < pairs; p++)); do
                raw=$("$work/raw" "$n" "$x" "$tree" "$mode")
                extra=()
                [ $mode = shared ] && extra=(--shared)
                "$kestro" -f "$x" -P "$n" "${extra[@]}" -d "$tree" --json "$work/k.json" > /dev/null
                k=$(aggregates "$work/k.json")
                echo "$raw|$k" >> "$work/pairs"
                echo "$raw|$k" >> "$work/figs"
            done
            ratios=$(median_ratios "$work/pairs")
            "$py" - "$work/figs" "$fs" "$mode" "$n" "$ratios" <<'EOF'
import sys, statistics
figs, fs, mode, n, ratios = sys.argv[1:6]
raw, kes = {}, {}
for line in open(figs):
    a, b = line.strip().split("|")
    a, b = a.split(), b.split()
    for i in range(0, len(a), 2):
        raw.setdefault(a[i], []).append(float(a[i + 1]))
    for i in range(0, len(b), 2):
        kes.setdefault(b[i], []).append(float(b[i + 1]))
r = ratios.split()
for i in range(0, len(r), 2):
    k = r[i]
    print("%-6s %-7s %2s  %-7s %12.0f %12.0f %7s" % (fs, mode, n, k, statistics.median(kes[k]),
                                                    statistics.median(raw[k]), r[i + 1]))
EOF
        done
    done
    rmdir "$tree" 2>/dev/null || true
done
