#!/usr/bin/env bash
# Makes what the guest boots from, once, in CACHE_DIR: Debian's 6.1 kernel (fetched with
# apt-get download and unpacked, never installed here), its module index, the uncompressed
# vmlinux that QEMU's microvm machine boots, and a busybox initramfs that mounts the machine's
# own root filesystem read-only under a writable overlay. Prints the cache's guest folder.
#
#   tests/vm/prepare-guest.sh CACHE_DIR
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="$1"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"

# The kernel package linux-image-amd64 points at today.
package="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-6\.1/ { print $2; exit }')"
if [ -z "$package" ]; then
    apt-get update -q < /dev/null > /dev/null
    package="$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-6\.1/ { print $2; exit }')"
fi
[ -n "$package" ] || { echo "prepare-guest: no linux-image-6.1 package known to apt" >&2; exit 1; }
version="${package#linux-image-}"
guest="$cache/$version"

if [ -f "$guest/ready" ] && [ "$guest/ready" -nt "$here/initramfs-init.sh" ]; then
    echo "$guest"
    exit 0
fi

echo "prepare-guest: making the guest from $package in $guest" >&2
rm -rf "$guest"
mkdir -p "$guest/download"
(cd "$guest/download" && apt-get download "$package" > /dev/null 2>&1 < /dev/null) \
    || (cd "$guest/download" && apt-get update -q < /dev/null > /dev/null && apt-get download "$package" < /dev/null)
dpkg-deb -x "$guest"/download/*.deb "$guest/root"
rm -rf "$guest/download"
depmod -b "$guest/root" "$version"

# vmlinuz holds an xz stream; microvm boots the kernel inside it.
vmlinuz="$guest/root/boot/vmlinuz-$version"
offset="$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)"
[ -n "$offset" ] || { echo "prepare-guest: no xz stream in $vmlinuz" >&2; exit 1; }
tail -c +"$((offset + 1))" "$vmlinuz" | xz -dcq > "$guest/vmlinux" 2> /dev/null || true
file_magic="$(head -c 4 "$guest/vmlinux" | od -An -tx1 | tr -d ' ')"
[ "$file_magic" = "7f454c46" ] || { echo "prepare-guest: $guest/vmlinux is no ELF file" >&2; exit 1; }

# The initramfs: busybox, the modules for virtio 9p and overlayfs, and the init script.
initramfs="$guest/initramfs"
mkdir -p "$initramfs/bin" "$initramfs/modules" "$initramfs/proc" "$initramfs/sys" "$initramfs/dev" \
         "$initramfs/host" "$initramfs/upper" "$initramfs/newroot"
cp /bin/busybox "$initramfs/bin/busybox"
ln -s busybox "$initramfs/bin/sh"
for m in virtio_ring virtio virtio_mmio 9pnet 9pnet_virtio netfs fscache 9p overlay; do
    path="$(modinfo -b "$guest/root" -k "$version" -n "$m")"
    cp "$path" "$initramfs/modules/$m.ko"
done
cp "$here/initramfs-init.sh" "$initramfs/init"
chmod +x "$initramfs/init"
(cd "$initramfs" && find . | busybox cpio -o -H newc 2> /dev/null) | gzip -1 > "$guest/initrd.cpio.gz"
rm -rf "$initramfs"

touch "$guest/ready"
echo "$guest"
