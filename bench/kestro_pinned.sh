#!/usr/bin/env bash
# kestro -P N on exactly N cores against kestro-mpi -np N and N raw loops
# (bench/kestro_raw_workers.c) on the same cores, every operation's
# aggregate, as the median ratio of rounds that rotate which runs first.
#
#   bench/kestro_pinned.sh [KESTRO_BINARY [KESTRO_MPI_BINARY]]
#
# Settings (environment): ROUNDS=5, X=16, NS="2 3", FIRST_CPU=4 (the cores
# are FIRST_CPU to FIRST_CPU + N - 1), MODES="unique shared", DIR (tmpfs by
# default). The cores are all the run may use (taskset): the case where the
# scheduler has no core to spare, which is where an unbound worker that
# shares a core with another is measured waiting.
set -euo pipefail
cd "$(dirname "$0")/.."
kestro=${1:-build-release/kestro/kestro}
kestro_mpi=${2:-build-release/kestro/kestro-mpi}
rounds=${ROUNDS:-5}
x=${X:-16}
ns=${NS:-2 3}
first=${FIRST_CPU:-4}
modes=${MODES:-unique shared}
py=/usr/bin/python3
[ -x "$py" ] || py=python3
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
root=()
[ "$(id -u)" = 0 ] && root=(--allow-run-as-root)

work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-pinned.XXXXXX")
dir=${DIR:-/dev/shm/kestro-pinned.$$}
trap 'rm -rf "$work" "$dir"' EXIT INT TERM
mkdir -p "$dir"
gcc -O2 -o "$work/raw" bench/kestro_raw_workers.c -lpthread

aggregates() {  # JSON -> "op RATE ..."
    "$py" - "$1" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
print(" ".join("%s %.6g" % (o["operation"] if o["operation"] != "unlink" else "unlink",
                            o["workers"]["aggregate"]["value"])
               for o in d["metadata"]["runs"][0]["operations"]
               if o["operation"] not in ("write", "close")))
PY
}

run_one() {  # what n cpus mode -> "op RATE ..."
    local what=$1 n=$2 cpus=$3 mode=$4 more=()
    [ "$mode" = shared ] && more=(--shared)
    case $what in
        kestro) taskset -c "$cpus" "$kestro" -f "$x" -P "$n" "${more[@]}" -d "$dir" --json "$work/k.json" > /dev/null
                aggregates "$work/k.json" ;;
        mpi) taskset -c "$cpus" mpirun "${root[@]}" --oversubscribe -np "$n" "$kestro_mpi" -f "$x" "${more[@]}" -d "$dir" \
                 --json "$work/m.json" > /dev/null
             aggregates "$work/m.json" ;;
        raw) taskset -c "$cpus" "$work/raw" "$n" "$x" "$dir" "$mode" ;;
    esac
}

printf '%-7s %2s  %-8s %12s %12s %12s %9s %9s\n' dirs N op kestro mpi raw k/mpi k/raw
for mode in $modes; do
    for n in $ns; do
        cpus=$first-$((first + n - 1))
        : > "$work/rounds"
        order=(kestro mpi raw)
        for ((r = 0; r < rounds; r++)); do
            declare -A got=()
            for ((i = 0; i < 3; i++)); do
                what=${order[$(((i + r) % 3))]}
                got[$what]=$(run_one "$what" "$n" "$cpus" "$mode")
            done
            echo "${got[kestro]}|${got[mpi]}|${got[raw]}" >> "$work/rounds"
            unset got
        done
        "$py" - "$work/rounds" "$mode" "$n" <<'PY'
import sys, statistics
path, mode, n = sys.argv[1:4]
vals = {}
for line in open(path):
    parts = [dict(zip(p.split()[::2], map(float, p.split()[1::2]))) for p in line.strip().split("|")]
    for op in parts[0]:
        v = vals.setdefault(op, ([], [], [], [], []))
        k, m, r = parts[0][op], parts[1].get(op), parts[2].get(op)
        v[0].append(k)
        if m: v[1].append(m); v[3].append(k / m)
        if r: v[2].append(r); v[4].append(k / r)
med = lambda l: statistics.median(l) if l else float("nan")
for op, (k, m, r, km, kr) in vals.items():
    print("%-7s %2s  %-8s %12.0f %12.0f %12.0f %9.3f %9.3f" % (mode, n, op, med(k), med(m), med(r), med(km), med(kr)))
PY
    done
done
