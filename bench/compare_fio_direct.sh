#!/bin/sh
# tamvel's direct I/O (-I: every test file opened O_DIRECT) beside fio's
# --direct=1 on the same 1 GiB file: one job of the psync engine, 4 KiB and
# 1 MiB blocks, write, rewrite, read and re-read, tamvel and fio alternating
# pair by pair. Prints the median ratio tamvel/fio of each cell and the
# spread of every pair.
#
#   bench/compare_fio_direct.sh [path/to/tamvel] [scratch directory]
#
# Environment: PAIRS (default 5), DIRECT_MB (default 1024), DIRECT_RECS
# (record lengths in KB, default "4 1024"), SETTLE (seconds of pause after
# a sync before each direct run, default 0). The scratch directory must be
# on a file system that does direct I/O (not tmpfs or ramfs on older
# kernels).
set -eu
here=$(dirname "$0")
DIRECT_OPT=-I FIO_DIRECT_SYNC=0 CACHED_RECS="" DIRECT_RECS=${DIRECT_RECS:-"4 1024"} \
    DIRECT_MB=${DIRECT_MB:-1024} exec sh "$here/compare_fio.sh" "$@"
