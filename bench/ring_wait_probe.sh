#!/bin/sh
# What a device's rate at a queue depth owes to the thread that drives it:
# fio's io_uring engine, tamvel -k D and the least ring loop
# (bench/ring_wait_probe.c: plain, spinning SPIN_NS before each submission,
# and polling for completions up to POLL_US before it sleeps), 4 KiB direct
# random reads of one MB-MiB file at depth D, in turn, PAIRS rounds, each
# run SETTLE seconds after a sync. Prints each one's median ratio to fio and
# the range of its rounds. When the plain loop sits beside tamvel and the
# spinning loop above both, the device rewards a submitter that does more
# per record; when the polling loop runs far ahead, the thread's sleeps and
# wake-ups are what the rate is made of.
#
#   bench/ring_wait_probe.sh [path/to/tamvel] [scratch directory]
#
# Environment: PAIRS (default 8), MB (default 1024), D (default 8), SPIN_NS
# (default 600), POLL_US (default 10), SETTLE (default 1). Run it pinned as
# the depth comparison is (taskset -c 2-7 ...); the scratch directory must
# take direct I/O.
# shellcheck disable=SC2086 # rows of figures split into words
set -eu

TAMVEL=${1:-$(dirname "$0")/../build-release/tamvel}
DIR=${2:-./ring_wait_probe.d}
PAIRS=${PAIRS:-8}
MB=${MB:-1024}
D=${D:-8}
SPIN_NS=${SPIN_NS:-600}
POLL_US=${POLL_US:-10}
SETTLE=${SETTLE:-1}

command -v fio >/dev/null || { echo "fio is needed (bench/install_deps.sh)" >&2; exit 1; }
[ -x "$TAMVEL" ] || { echo "no tamvel at $TAMVEL" >&2; exit 1; }
TAMVEL=$(cd "$(dirname "$TAMVEL")" && pwd)/$(basename "$TAMVEL")
SRC=$(cd "$(dirname "$0")" && pwd)/ring_wait_probe.c

mkdir -p "$DIR"
cd "$DIR"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; rm -f tamvel.tmp' EXIT
gcc -O2 -o "$WORK/probe" "$SRC" -luring
KB=$((MB * 1024))
RECS=$((KB / 4))
"$TAMVEL" -I -k "$D" -s "$KB" -r 4 -i 0 -+n -w --quiet-warnings --no-progress >/dev/null

one() {  # who -> KB/s
    sync
    sleep "$SETTLE"
    case $1 in
    fio)
        fio --name=d --filename=tamvel.tmp --size="$MB"m --bs=4k --rw=randread --ioengine=io_uring \
            --iodepth="$D" --direct=1 --randrepeat=1 --iomem_align=4096 --output-format=json >"$WORK/fio.json"
        python3 -c 'import json, sys; print("%.0f" % (json.load(open(sys.argv[1]))["jobs"][0]["read"]["bw_bytes"] / 1024))' \
            "$WORK/fio.json"
        ;;
    tamvel)
        "$TAMVEL" -I -k "$D" -s "$KB" -r 4 -i 2 -+n -w --quiet-warnings --no-progress |
            awk -v kb="$KB" '$1 == kb && NF > 3 { print $3; exit }'
        ;;
    plain) "$WORK/probe" tamvel.tmp "$RECS" "$D" plain ;;
    spin) "$WORK/probe" tamvel.tmp "$RECS" "$D" spin "$SPIN_NS" ;;
    poll) "$WORK/probe" tamvel.tmp "$RECS" "$D" poll "$POLL_US" ;;
    esac
}

p=1
while [ "$p" -le "$PAIRS" ]; do
    row=""
    for who in fio tamvel plain spin poll; do row="$row $(one $who)"; done
    echo $row >>"$WORK/rows"
    p=$((p + 1))
done
python3 - "$WORK/rows" "$D" "$MB" "$SPIN_NS" "$POLL_US" <<'PY'
import statistics, sys

rows = [[float(x) for x in line.split()] for line in open(sys.argv[1])]
d, mb, spin, poll = sys.argv[2:6]
print("4 KiB direct random reads, depth %s, %s MiB file: median ratio to fio (range of the rounds)" % (d, mb))
names = ["tamvel -k %s" % d, "plain ring loop", "loop, %s ns spin per submission" % spin,
         "loop, %s us poll before sleeping" % poll]
for k, name in enumerate(names, start=1):
    q = [r[k] / r[0] for r in rows if r[0] > 0]
    print("%-36s %.2f (%.2f-%.2f)" % (name, statistics.median(q), min(q), max(q)))
print("fio median %.0f KB/s" % statistics.median(r[0] for r in rows))
PY
