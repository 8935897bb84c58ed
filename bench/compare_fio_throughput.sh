#!/bin/bash
# Throughput mode against fio: N streams, each on its own cached file of the
# same size, phases initial write, rewrite, read and re-read. tamvel's
# "Children see" figure (the sum of the streams' rates) is set beside the
# sum of fio's per-job bandwidths (--numjobs=N --group_reporting=0), runs
# alternating, and the median ratio over the pairs is printed per cell, for
# streams as processes and as threads.
#
#   bench/compare_fio_throughput.sh [path/to/tamvel] [scratch directory]
#
# Environment: PAIRS (default 5), STREAMS (default "1 4 16"), RECS (record
# lengths in KB, default "4 1024"), MODES (default "processes threads"),
# TOTAL_MB (data per run over all streams, default 2048: each stream's file
# is TOTAL_MB / N), TAMVEL_OPTS (more tamvel options, e.g. -x to measure
# every stream to its end as fio does), VERBOSE=1 prints every pair.
# RUNTIME=T (and RAMP=R) makes every phase time-based: tamvel --runtime T
# --ramp R against fio --time_based --runtime=T --ramp_time=R, each tool
# going over its files as often as the window lasts. DIRECT=1 moves every
# record with direct I/O (tamvel -I, fio --direct=1), so the figures are
# the device's rather than the page cache's (and a 4 KB record's cost).
#
# Like for like: neither tool changes its buffer between records (fio's
# --scramble_buffers=0; its default would rewrite part of every buffer
# before each write, a cost tamvel has not), and both write the same kind
# of bytes: tamvel's records are zeros but for one pattern word per 4 KiB
# page, so fio writes zeros (--zero_buffers) rather than its random bytes.
# On this machine's memory a 1 MiB cached write of zeros runs up to a third
# faster than one of other bytes, in a plain C loop as in either tool;
# FIO_BUFFERS= (empty) gives fio its random bytes back. With processes,
# tamvel's later phases write the buffer its coordinator touched before the
# write phase (its default pattern byte at the start of every 32-byte
# line; TAMVEL_OPTS that change the pattern change those bytes), and a
# cached write of those bytes runs about a quarter slower here than one of
# zeros: fio's rewrite writes them too. fio's write phase
# starts without files (removed and synced beforehand, untimed) and creates
# each job's file when the job opens it; the rewrite overwrites those files
# in place; read and re-read read them twice. Each fio phase starts after a
# sync, as each of tamvel's does (its streams flush their files after the
# window and it syncs between phases), so both start every phase with the
# files written back. fio has no stonewall: every job runs to its end, and
# the jobs that finish late run with less company, while tamvel's streams
# stop measuring when the first one finishes. On a
# loaded machine with more streams than free cores that makes fio's sum the
# larger; TAMVEL_OPTS=-x compares like with like.
set -eu

TAMVEL=${1:-$(dirname "$0")/../build/tamvel}
DIR=${2:-./compare_fio_throughput.d}
PAIRS=${PAIRS:-5}
STREAMS=${STREAMS:-"1 4 16"}
RECS=${RECS:-"4 1024"}
MODES=${MODES:-"processes threads"}
TOTAL_MB=${TOTAL_MB:-2048}
TAMVEL_OPTS=${TAMVEL_OPTS:-}
FIO_BUFFERS=${FIO_BUFFERS---zero_buffers}
# One 32-byte line: the pattern byte (0x54), then zeros.
LINE_PATTERN=0x54$(printf '%062d' 0)
PHASE_BUFFERS=
RUNTIME=${RUNTIME:-}
RAMP=${RAMP:-0}
TIMED_TAMVEL=
TIMED_FIO=
if [ "${DIRECT:-0}" = 1 ]; then
    TAMVEL_OPTS="$TAMVEL_OPTS -I"
    FIO_DIRECT=--direct=1
else
    FIO_DIRECT=--direct=0
fi
if [ -n "$RUNTIME" ]; then
    TIMED_TAMVEL="--runtime $RUNTIME"
    TIMED_FIO="--time_based --runtime=$RUNTIME"
    if [ "$RAMP" != 0 ]; then
        TIMED_TAMVEL="$TIMED_TAMVEL --ramp $RAMP"
        TIMED_FIO="$TIMED_FIO --ramp_time=$RAMP"
    fi
fi

if ! command -v fio >/dev/null 2>&1; then
    apt-get install -y fio >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y fio >/dev/null; }
fi
command -v python3 >/dev/null || { echo "python3 is needed to read fio's output" >&2; exit 1; }
[ -x "$TAMVEL" ] || { echo "no tamvel at $TAMVEL" >&2; exit 1; }
TAMVEL=$(cd "$(dirname "$TAMVEL")" && pwd)/$(basename "$TAMVEL")

mkdir -p "$DIR"
cd "$DIR"
RESULTS=$(mktemp)
trap 'rm -f "$RESULTS" fio.json tamvel.out; rm -rf fio.d' EXIT

# tamvel: one run prints the four "Children see" figures (KB/s).
run_tamvel() {  # n size_kb rec_kb mode
    t=
    [ "$4" = threads ] && t=-T
    # shellcheck disable=SC2086
    "$TAMVEL" $t -t "$1" -s "$2" -r "$3" -i 0 -i 1 $TAMVEL_OPTS $TIMED_TAMVEL >tamvel.out
    python3 - <<'EOF'
import re
text = open("tamvel.out").read()
v = {}
for who, rate in re.findall(r"\tChildren see throughput for +\d+ (initial writers|rewriters|readers|re-readers) \t+= +([0-9.]+) KB/sec", text):
    v[who] = float(rate)
print(" ".join(str(v.get(k, 0)) for k in ("initial writers", "rewriters", "readers", "re-readers")))
EOF
}

# fio: one phase with N jobs, own file each; prints the sum of the jobs'
# bandwidths in KB/s.
fio_phase() {  # rw n size_mb bs_kb [extra]
    rw=$1 n=$2 mb=$3 bs=$4
    shift 4
    # shellcheck disable=SC2086 # the option lists split into words
    fio --name=j --directory=fio.d --numjobs="$n" --group_reporting=0 --size="${mb}m" --bs="${bs}k" \
        --rw="$rw" --fallocate=none --end_fsync=0 --ioengine=psync --invalidate=0 --fadvise_hint=0 \
        --iomem_align=4096 --scramble_buffers=0 $PHASE_BUFFERS $FIO_DIRECT --thread=0 $TIMED_FIO "$@" --output-format=json >fio.json
    python3 -c '
import json, sys
side = "write" if sys.argv[1] == "write" else "read"
print(sum(j[side]["bw_bytes"] for j in json.load(open("fio.json"))["jobs"]) / 1024.0)' "$rw"
}

run_fio() {  # n size_mb bs_kb mode
    thread=
    [ "$4" = threads ] && thread=--thread
    rm -rf fio.d
    mkdir -p fio.d
    sync
    PHASE_BUFFERS=$FIO_BUFFERS
    w=$(fio_phase write "$1" "$2" "$3" --create_on_open=1 $thread)
    sync
    # tamvel's processes inherit the coordinator's buffer, which carries the
    # pattern byte at the start of every 32-byte line once the write phase
    # has begun: fio's rewrite writes the same bytes.
    if [ "$4" = processes ] && [ "$FIO_BUFFERS" = --zero_buffers ]; then
        PHASE_BUFFERS=--buffer_pattern=$LINE_PATTERN
    fi
    rw=$(fio_phase write "$1" "$2" "$3" $thread)
    PHASE_BUFFERS=$FIO_BUFFERS
    sync
    r=$(fio_phase read "$1" "$2" "$3" $thread)
    sync
    rr=$(fio_phase read "$1" "$2" "$3" $thread)
    rm -rf fio.d
    echo "$w $rw $r $rr"
}

for mode in $MODES; do
    for n in $STREAMS; do
        mb=$((TOTAL_MB / n))
        for rk in $RECS; do
            p=1
            while [ "$p" -le "$PAIRS" ]; do
                if [ $((p % 2)) -eq 1 ]; then
                    sync
                    t=$(run_tamvel "$n" $((mb * 1024)) "$rk" "$mode")
                    f=$(run_fio "$n" "$mb" "$rk" "$mode")
                else
                    f=$(run_fio "$n" "$mb" "$rk" "$mode")
                    sync
                    t=$(run_tamvel "$n" $((mb * 1024)) "$rk" "$mode")
                fi
                echo "${mode}_N${n}_${rk}K $t $f" >>"$RESULTS"
                [ -z "${VERBOSE:-}" ] || echo "$mode N=$n ${rk}K pair $p: tamvel $t fio $f (KB/s)" >&2
                p=$((p + 1))
            done
        done
    done
done

python3 - "$RESULTS" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows.setdefault(f[0], []).append([float(x) for x in f[1:]])
phases = ["write", "rewrite", "read", "reread"]
print("%-22s %s" % ("cell (tamvel/fio)", "".join("%22s" % p for p in phases)))
for label, pairs in rows.items():
    cells = []
    for i in range(4):
        ratios = [t[i] / t[i + 4] for t in pairs if t[i + 4] > 0]
        med_t = statistics.median(t[i] for t in pairs) / 1024
        med_f = statistics.median(t[i + 4] for t in pairs) / 1024
        cells.append("%5.2f (%7.0f/%7.0f)" % (statistics.median(ratios), med_t, med_f) if ratios else "n/a")
    print("%-22s %s" % (label, "".join("%22s" % c for c in cells)))
print("ratio: median over the pairs of tamvel's Children see / the sum of fio's per-job rates;")
print("in brackets the median aggregate rates, MiB/s")
EOF
