#!/usr/bin/env bash
# A Slurm cluster on the test hosts of netns_hosts.sh: one munged for every
# host (through its socket path), slurmctld on the first host and one slurmd
# on each other host, all with state, spool and logs in the hosts' state
# directory, on ports of the test's own.
#
#   slurm_hosts.sh up STATE_DIR PROCTRACK
#       PROCTRACK: cgroup or pgid. Writes STATE_DIR/slurm/slurm.conf and
#       returns once every node is idle.
#   slurm_hosts.sh down STATE_DIR
#       Ends every daemon by its process id and removes what up made.
#   slurm_hosts.sh exec STATE_DIR HOST COMMAND...
#       Runs a command on a host as its daemons see it: its network, its
#       host name, its /etc/hosts, and the cgroup file system.
#
# Exits with 77 and a line saying why when it cannot run.
set -euo pipefail
SKIP=77

die() { echo "slurm_hosts: $*" >&2; exit 1; }

ns_of() { awk -v h="$2" '$1 == h { print $2 }' "$1/netns"; }

# nsenter keeps this system's /sys (ip netns exec mounts a fresh one, which
# hides the cgroup file system slurmd needs); a mount namespace of its own
# takes the host's /etc/hosts.
on_host() {
    local state=$1 host=$2
    shift 2
    local ns
    ns=$(ns_of "$state" "$host")
    [ -n "$ns" ] || die "no host $host"
    nsenter --net="/run/netns/$ns" unshare --mount --uts sh -c \
        'mount --bind "$1" /etc/hosts && hostname "$2" && shift 2 && exec "$@"' \
        sh "/etc/netns/$ns/hosts" "$host" env SLURM_CONF="$state/slurm/slurm.conf" "$@"
}

cmd_down() {
    local state=$1 f pid
    [ -d "$state/slurm" ] || return 0
    for f in "$state"/slurm/slurmd.*.pid "$state/slurm/slurmctld.pid" "$state/slurm/munged.pid"; do
        [ -f "$f" ] || continue
        pid=$(cat "$f" 2>/dev/null || true)
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    # Each daemon has a few seconds to end; then it is made to.
    local tries=0 alive=1
    while [ $alive -eq 1 ] && [ $tries -lt 50 ]; do
        alive=0
        for f in "$state"/slurm/slurmd.*.pid "$state/slurm/slurmctld.pid" "$state/slurm/munged.pid"; do
            [ -f "$f" ] || continue
            pid=$(cat "$f" 2>/dev/null || true)
            [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && alive=1
        done
        tries=$((tries + 1))
        [ $alive -eq 1 ] && sleep 0.1
    done
    for f in "$state"/slurm/slurmd.*.pid "$state/slurm/slurmctld.pid" "$state/slurm/munged.pid"; do
        [ -f "$f" ] || continue
        pid=$(cat "$f" 2>/dev/null || true)
        [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$state/slurm"
}

cmd_up() {
    local state=$1 proctrack=$2
    [ "$(id -u)" -eq 0 ] || { echo "slurm_hosts: skipped: Slurm's daemons need root"; exit $SKIP; }
    local t
    for t in /usr/sbin/munged /usr/sbin/slurmctld /usr/sbin/slurmd srun salloc scontrol sinfo nsenter; do
        command -v "$t" >/dev/null 2>&1 || { echo "slurm_hosts: skipped: $t is missing"; exit $SKIP; }
    done
    [ -f "$state/netns" ] || die "no test hosts in $state"
    case $proctrack in cgroup|pgid) ;; *) die "proctrack cgroup or pgid" ;; esac
    local s="$state/slurm"
    mkdir -p "$s/ctld" "$s/spool"
    # munged and slurmd read through these as other users.
    chmod 755 "$state" "$s"
    trap 'cmd_down "$state"' EXIT
    trap 'exit 1' INT TERM
    local first nodes="" host ns addr
    first=$(awk 'NR == 1 { print $1 }' "$state/netns")
    # In the first host's namespace, so that removing the hosts ends it too;
    # its socket serves every host by its path.
    head -c 1024 /dev/urandom > "$s/munge.key"
    chmod 600 "$s/munge.key"
    on_host "$state" "$first" /usr/sbin/munged --force --key-file="$s/munge.key" --socket="$s/munge.socket" \
        --pid-file="$s/munged.pid" --log-file="$s/munged.log" --seed-file="$s/munge.seed"
    {
        echo "ClusterName=tvtest"
        # Job numbers of this cluster's own: the cgroups of steps are named
        # by them, and other tests' clusters may run on this machine at once.
        echo "FirstJobId=$(( 1000 + ($$ % 50000) * 1000 ))"
        echo "SlurmctldHost=$first($(awk 'NR == 1 { print $3 }' "$state/netns"))"
        echo "AuthType=auth/munge"
        echo "AuthInfo=socket=$s/munge.socket"
        echo "CredType=cred/munge"
        echo "SlurmUser=root"
        echo "SlurmdUser=root"
        echo "SlurmctldPort=16817"
        echo "SlurmdPort=16818"
        echo "StateSaveLocation=$s/ctld"
        echo "SlurmdSpoolDir=$s/spool/%n"
        echo "SlurmctldPidFile=$s/slurmctld.pid"
        echo "SlurmdPidFile=$s/slurmd.%n.pid"
        echo "SlurmctldLogFile=$s/slurmctld.log"
        echo "SlurmdLogFile=$s/slurmd.%n.log"
        echo "ProctrackType=proctrack/$proctrack"
        echo "TaskPlugin=task/none"
        echo "SchedulerType=sched/builtin"
        echo "SelectType=select/cons_tres"
        echo "SelectTypeParameters=CR_Core"
        echo "ReturnToService=2"
        echo "MpiDefault=none"
        echo "JobAcctGatherType=jobacct_gather/none"
        echo "AccountingStorageType=accounting_storage/none"
        echo "InactiveLimit=0"
        echo "KillWait=5"
        while read -r host ns addr; do
            [ "$host" = "$first" ] && continue
            # A node may declare fewer CPUs than the machine has.
            echo "NodeName=$host NodeAddr=$addr CPUs=1 State=UNKNOWN"
            nodes="${nodes:+$nodes,}$host"
        done < "$state/netns"
        echo "PartitionName=test Nodes=$nodes Default=YES MaxTime=INFINITE State=UP"
    } > "$s/slurm.conf"
    cat > "$s/cgroup.conf" <<EOF
CgroupPlugin=autodetect
CgroupMountpoint=/sys/fs/cgroup
ConstrainCores=no
ConstrainRAMSpace=no
ConstrainDevices=no
EOF
    on_host "$state" "$first" /usr/sbin/slurmctld -f "$s/slurm.conf" -i
    while read -r host ns addr; do
        [ "$host" = "$first" ] && continue
        mkdir -p "$s/spool/$host"
        on_host "$state" "$host" /usr/sbin/slurmd -f "$s/slurm.conf" -N "$host"
    done < "$state/netns"
    local tries=0
    until on_host "$state" "$first" sinfo -h -o '%T %D' 2>/dev/null | grep -qx "idle $(echo "$nodes" | tr ',' '\n' | wc -l)"; do
        tries=$((tries + 1))
        if [ $tries -ge 100 ]; then
            # A machine whose cgroups slurmd cannot use is no fault of the
            # program under test.
            local why
            why=$(grep -hiE '(error|fatal).*cgroup|cgroup.*(error|fatal)' "$s"/slurmd.*.log 2>/dev/null | head -1)
            if [ "$proctrack" = cgroup ] && [ -n "$why" ]; then
                echo "slurm_hosts: skipped: slurmd cannot track processes by cgroup here: $why"
                exit $SKIP
            fi
            die "the nodes did not become idle: $(on_host "$state" "$first" sinfo 2>&1 | tr '\n' ' ')"
        fi
        sleep 0.1
    done
    trap - EXIT INT TERM
}

case ${1:-} in
up) shift; [ $# -eq 2 ] || die "usage: up STATE_DIR PROCTRACK"; cmd_up "$@" ;;
down) shift; [ $# -eq 1 ] || die "usage: down STATE_DIR"; cmd_down "$1" ;;
exec) shift; [ $# -ge 3 ] || die "usage: exec STATE_DIR HOST COMMAND..."; on_host "$@" ;;
*) die "usage: slurm_hosts.sh up|down|exec ..." ;;
esac
