#!/bin/sh
# Random read and random write of tamvel set beside fio's random read and
# write (a random map, each block once) on the same cached file, run
# alternately in one session; and tamvel's stream tests set beside its plain
# write and read of the same run. Prints the median of the per-pair ratios.
#
#   bench/compare_fio_random.sh [path/to/tamvel] [scratch directory]
#
# Environment: PAIRS (default 5), CACHED_MB (default 256), RANDOM_RECS
# (record lengths in KB for the random comparison, default "4"),
# STREAM_RECS (default "4 64 1024").
set -eu

TAMVEL=${1:-$(dirname "$0")/../build/tamvel}
DIR=${2:-./compare_fio_random.d}
PAIRS=${PAIRS:-5}
CACHED_MB=${CACHED_MB:-256}
RANDOM_RECS=${RANDOM_RECS-"4"}
STREAM_RECS=${STREAM_RECS-"4 64 1024"}

if ! command -v fio >/dev/null 2>&1; then
    apt-get install -y fio >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y fio >/dev/null; }
fi
command -v python3 >/dev/null || { echo "python3 is needed to read fio's output" >&2; exit 1; }
[ -x "$TAMVEL" ] || { echo "no tamvel at $TAMVEL" >&2; exit 1; }
TAMVEL=$(cd "$(dirname "$TAMVEL")" && pwd)/$(basename "$TAMVEL")

mkdir -p "$DIR"
cd "$DIR"
RESULTS=$(mktemp)
STREAMS=$(mktemp)
trap 'rm -f "$RESULTS" "$STREAMS" fio.dat tamvel.tmp fio.json' EXIT

# Fields of the result row, by their place among its blank-separated words:
# a figure that fills its column shifts every fixed column after it, but
# there is always a blank between two figures. Tests left out by -i leave
# only blanks, so the words are the file size, the record length and the
# selected tests' figures in order.
row_fields() {  # kb "field numbers"
    awk -v kb="$1" -v spec="$2" '
        $1 == kb && $2 ~ /^[0-9]+$/ && NF > 3 {
            n = split(spec, f, " ")
            out = ""
            for (i = 1; i <= n; i++) out = out (i > 1 ? " " : "") $(f[i]) + 0
            print out
            exit
        }'
}

# tamvel: the write test lays out the file, then random read and write (KB/s).
run_tamvel_random() {  # size_kb rec_kb
    "$TAMVEL" -s "$1" -r "$2" -i 0 -i 2 | row_fields "$1" "5 6"
}

fio_phase() {  # rw size_mb bs_kb
    fio --name=r --filename=fio.dat --size="$2"m --bs="$3"k --rw="$1" --fallocate=none \
        --end_fsync=0 --ioengine=psync --invalidate=0 --fadvise_hint=0 --norandommap=0 \
        --randrepeat=1 --iomem_align=4096 --output-format=json >fio.json
    python3 -c '
import json, sys
job = json.load(open("fio.json"))["jobs"][0]
side = job["write"] if "write" in sys.argv[1] else job["read"]
print(side["bw_bytes"] / 1024.0)' "$1"
}

# fio: lay the file out with a sequential write (untimed here), then its
# random read and random write of the cached file.
run_fio_random() {  # size_mb bs_kb
    rm -f fio.dat
    sync
    fio_phase write "$1" "$2" >/dev/null
    r=$(fio_phase randread "$1" "$2")
    w=$(fio_phase randwrite "$1" "$2")
    rm -f fio.dat
    echo "$r $w"
}

for rk in $RANDOM_RECS; do
    p=1
    while [ "$p" -le "$PAIRS" ]; do
        if [ $((p % 2)) -eq 1 ]; then
            t=$(run_tamvel_random $((CACHED_MB * 1024)) "$rk")
            f=$(run_fio_random "$CACHED_MB" "$rk")
        else
            f=$(run_fio_random "$CACHED_MB" "$rk")
            t=$(run_tamvel_random $((CACHED_MB * 1024)) "$rk")
        fi
        [ -n "$t" ] || { echo "tamvel printed no result row" >&2; exit 1; }
        echo "random_${CACHED_MB}M_${rk}K $t $f" >>"$RESULTS"
        p=$((p + 1))
    done
done

# Stream tests against the plain tests of the same run: write, rewrite,
# read, re-read, then fwrite, re-fwrite, fread, re-fread.
for rk in $STREAM_RECS; do
    p=1
    while [ "$p" -le "$PAIRS" ]; do
        kb=$((CACHED_MB * 1024))
        s=$("$TAMVEL" -s "$kb" -r "$rk" -i 0 -i 1 -i 6 -i 7 |
            row_fields "$kb" "3 4 5 6 7 8 9 10")
        [ -n "$s" ] || { echo "tamvel printed no result row" >&2; exit 1; }
        echo "stream_${CACHED_MB}M_${rk}K $s" >>"$STREAMS"
        p=$((p + 1))
    done
done

python3 - "$RESULTS" "$STREAMS" <<'PY'
import statistics, sys

def load(path):
    rows = {}
    for line in open(path):
        f = line.split()
        rows.setdefault(f[0], []).append([float(x) for x in f[1:]])
    return rows

def cell(pairs, a, b):
    ratios = [t[a] / t[b] for t in pairs if t[b] > 0]
    if not ratios:
        return "n/a"
    return "%5.2f (%6.0f/%6.0f)" % (statistics.median(ratios),
                                    statistics.median(t[a] for t in pairs) / 1024,
                                    statistics.median(t[b] for t in pairs) / 1024)

rand = load(sys.argv[1])
if rand:
    print("%-22s%22s%22s" % ("workload (tamvel/fio)", "random read", "random write"))
    for label, pairs in rand.items():
        print("%-22s%22s%22s" % (label, cell(pairs, 0, 2), cell(pairs, 1, 3)))
streams = load(sys.argv[2])
if streams:
    print("%-22s%22s%22s%22s%22s" % ("stream/plain", "fwrite/write", "refwrite/rewrite",
                                     "fread/read", "refread/reread"))
    for label, pairs in streams.items():
        print("%-22s%s" % (label, "".join("%22s" % cell(pairs, 4 + i, i) for i in range(4))))
print("ratio: median over the pairs; in brackets the median rates, MiB/s")
PY
