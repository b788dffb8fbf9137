#!/bin/sh
# The guest's first process (busybox): the machine's root filesystem, read-only over 9p, under
# a tmpfs overlay; the results share at /mnt/zem-out; then the job the launcher left there.
/bin/busybox --install -s /bin

fail()
{
    echo "initramfs: $*"
    echo o > /proc/sysrq-trigger
    sleep 10
    exit 1
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for m in virtio_ring virtio virtio_mmio 9pnet 9pnet_virtio netfs fscache 9p overlay; do
    insmod "/modules/$m.ko" || fail "insmod $m failed"
done

mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /host || fail "no host root"
mount -t tmpfs -o size=2g tmpfs /upper || fail "no tmpfs"
mkdir -p /upper/u /upper/w
mount -t overlay -o lowerdir=/host,upperdir=/upper/u,workdir=/upper/w overlay /newroot || fail "no overlay"
mkdir -p /newroot/mnt/zem-out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 out /newroot/mnt/zem-out || fail "no results share"
[ -f /newroot/mnt/zem-out/job ] || fail "no job in the results share"

mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
mount --move /dev /newroot/dev
exec switch_root /newroot /bin/bash /mnt/zem-out/job
