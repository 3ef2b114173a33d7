# shellcheck shell=bash
# A throwaway system root for tests/release/trixie: an overlay of cached layers with a writable
# layer of its own on top, and the few kernel file systems a desktop program needs inside it.
# Sourced inside a private mount namespace (unshare -m), where every mount goes away with the
# namespace; unmount_root takes them down in order all the same.

# mount_root ROOT UPPER LOWER... : ROOT shows the LOWER folders (the first one on top) with the
# changes going to UPPER/upper.
mount_root() {
    local root=$1 upper=$2 lowers
    shift 2
    lowers=$(
        IFS=:
        echo "$*"
    )
    mkdir -p "$root" "$upper/upper" "$upper/work"
    mount -t overlay overlay -o "lowerdir=$lowers,upperdir=$upper/upper,workdir=$upper/work" "$root"
    mount_system "$root"
}

# /proc, a read-only /sys, and a /dev of its own that holds only the harmless devices, a private
# /dev/pts and /dev/shm, and the /dev/fd links bash needs for <(...).
mount_system() {
    local root=$1 device
    mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
    mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
    mount -t tmpfs -o mode=755,nosuid,size=64m dev "$root/dev"
    for device in null zero full random urandom tty; do
        touch "$root/dev/$device"
        mount --bind "/dev/$device" "$root/dev/$device"
    done
    mkdir -p "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
}

# Every mount at or under ROOT, innermost first; a busy one is detached.
unmount_root() {
    local root=$1
    mountpoint -q "$root" || return 0
    umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null || true
}

# Runs a command in ROOT as its root user would from a login shell: a clean environment with
# HOME=/root, plus the NAME=VALUE pairs given before "--".
in_root() {
    local root=$1
    shift
    local env=(HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        env+=("$1")
        shift
    done
    [ "${1-}" = -- ] && shift
    chroot "$root" /usr/bin/env -i "${env[@]}" "$@"
}
