#!/bin/sh
# A disk whose speed no neighbour moves: an ext4 file system on a loop
# device over a file in /dev/shm, mounted at DIR. A virtual machine's disk
# is the host's cache behind virtio, and its rate moves by half from one
# second to the next with what the host is doing; on this disk every
# request still goes through the block layer and completes asynchronously
# (the loop device's worker), but at the speed of memory, so a comparison
# of two tools measures the tools. Needs root.
#
#   bench/quiet_disk.sh up DIR [size, default 3G]
#   bench/quiet_disk.sh down DIR   (only a disk it made)
set -eu

[ "$(id -u)" = 0 ] || { echo "quiet_disk.sh: needs root (losetup, mount)" >&2; exit 1; }
ACTION=${1:-}
DIR=${2:-}
if [ -z "$ACTION" ] || [ -z "$DIR" ]; then
    echo "usage: quiet_disk.sh up|down DIR [size]" >&2
    exit 2
fi

case $ACTION in
up)
    mkdir -p "$DIR"
    if mountpoint -q "$DIR"; then echo "quiet_disk.sh: $DIR is already a mount point" >&2; exit 1; fi
    # A name of its own in the shared /dev/shm (made with O_EXCL), so that
    # nothing planted there is followed or truncated.
    BACKING=$(mktemp /dev/shm/quiet_disk.XXXXXX)
    if ! truncate -s "${3:-3G}" "$BACKING" || ! dev=$(losetup --show -f "$BACKING"); then
        rm -f "$BACKING"
        exit 1
    fi
    if ! mkfs.ext4 -q "$dev" || ! mount "$dev" "$DIR"; then
        losetup -d "$dev"
        rm -f "$BACKING"
        exit 1
    fi
    echo "$dev on $DIR"
    ;;
down)
    # Only a disk this script made: DIR its mount point, a loop device over
    # one of its backing files.
    mountpoint -q "$DIR" 2>/dev/null || exit 0
    dev=$(findmnt -n -o SOURCE --mountpoint "$DIR")
    case $dev in /dev/loop*) ;; *) echo "quiet_disk.sh: $DIR is not a quiet disk" >&2; exit 1 ;; esac
    BACKING=$(losetup -n -O BACK-FILE "$dev")
    case $BACKING in /dev/shm/quiet_disk.*) ;; *) echo "quiet_disk.sh: $DIR is not a quiet disk" >&2; exit 1 ;; esac
    umount "$DIR"
    losetup -d "$dev"
    rm -f "$BACKING"
    ;;
*)
    echo "usage: quiet_disk.sh up|down DIR [size]" >&2
    exit 2
    ;;
esac
