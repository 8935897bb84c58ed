#!/bin/sh
# Queue depth: tamvel's asynchronous mode (-k D, one io_uring per stream)
# beside fio's io_uring engine at --iodepth=D, with direct I/O, both tools
# on the same file: 4 KiB random read and random write of a RANDOM_MB file,
# and 1 MiB sequential write (over the file laid out just before: tamvel's
# rewrite pass) and read of a SEQ_MB file, at depths 1, 8 and 32. A first
# write of a new file is left out: fio sizes a new file with ftruncate
# before it writes, tamvel appends, and the file system's cost for the two
# differs. Which tool goes first alternates pair by pair; each run starts
# SETTLE seconds after a sync. Prints the median ratio tamvel/fio of each
# cell and the range of its pairs, then tamvel's -k 1 beside its own
# blocking path (no -k).
#
#   bench/compare_fio_depth.sh [path/to/tamvel] [scratch directory]
#
# Environment: PAIRS (default 5), RANDOM_MB (default 256), SEQ_MB (default
# 1024: fio counts whole milliseconds), DEPTHS (default "1 8 32"), SETTLE
# (default 3), KEEP (a file that keeps every pair's rates, one line each,
# so that the pairs of several runs can be pooled), FIO_BUFFERS (default
# --zero_buffers: fio writes zeros and leaves its buffers as they are, as
# tamvel's records are zeros but for one pattern word per 4 KiB page and
# never change; empty gives fio its random bytes). The scratch directory
# must be on a file system that does direct I/O (not tmpfs on older
# kernels).
# shellcheck disable=SC2046,SC2086 # rows of figures and option lists split into words
set -eu

TAMVEL=${1:-$(dirname "$0")/../build-release/tamvel}
DIR=${2:-./compare_fio_depth.d}
PAIRS=${PAIRS:-5}
RANDOM_MB=${RANDOM_MB:-256}
SEQ_MB=${SEQ_MB:-1024}
DEPTHS=${DEPTHS:-"1 8 32"}
SETTLE=${SETTLE:-3}
FIO_BUFFERS=${FIO_BUFFERS---zero_buffers}

if ! command -v fio >/dev/null 2>&1; then
    apt-get install -y fio >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y fio >/dev/null; }
fi
command -v python3 >/dev/null || { echo "python3 is needed to read fio's output" >&2; exit 1; }
[ -x "$TAMVEL" ] || { echo "no tamvel at $TAMVEL" >&2; exit 1; }
TAMVEL=$(cd "$(dirname "$TAMVEL")" && pwd)/$(basename "$TAMVEL")

mkdir -p "$DIR"
# KEEP names a file from where the script was started.
case ${KEEP:-} in '' | /*) ;; *) KEEP=$(pwd)/$KEEP ;; esac
cd "$DIR"
RESULTS=$(mktemp)
trap 'rm -f "$RESULTS" tamvel.tmp fio.json' EXIT
RKB=$((RANDOM_MB * 1024))
SKB=$((SEQ_MB * 1024))

settle() {
    sync
    sleep "$SETTLE"
}

# The words of the result row whose first is the file size: the size, the
# record length and the selected tests' figures in order (KB/s).
row() {  # kb
    awk -v kb="$1" '$1 == kb && $2 ~ /^[0-9]+$/ && NF > 3 { $1 = $2 = ""; print; exit }'
}

fio_kbps() {  # rw bs depth size_mb
    fio --name=d --filename=tamvel.tmp --size="$4"m --bs="$2" --rw="$1" --ioengine=io_uring \
        --iodepth="$3" --direct=1 --fallocate=none --end_fsync=0 --norandommap=0 --randrepeat=1 \
        --iomem_align=4096 --scramble_buffers=0 $FIO_BUFFERS --output-format=json >fio.json
    python3 -c '
import json, sys
job = json.load(open("fio.json"))["jobs"][0]
side = job["write"] if "write" in sys.argv[1] else job["read"]
print("%.0f" % (side["bw_bytes"] / 1024.0))' "$1"
}

# Both tools work on one file, tamvel.tmp, which tamvel's write test lays
# out (and keeps, -w) before each cell. "sync" runs tamvel without -k.
tamvel_opts() {  # depth|sync
    if [ "$1" = sync ]; then echo "-I"; else echo "-I -k $1"; fi
}

# tamvel checks what it reads against the pattern it wrote, so fio's
# writes come after every tamvel run on the file.

# 4 KiB random read and write: tamvel's -i 2 run and fio's randread on the
# same laid-out file, in the order given; then fio's randwrite.
cell_random() {  # depth first(tamvel|fio) -> "t_rr t_rw f_rr f_rw"
    o=$(tamvel_opts "$1")
    # shellcheck disable=SC2086
    "$TAMVEL" $o -s "$RKB" -r 4 -i 0 -+n -w --quiet-warnings --no-progress >/dev/null
    t="" rr="" rw=""
    for who in $2 $( [ "$2" = tamvel ] && echo fio || echo tamvel ); do
        settle
        if [ "$who" = tamvel ]; then
            # shellcheck disable=SC2086
            t=$("$TAMVEL" $o -s "$RKB" -r 4 -i 2 -+n -w --quiet-warnings --no-progress | row "$RKB")
        elif [ "$1" != sync ]; then
            rr=$(fio_kbps randread 4k "$1" "$RANDOM_MB")
        fi
    done
    if [ "$1" != sync ]; then
        settle
        rw=$(fio_kbps randwrite 4k "$1" "$RANDOM_MB")
    fi
    rm -f tamvel.tmp
    echo "$t $rr $rw"
}

# 1 MiB: tamvel's write test writes the file and rewrites it (the rewrite is
# the write cell); both read it, in the order given; then fio writes over
# it (its write cell).
cell_seq() {  # depth first -> "t_rewrite t_read f_write f_read"
    o=$(tamvel_opts "$1")
    settle
    # shellcheck disable=SC2086
    w=$("$TAMVEL" $o -s "$SKB" -r 1024 -i 0 -w --quiet-warnings --no-progress | row "$SKB")
    set -- "$1" "$2" $w
    tw=$4 fw="" tr="" fr=""
    for who in $2 $( [ "$2" = tamvel ] && echo fio || echo tamvel ); do
        settle
        if [ "$who" = tamvel ]; then
            # shellcheck disable=SC2086
            tr=$("$TAMVEL" $o -s "$SKB" -r 1024 -i 1 -+n -w --quiet-warnings --no-progress | row "$SKB" |
                awk '{ print $1 }')
        elif [ "$1" != sync ]; then
            fr=$(fio_kbps read 1m "$1" "$SEQ_MB")
        fi
    done
    if [ "$1" != sync ]; then
        settle
        fw=$(fio_kbps write 1m "$1" "$SEQ_MB")
    fi
    rm -f tamvel.tmp
    echo "$tw $tr $fw $fr"
}

for d in $DEPTHS; do
    p=1
    while [ "$p" -le "$PAIRS" ]; do
        first=tamvel
        [ $((p % 2)) -eq 0 ] && first=fio
        set -- $(cell_random "$d" "$first") $(cell_seq "$d" "$first")
        # tamvel: rr rw rewrite read; fio: rr rw write read
        echo "fio $d $1 $2 $5 $6 $3 $4 $7 $8" >>"$RESULTS"
        p=$((p + 1))
    done
done
# Depth 1 of the ring beside one blocking call per record.
p=1
while [ "$p" -le "$PAIRS" ]; do
    set -- $(cell_random 1 tamvel) $(cell_seq 1 tamvel)
    a="$1 $2 $5 $6"
    set -- $(cell_random sync tamvel) $(cell_seq sync tamvel)
    echo "self 1 $a $1 $2 $3 $4" >>"$RESULTS"
    p=$((p + 1))
done

[ -z "${KEEP:-}" ] || cat "$RESULTS" >>"$KEEP"
python3 - "$RESULTS" "$RANDOM_MB" "$SEQ_MB" <<'PY'
import statistics, sys

rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows.setdefault((f[0], int(f[1])), []).append([float(x) for x in f[2:]])
names = ["4K rand read", "4K rand write", "1M rewrite", "1M read"]

def cell(pairs, i):
    ratios = [p[i] / p[i + 4] for p in pairs if p[i + 4] > 0]
    if not ratios:
        return "n/a"
    return "%.2f (%.2f-%.2f)" % (statistics.median(ratios), min(ratios), max(ratios))

print("tamvel -k D / fio io_uring --iodepth=D, direct I/O, %s MiB (4K) and %s MiB (1M) files:"
      % (sys.argv[2], sys.argv[3]))
print("median ratio (range of the pairs); below, the median rates tamvel/fio")
print("%-7s" % "depth" + "".join("%20s" % n for n in names))
for (kind, d), pairs in sorted(rows.items()):
    if kind != "fio":
        continue
    print("%-7d" % d + "".join("%20s" % cell(pairs, i) for i in range(4)))
    med = [statistics.median(p[i] for p in pairs) for i in range(8)]
    print("%-7s" % "  KB/s" + "".join("%20s" % ("%.0f/%.0f" % (med[i], med[i + 4])) for i in range(4)))
if ("self", 1) in rows:
    print("tamvel -k 1 / tamvel without -k (one blocking call per record)")
    print("%-7s" % "1" + "".join("%20s" % cell(rows[("self", 1)], i) for i in range(4)))
PY
