#!/usr/bin/env bash
# The network speed check (-+t) against a plain TCP transfer of the same
# size between the same two namespace hosts (iperf3 with the same write
# size), both directions, side by side. Needs root.
#
#   bash bench/speed_check_vs_tcp.sh [BUILD_DIR] [KBYTES] [RUNS]
#
# BUILD_DIR holds the built tamvel (default build), KBYTES the amount moved
# each way (default 1048576, 1 GiB), RUNS the rounds of both (default 3).
# Prints the median rate of each in Kbytes/sec (1024 bytes), as measured by
# the receiver, and the check's share of the plain transfer, once with the
# kernel's own buffer sizing and once with the 65536-byte receive buffer the
# check's listeners ask for. The goal at 64 KiB transfers is 0.9 or more.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/install_deps.sh

build=${1:-build}
kbytes=${2:-1048576}
runs=${3:-3}
tamvel=$(readlink -f "$build/tamvel")
[ -x "$tamvel" ] || { echo "no tamvel in $build: build it first" >&2; exit 1; }

state=$(mktemp -d)
rmdir "$state"
trap 'bash tests/support/netns_hosts.sh down "$state"' EXIT
bash tests/support/netns_hosts.sh up "$state" $$ master node1
on() { local host=$1; shift; bash tests/support/netns_hosts.sh exec "$state" "$host" "$@"; }

work=$(mktemp -d)
trap 'bash tests/support/netns_hosts.sh down "$state"; rm -rf "$work"' EXIT
chmod 755 "$work"
echo "node1 /tmp $tamvel" > "$work/clients"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$work/check_to" ; : > "$work/check_from"
for v in tcp tcpw; do : > "$work/${v}_to"; : > "$work/${v}_from"; done
iperf() {  # NAME DIRECTION [IPERF3 OPTIONS]: one transfer, receiver's rate appended
    local name=$1 dir=$2
    shift 2
    on node1 iperf3 -s -1 -B 10.213.7.3 >/dev/null 2>&1 &
    local server=$!
    sleep 0.5
    local reverse=""
    [ "$dir" = from ] && reverse=-R
    on master iperf3 -c node1 -n "${kbytes}K" -l 64K $reverse "$@" -J > "$work/iperf.json"
    wait "$server" || true
    python3 -c 'import json, sys
print(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"] / 8 / 1024)' \
        "$work/iperf.json" >> "$work/${name}_$dir"
}
for round in $(seq "$runs"); do
    out=$(on master env RSH="ssh -F $state/ssh_config" "$tamvel" -+m "$work/clients" -+t \
        -r 64 -s "$kbytes")
    # Receiver-side rates: what node1 measured receiving, what the master
    # measured receiving.
    echo "$out" | awk '$1 == "node1" && $2 == "received" { print $6 }' >> "$work/check_to"
    echo "$out" | awk '$1 == "master" && $2 == "received" { print $6 }' >> "$work/check_from"
    for dir in to from; do
        iperf tcp "$dir"
        # The check's listeners ask for a 65536-byte receive buffer; this
        # plain transfer asks for the same.
        iperf tcpw "$dir" -w 64K
    done
    echo "round $round (Kbytes/sec, to / from node1): check $(tail -1 "$work/check_to")" \
        "/ $(tail -1 "$work/check_from"), tcp $(tail -1 "$work/tcp_to") / $(tail -1 "$work/tcp_from")," \
        "tcp -w 64K $(tail -1 "$work/tcpw_to") / $(tail -1 "$work/tcpw_from")"
done

m() { median < "$work/$1"; }
ratio() { echo "$(m "$1") / $(m "$2")" | bc -l; }
printf '%-28s %16s %16s\n' "median Kbytes/sec" "master -> node1" "node1 -> master"
printf '%-28s %16.0f %16.0f\n' "speed check -r 64" "$(m check_to)" "$(m check_from)"
printf '%-28s %16.0f %16.0f\n' "iperf3 -l 64K" "$(m tcp_to)" "$(m tcp_from)"
printf '%-28s %16.0f %16.0f\n' "iperf3 -l 64K -w 64K" "$(m tcpw_to)" "$(m tcpw_from)"
printf '%-28s %16.2f %16.2f\n' "check / iperf3" "$(ratio check_to tcp_to)" "$(ratio check_from tcp_from)"
printf '%-28s %16.2f %16.2f\n' "check / iperf3 -w 64K" "$(ratio check_to tcpw_to)" \
    "$(ratio check_from tcpw_from)"
