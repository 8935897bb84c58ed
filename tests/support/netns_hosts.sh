#!/usr/bin/env bash
# Test hosts for the cluster and speed-check tests: network namespaces
# joined by a bridge, one per host, each with its own address, host name and
# OpenSSH server. Every address lies in 10.213.7.0/24 and exists only inside
# these namespaces (the bridge lives in a namespace of its own too), so no
# packet of a test reaches any other network.
#
#   netns_hosts.sh up STATE_DIR OWNER_PID HOST...
#       Makes the hosts (the first is where a test runs its master), writes
#       STATE_DIR/ssh_config (the test's key and known hosts), STATE_DIR/hosts
#       and STATE_DIR/netns (one "host namespace address" line per host).
#       When OWNER_PID ends, everything is removed even if nobody calls down.
#   netns_hosts.sh down STATE_DIR
#       Removes every namespace, server, file and process the up made.
#   netns_hosts.sh exec STATE_DIR HOST COMMAND...
#       Runs a command in the host's namespace (and under its host name).
#
# Needs root, ip (iproute2), unshare, sshd and ssh; exits with 77 and a line
# saying why when it cannot run.
set -euo pipefail

SUBNET=10.213.7
SKIP=77

die() { echo "netns_hosts: $*" >&2; exit 1; }

need_tools() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "netns_hosts: skipped: network namespaces need root"
        exit $SKIP
    fi
    local t
    for t in ip unshare ssh ssh-keygen /usr/sbin/sshd; do
        command -v "$t" >/dev/null 2>&1 || { echo "netns_hosts: skipped: $t is missing"; exit $SKIP; }
    done
}

ns_of() {  # HOST -> namespace name, from the state
    awk -v h="$2" '$1 == h { print $2 }' "$1/netns"
}

cmd_down() {
    local state=$1
    [ -d "$state" ] || return 0
    local prefix
    prefix=$(cat "$state/prefix" 2>/dev/null || true)
    # The servers first (each wrote its pid), then the namespaces.
    local f pid
    for f in "$state"/sshd_*.pid; do
        [ -f "$f" ] || continue
        pid=$(cat "$f" 2>/dev/null || true)
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    if [ -f "$state/netns" ]; then
        local host ns addr
        while read -r host ns addr; do
            ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
            ip netns del "$ns" 2>/dev/null || true
            rm -rf "/etc/netns/$ns"
        done < "$state/netns"
    fi
    if [ -n "$prefix" ]; then
        ip netns del "${prefix}sw" 2>/dev/null || true
        rm -rf "/etc/netns/${prefix}sw"
    fi
    rmdir /etc/netns 2>/dev/null || true
    if [ -f "$state/reaper.pid" ]; then
        pid=$(cat "$state/reaper.pid")
        [ "$pid" != "${REAPER_SELF:-}" ] && kill "$pid" 2>/dev/null || true
    fi
    rm -rf "$state"
}

cmd_up() {
    need_tools
    # Root of a user namespace of its own is not enough.
    local probe="tvprobe$$"
    if ! ip netns add "$probe" 2>/dev/null; then
        echo "netns_hosts: skipped: this process cannot make network namespaces"
        exit $SKIP
    fi
    ip netns del "$probe"
    local state=$1 owner=$2
    shift 2
    [ $# -ge 1 ] || die "no host named"
    [ $# -le 200 ] || die "too many hosts"
    mkdir -p "$state"
    chmod 700 "$state"
    # Short, as interface names hold 15 characters, and not taken by another
    # test's hosts: the switch namespace is made before anything is written
    # that a clean-up would remove.
    local prefix="" try cand
    for try in 0 1 2 3 4 5 6 7 8 9; do
        cand="tv$(( ($$ + try * 7919) % 100000 ))x"
        if ip netns add "${cand}sw" 2>/dev/null; then
            prefix=$cand
            break
        fi
    done
    [ -n "$prefix" ] || die "no free namespace name"
    echo "$prefix" > "$state/prefix"
    : > "$state/netns"
    # Any failure from here on (a failed command or die) removes what exists.
    trap 'cmd_down "$state"' EXIT
    trap 'exit 1' INT TERM

    ip -n "${prefix}sw" link set lo up
    ip -n "${prefix}sw" link add br0 type bridge
    ip -n "${prefix}sw" link set br0 up

    ssh-keygen -q -t ed25519 -N '' -f "$state/id_root" -C cluster-test
    cp "$state/id_root.pub" "$state/authorized_keys"
    : > "$state/hosts"
    : > "$state/known_hosts"
    local i=0 host ns addr
    for host in "$@"; do
        case $host in *[!A-Za-z0-9-]*|-*) die "bad host name: $host" ;; esac
        addr="$SUBNET.$((i + 2))"
        echo "$addr $host" >> "$state/hosts"
        echo "$host ${prefix}$i $addr" >> "$state/netns"
        i=$((i + 1))
    done
    echo "127.0.0.1 localhost" >> "$state/hosts"

    while read -r host ns addr; do
        ip netns add "$ns"
        ip -n "$ns" link set lo up
        ip link add "${ns}a" netns "$ns" type veth peer name "${ns}b" netns "${prefix}sw"
        ip -n "$ns" link set "${ns}a" name eth0
        ip -n "$ns" addr add "$addr/24" dev eth0
        ip -n "$ns" link set eth0 up
        ip -n "${prefix}sw" link set "${ns}b" master br0
        ip -n "${prefix}sw" link set "${ns}b" up
        # ip netns exec mounts these over /etc: the test's own names, and no
        # name server to ask.
        mkdir -p "/etc/netns/$ns"
        cp "$state/hosts" "/etc/netns/$ns/hosts"
        : > "/etc/netns/$ns/resolv.conf"
        printf 'hosts: files\n' > "/etc/netns/$ns/nsswitch.conf"

        ssh-keygen -q -t ed25519 -N '' -f "$state/host_key_$host" -C "$host"
        echo "$host,$addr $(cut -d' ' -f1,2 "$state/host_key_$host.pub")" >> "$state/known_hosts"
        cat > "$state/sshd_$host.conf" <<EOF
ListenAddress $addr:22
HostKey $state/host_key_$host
PidFile $state/sshd_$host.pid
AuthorizedKeysFile $state/authorized_keys
UsePAM no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
PrintMotd no
PrintLastLog no
UseDNS no
X11Forwarding no
AllowTcpForwarding no
MaxStartups 100:30:200
EOF
    done < "$state/netns"

    cat > "$state/ssh_config" <<EOF
Host *
    User root
    IdentityFile $state/id_root
    IdentitiesOnly yes
    UserKnownHostsFile $state/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 5
    LogLevel ERROR
EOF

    mkdir -p /run/sshd
    while read -r host ns addr; do
        ip netns exec "$ns" unshare --uts sh -c 'hostname "$1" && exec /usr/sbin/sshd -f "$2"' \
            sh "$host" "$state/sshd_$host.conf"
    done < "$state/netns"

    # Watch the owner, so that a test that dies leaves nothing behind.
    if [ "$owner" -gt 0 ]; then
        setsid "$0" reap "$state" "$owner" >/dev/null 2>&1 </dev/null &
        echo $! > "$state/reaper.pid"
    fi

    # Ready when the first host reaches every server.
    local first_ns
    first_ns=$(awk 'NR == 1 { print $2 }' "$state/netns")
    while read -r host ns addr; do
        local tries=0
        until ip netns exec "$first_ns" ssh -F "$state/ssh_config" -n "$host" true 2>/dev/null; do
            tries=$((tries + 1))
            [ $tries -lt 50 ] || die "the server of $host does not answer"
            sleep 0.1
        done
    done < "$state/netns"
    trap - EXIT INT TERM
}

cmd_reap() {
    local state=$1 owner=$2
    trap '' INT HUP
    while kill -0 "$owner" 2>/dev/null && [ -d "$state" ]; do sleep 1; done
    REAPER_SELF=$$ cmd_down "$state"
}

cmd_exec() {
    local state=$1 host=$2
    shift 2
    local ns
    ns=$(ns_of "$state" "$host")
    [ -n "$ns" ] || die "no host $host"
    exec ip netns exec "$ns" unshare --uts sh -c 'hostname "$1"; shift; exec "$@"' sh "$host" "$@"
}

case ${1:-} in
up) shift; [ $# -ge 3 ] || die "usage: up STATE_DIR OWNER_PID HOST..."; cmd_up "$@" ;;
down) shift; [ $# -eq 1 ] || die "usage: down STATE_DIR"; cmd_down "$1" ;;
reap) shift; [ $# -eq 2 ] || die "usage: reap STATE_DIR OWNER_PID"; cmd_reap "$@" ;;
exec) shift; [ $# -ge 3 ] || die "usage: exec STATE_DIR HOST COMMAND..."; need_tools; cmd_exec "$@" ;;
*) die "usage: netns_hosts.sh up|down|exec ..." ;;
esac
