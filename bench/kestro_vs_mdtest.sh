#!/usr/bin/env bash
# kestro against mdtest on the same shape, per operation, as the median of
# alternating pairs (kestro first in odd pairs, mdtest first in even ones).
#
#   bench/kestro_vs_mdtest.sh [KESTRO_BINARY]
#
# Settings (environment):
#   PAIRS=5            pairs per case
#   DIR=/dev/shm/...   where both build their trees (tmpfs: the least noise)
#   ITEMS=21000        entries per process; DEPTH=2 BRANCH=4 make 21 directories,
#                      1,000 entries in each
#   RANKS=3            the processes of the multi-process cases
#   CPUS=              a taskset list for both tools (empty: no pinning)
#   MDTEST=            a built mdtest; else MDTEST_SRC (a source directory),
#                      else the archive in ../shared/peers, built into a scratch
#                      directory (autoconf, automake, libtool and an MPI)
#
# The shape is the same for both: a tree DEPTH levels deep with BRANCH
# directories under each, ITEMS entries per process spread evenly over all
# its directories, 1 byte written to and read from each file (kestro -s 1,
# mdtest -w 1 -e 1), no sync (kestro --no-sync, mdtest's default).
# kestro's figure is its aggregate (the G row: all workers' operations over
# the phase's window); mdtest's is its SUMMARY mean (items over the phase).
# One process is kestro -P 1 against mdtest -np 1; RANKS processes are
# kestro -P RANKS against mdtest -np RANKS, unique (kestro's own trees,
# mdtest -u) and shared (kestro --shared, mdtest's default).
#
# Operations: mkdir against "Directory creation", rmdir against "Directory
# removal" (kestro's phases also make and remove the tree's own directories:
# DEPTH and BRANCH above add 20 to 21,000), create (with write and close)
# against "File creation", stat against "File stat", read (open and read)
# against "File read", unlink against "File removal".
#
# Then the tree alone: kestro --files-only (its mkdir and rmdir phases make
# and remove only the tree's directories) against mdtest's "Tree creation"
# and "Tree removal" on a tree of depth 3 and branch 10 (1,111 directories).
# With -u, mdtest divides one rank's tree by the phase's time, so its tree
# rates are one rank's share: the script multiplies them by the ranks.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
kestro=${1:-build-release/kestro/kestro}
pairs=${PAIRS:-5}
items=${ITEMS:-21000}
depth=${DEPTH:-2}
branch=${BRANCH:-4}
ranks=${RANKS:-3}
cpus=${CPUS:-}
py=/usr/bin/python3
[ -x "$py" ] || py=python3
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-vs-mdtest.XXXXXX")
dir=${DIR:-/dev/shm/kestro-vs-mdtest.$$}
trap 'rm -rf "$work" "$dir"' EXIT INT TERM
mkdir -p "$dir"

mdtest=${MDTEST:-}
if [ -z "$mdtest" ]; then
    src=${MDTEST_SRC:-}
    if [ -z "$src" ]; then
        archive=$(ls "$repo"/../shared/peers/ior-mdtest-*.tar.gz 2> /dev/null | head -1)
        [ -n "$archive" ] || { echo "no mdtest: give MDTEST or MDTEST_SRC" >&2; exit 2; }
        tar xzf "$archive" -C "$work"
        src=$work/ior
    fi
    echo "building mdtest from $src" >&2
    (cd "$src" && { [ -x configure ] || ./bootstrap; } && ./configure -q && make -j"$(nproc)") > "$work/build.log" 2>&1 ||
        { tail -20 "$work/build.log" >&2; exit 2; }
    mdtest=$src/src/mdtest
fi

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
root=()
[ "$(id -u)" = 0 ] && root=(--allow-run-as-root)

kestro_run() {  # n shared extra... -> "op RATE ..."
    local n=$1 shared=$2
    shift 2
    local more=()
    [ "$shared" = shared ] && more=(--shared)
    rm -rf "${dir:?}"/*
    "${pin[@]}" "$kestro" -P "$n" "${more[@]}" "$@" --no-sync -s 1 -d "$dir" --json "$work/k.json" > /dev/null
    "$py" - "$work/k.json" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
ops = {o["operation"]: o for o in d["metadata"]["runs"][0]["operations"]}
print(" ".join("%s %.6g" % (k, ops[k]["workers"]["aggregate"]["value"])
               for k in ("mkdir", "rmdir", "create", "stat", "read", "unlink")))
EOF
}

mdtest_run() {  # n shared tree_scale extra... -> "op RATE ..."
    local n=$1 shared=$2 scale=$3
    shift 3
    local more=()
    [ "$shared" = unique ] && more=(-u)
    rm -rf "${dir:?}"/*
    "${pin[@]}" mpirun "${root[@]}" --oversubscribe -np "$n" "$mdtest" "${more[@]}" "$@" -w 1 -e 1 -d "$dir" \
        > "$work/m.out" 2>&1 || { tail -20 "$work/m.out" >&2; exit 1; }
    "$py" - "$work/m.out" "$scale" <<'EOF'
import sys
names = {"Directory creation": "mkdir", "Directory removal": "rmdir", "File creation": "create",
         "File stat": "stat", "File read": "read", "File removal": "unlink",
         "Tree creation": "tree_mkdir", "Tree removal": "tree_rmdir"}
scale = float(sys.argv[2])
got = {}
for line in open(sys.argv[1]):
    for name, key in names.items():
        if line.strip().startswith(name + " "):
            mean = float(line.split()[-2])
            got[key] = mean * (scale if key.startswith("tree_") else 1)
print(" ".join("%s %.6g" % (k, v) for k, v in got.items()))
EOF
}

# Pairs of "a-line|b-line" -> a table of medians and the median ratio a/b.
summary() {
    "$py" - "$1" "$2" <<'EOF'
import sys, statistics
title = sys.argv[2]
ka, kb, ratios = {}, {}, {}
for line in open(sys.argv[1]):
    a, b = line.strip().split("|")
    a = dict(zip(a.split()[::2], map(float, a.split()[1::2])))
    b = dict(zip(b.split()[::2], map(float, b.split()[1::2])))
    for k in a:
        if k in b and b[k] > 0:
            ka.setdefault(k, []).append(a[k])
            kb.setdefault(k, []).append(b[k])
            ratios.setdefault(k, []).append(a[k] / b[k])
for k in ratios:
    print("%-34s %-7s %12.0f %12.0f %7.3f  (pairs %s)" % (title, k, statistics.median(ka[k]), statistics.median(kb[k]),
          statistics.median(ratios[k]), " ".join("%.2f" % r for r in ratios[k])))
EOF
}

printf '%-34s %-7s %12s %12s %7s\n' case op kestro mdtest ratio
for case in "1 unique" "$ranks unique" "$ranks shared"; do
    set -- $case
    n=$1 mode=$2
    : > "$work/pairs"
    for ((p = 0; p < pairs; p++)); do
        if ((p % 2 == 0)); then
            k=$(kestro_run "$n" "$mode" --items "$items" --depth "$depth" --branch "$branch")
            m=$(mdtest_run "$n" "$mode" 1 -n "$items" -z "$depth" -b "$branch")
        else
            m=$(mdtest_run "$n" "$mode" 1 -n "$items" -z "$depth" -b "$branch")
            k=$(kestro_run "$n" "$mode" --items "$items" --depth "$depth" --branch "$branch")
        fi
        echo "$k|$m" >> "$work/pairs"
    done
    summary "$work/pairs" "$n process(es), $mode, $items each"
done

# The tree alone. mdtest -F with one item per directory makes and removes
# the tree around a file phase it times apart.
tree_items=1111
for case in "1 unique" "$ranks unique"; do
    set -- $case
    n=$1 mode=$2
    : > "$work/pairs"
    for ((p = 0; p < pairs; p++)); do
        if ((p % 2 == 0)); then
            k=$(kestro_run "$n" "$mode" --items "$tree_items" --depth 3 --branch 10 --files-only)
            m=$(mdtest_run "$n" "$mode" "$n" -F -n "$tree_items" -z 3 -b 10)
        else
            m=$(mdtest_run "$n" "$mode" "$n" -F -n "$tree_items" -z 3 -b 10)
            k=$(kestro_run "$n" "$mode" --items "$tree_items" --depth 3 --branch 10 --files-only)
        fi
        k=$(echo "$k" | sed 's/mkdir/tree_mkdir/; s/rmdir/tree_rmdir/')
        echo "$k|$m" | "$py" -c '
import sys
a, b = sys.stdin.read().strip().split("|")
keep = lambda s: " ".join(" ".join(p) for p in zip(s.split()[::2], s.split()[1::2]) if p[0].startswith("tree_"))
print(keep(a) + "|" + keep(b))' >> "$work/pairs"
    done
    summary "$work/pairs" "tree of 1111, $n process(es), $mode"
done
