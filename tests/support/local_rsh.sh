#!/bin/sh
# A remote shell for tests on one host: takes a host, an optional -n and the
# remote command, and runs the command here through sh, as a remote shell
# runs it on its host. RSH for a test of several clients on this host.
[ $# -ge 2 ] || { echo "usage: local_rsh.sh HOST [-n] COMMAND..." >&2; exit 2; }
shift
if [ "$1" = "-n" ]; then
    shift
    exec </dev/null
fi
exec /bin/sh -c "$*"
