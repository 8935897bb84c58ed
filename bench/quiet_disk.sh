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
#   bench/quiet_disk.sh down DIR
set -eu

[ "$(id -u)" = 0 ] || { echo "quiet_disk.sh: needs root (losetup, mount)" >&2; exit 1; }
ACTION=${1:-}
DIR=${2:-}
if [ -z "$ACTION" ] || [ -z "$DIR" ]; then
    echo "usage: quiet_disk.sh up|down DIR [size]" >&2
    exit 2
fi

# The backing file is named after the mount point, so that two disks can
# stand side by side and "down" finds its own.
backing_of() {  # dir
    echo "/dev/shm/quiet_disk.$(printf '%s' "$(cd "$1" && pwd)" | cksum | cut -d' ' -f1)"
}

case $ACTION in
up)
    mkdir -p "$DIR"
    if mountpoint -q "$DIR"; then echo "quiet_disk.sh: $DIR is already a mount point" >&2; exit 1; fi
    BACKING=$(backing_of "$DIR")
    truncate -s "${3:-3G}" "$BACKING"
    dev=$(losetup --show -f "$BACKING") || { rm -f "$BACKING"; exit 1; }
    if ! mkfs.ext4 -q "$dev" || ! mount "$dev" "$DIR"; then
        losetup -d "$dev"
        rm -f "$BACKING"
        exit 1
    fi
    echo "$dev on $DIR"
    ;;
down)
    [ -d "$DIR" ] || exit 0
    BACKING=$(backing_of "$DIR")
    dev=$(findmnt -n -o SOURCE --target "$DIR" 2>/dev/null || true)
    if mountpoint -q "$DIR"; then umount "$DIR"; fi
    case $dev in /dev/loop*) losetup -d "$dev" 2>/dev/null || true ;; esac
    rm -f "$BACKING"
    ;;
*)
    echo "usage: quiet_disk.sh up|down DIR [size]" >&2
    exit 2
    ;;
esac
