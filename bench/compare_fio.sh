#!/bin/sh
# Rates of tamvel's write, rewrite, read and re-read set beside fio's for the
# same workloads, run alternately in one session; prints the median of the
# per-pair ratios tamvel/fio for every workload and phase.
#
#   bench/compare_fio.sh [path/to/tamvel] [scratch directory]
#
# Environment: PAIRS (default 5), CACHED_MB (default 256), DIRECT_MB
# (default 1024; less for a quick run), CACHED_RECS and DIRECT_RECS (record
# lengths in KB, default "4 64 1024"); an empty list skips that part.
# FIO_DIRECT_SYNC (default 1) gives fio's direct runs --sync=1, so that its
# file is opened O_DIRECT|O_SYNC like tamvel's under -+U; 0 leaves O_SYNC
# out. FIO_DIRECT_OPTS adds further options to fio's direct runs. SETTLE
# (seconds, default 0) pauses after a sync before every direct run, to let
# the host's write-back cache drain. DIRECT_OPT (default -+U) is tamvel's
# option for the direct rows: -+U opens O_DIRECT|O_SYNC, -I O_DIRECT alone
# (pair it with FIO_DIRECT_SYNC=0; bench/compare_fio_direct.sh does).
#
# Like for like: fio's write phase starts from no file (removed and synced
# beforehand, untimed) and creates it when the job opens it
# (--create_on_open=1, with --fallocate=none nothing is laid out or
# allocated in advance), so both programs extend a new file record by
# record; the rewrite phase overwrites that file in place on both sides.
set -eu

TAMVEL=${1:-$(dirname "$0")/../build/tamvel}
DIR=${2:-./compare_fio.d}
PAIRS=${PAIRS:-5}
CACHED_MB=${CACHED_MB:-256}
DIRECT_MB=${DIRECT_MB:-1024}
CACHED_RECS=${CACHED_RECS-"4 64 1024"}
DIRECT_RECS=${DIRECT_RECS-"4 64 1024"}
FIO_DIRECT_SYNC=${FIO_DIRECT_SYNC:-1}
SETTLE=${SETTLE:-0}
DIRECT_OPT=${DIRECT_OPT:--+U}

if ! command -v fio >/dev/null 2>&1; then
    apt-get install -y fio >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y fio >/dev/null; }
fi
command -v python3 >/dev/null || { echo "python3 is needed to read fio's output" >&2; exit 1; }
[ -x "$TAMVEL" ] || { echo "no tamvel at $TAMVEL" >&2; exit 1; }
TAMVEL=$(cd "$(dirname "$TAMVEL")" && pwd)/$(basename "$TAMVEL")

mkdir -p "$DIR"
cd "$DIR"
RESULTS=$(mktemp)
trap 'rm -f "$RESULTS" fio.dat tamvel.tmp fio.json' EXIT

# tamvel: one run gives the four rates (KB/s) in its result row, read by
# its blank-separated words (a figure that fills its column shifts the
# fixed columns after it): file size, record length, write, rewrite, read,
# re-read.
run_tamvel() {  # size_kb rec_kb [options]
    kb=$1 rk=$2
    shift 2
    "$TAMVEL" -s "$kb" -r "$rk" -i 0 -i 1 "$@" | awk -v kb="$kb" '
        $1 == kb && $2 ~ /^[0-9]+$/ && NF >= 6 {
            print $3 + 0, $4 + 0, $5 + 0, $6 + 0
            exit
        }'
}

# fio's options for a mode (cache|direct).
fio_mode() {
    if [ "$1" = direct ]; then
        m="--direct=1"
        [ "$FIO_DIRECT_SYNC" = 0 ] || m="$m --sync=1"
        echo "$m${FIO_DIRECT_OPTS:+ $FIO_DIRECT_OPTS}"
    else
        echo "--invalidate=0 --fadvise_hint=0"
    fi
}

fio_common() {  # size_mb bs_kb
    echo "--name=w --filename=fio.dat --size=$1m --bs=$2k --fallocate=none --end_fsync=0 --ioengine=psync --iomem_align=4096"
}

# fio: one job of the synchronous engine; prints the phase's rate in KB/s.
# The phase "new" is a write that creates the file when the job opens it.
fio_phase() {  # write|new|read size_mb bs_kb cache|direct
    rw=$1 extra=
    [ "$rw" = new ] && rw=write extra=--create_on_open=1
    # shellcheck disable=SC2046
    fio $(fio_common "$2" "$3") --rw="$rw" $extra $(fio_mode "$4") --output-format=json >fio.json
    python3 -c '
import json, sys
job = json.load(open("fio.json"))["jobs"][0]
side = job["write"] if sys.argv[1] == "write" else job["read"]
print(side["bw_bytes"] / 1024.0)' "$rw"
}

settle() {  # cache|direct
    [ "$1" = direct ] || return 0
    sync
    [ "$SETTLE" = 0 ] || sleep "$SETTLE"
}

run_fio() {  # size_mb bs_kb cache|direct
    rm -f fio.dat
    sync
    settle "$3"
    w=$(fio_phase new "$1" "$2" "$3")
    rw=$(fio_phase write "$1" "$2" "$3")
    r=$(fio_phase read "$1" "$2" "$3")
    rr=$(fio_phase read "$1" "$2" "$3")
    rm -f fio.dat
    echo "$w $rw $r $rr"
}

# Alternates A/B (and B/A on every other pair) and records each pair's ratios.
compare() {  # label size_mb rec_kb cache|direct [tamvel options]
    label=$1 mb=$2 rk=$3 mode=$4
    shift 4
    p=1
    while [ "$p" -le "$PAIRS" ]; do
        if [ $((p % 2)) -eq 1 ]; then
            settle "$mode"
            t=$(run_tamvel $((mb * 1024)) "$rk" "$@")
            f=$(run_fio "$mb" "$rk" "$mode")
        else
            f=$(run_fio "$mb" "$rk" "$mode")
            settle "$mode"
            t=$(run_tamvel $((mb * 1024)) "$rk" "$@")
        fi
        [ -n "$t" ] || { echo "tamvel printed no result row" >&2; exit 1; }
        echo "$label $t $f" >>"$RESULTS"
        [ -z "${VERBOSE:-}" ] || echo "$label pair $p: tamvel $t fio $f (KB/s)" >&2
        p=$((p + 1))
    done
}

for rk in $CACHED_RECS; do compare "cached_${CACHED_MB}M_${rk}K" "$CACHED_MB" "$rk" cache; done
if [ -n "$DIRECT_RECS" ]; then
    m=$(fio_mode direct)
    c=$(fio_common "$DIRECT_MB" BS)
    if [ "$DIRECT_OPT" = -+U ]; then opened="O_DIRECT|O_SYNC"; else opened="O_DIRECT"; fi
    echo "direct rows: tamvel -s $((DIRECT_MB * 1024)) -r BS -i 0 -i 1 $DIRECT_OPT (file opened $opened)"
    echo "  fio write:   rm -f fio.dat; sync; fio $c --rw=write --create_on_open=1 $m"
    echo "               (creates the file at the job's open and extends it block by block, as tamvel's write pass does)"
    echo "  fio rewrite: fio $c --rw=write $m (overwrites the same file in place)"
    echo "  fio read, re-read: fio $c --rw=read $m, twice"
    echo "  fio opens the file O_DIRECT$( [ "$FIO_DIRECT_SYNC" = 0 ] || echo '|O_SYNC'); one job, one block per pwrite/pread"
fi
for rk in $DIRECT_RECS; do compare "direct_${DIRECT_MB}M_${rk}K" "$DIRECT_MB" "$rk" direct "$DIRECT_OPT"; done

python3 - "$RESULTS" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows.setdefault(f[0], []).append([float(x) for x in f[1:]])
phases = ["write", "rewrite", "read", "reread"]
print("%-22s %s" % ("workload (tamvel/fio)", "".join("%20s" % p for p in phases)))
spreads = []
for label, pairs in rows.items():
    cells, spread = [], []
    for i in range(4):
        ratios = [t[i] / t[i + 4] for t in pairs if t[i + 4] > 0]
        med_t = statistics.median(t[i] for t in pairs) / 1024
        med_f = statistics.median(t[i + 4] for t in pairs) / 1024
        cells.append("%5.2f (%6.0f/%6.0f)" % (statistics.median(ratios), med_t, med_f) if ratios else "n/a")
        rng = lambda v: "%.0f-%.0f" % (min(v) / 1024, max(v) / 1024)
        spread.append("%4.2f-%4.2f t%s f%s" % (min(ratios), max(ratios), rng([t[i] for t in pairs]),
                                               rng([t[i + 4] for t in pairs])) if ratios else "n/a")
    print("%-22s %s" % (label, "".join("%20s" % c for c in cells)))
    spreads.append((label, spread))
print("ratio: median over %d pairs; in brackets the median rates, MiB/s" % len(next(iter(rows.values()))))
print()
print("spread (lowest-highest): ratio, tamvel's rate t, fio's rate f (MiB/s)")
for label, spread in spreads:
    print("%-22s %s" % (label, " | ".join("%s %s" % (p, c) for p, c in zip(phases, spread))))
EOF
