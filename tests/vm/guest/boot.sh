#!/bin/bash
# The guest's init after the initramfs: the kernel's modules, MIDI and USB gadget support, then
# one scenario; its exit code goes to the results share, and the guest powers off.
#
#   boot.sh SCENARIO      (ZEM_KERNEL_ROOT, ZEM_KERNEL_VERSION and the scenario's settings in
#                          the environment; ZEM_GUEST_SCRIPT names another script of this
#                          folder to run instead of scenario.py)
set -uo pipefail

out=/mnt/zem-out
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8

power_off()
{
    sync
    echo o > /proc/sysrq-trigger
    sleep 30
}

# The guest gets a /tmp of its own; a checkout or build folder that lies under the machine's
# /tmp (a clone made there, say) is bound back into it, so the scenario still finds its files.
fresh_tmp()
{
    local keep=() path top
    for path in "$here" $(env | sed -n 's/^ZEM_[A-Z_]*=//p'); do
        case "$path" in
            /tmp/?*) top="${path#/tmp/}"; keep+=("${top%%/*}") ;;
        esac
    done

    mkdir -p /mnt/machine-tmp && mount --bind /tmp /mnt/machine-tmp && mount -t tmpfs tmpfs /tmp || return 1
    for top in "${keep[@]}"; do
        [ -d "/tmp/$top" ] || { mkdir -p "/tmp/$top" && mount --bind "/mnt/machine-tmp/$top" "/tmp/$top"; } || return 1
    done
}

setup()
{
    fresh_tmp && mount -t tmpfs tmpfs /run && mkdir -p /dev/shm /dev/pts \
        && mount -t tmpfs tmpfs /dev/shm && mount -t devpts devpts /dev/pts \
        && mkdir -p /lib/modules && mount --bind "$ZEM_KERNEL_ROOT/lib/modules" /lib/modules \
        && ip link set lo up \
        && modprobe configfs && mount -t configfs configfs /sys/kernel/config \
        && modprobe -a libcomposite dummy_hcd usb_f_midi gadgetfs snd-seq snd-seq-midi snd-usb-audio
}

{
    echo "guest: kernel $(uname -r), up $(cut -d' ' -f1 /proc/uptime) s"
    if setup; then
        python3 "$here/${ZEM_GUEST_SCRIPT:-scenario.py}" "$1" "$out"
        status=$?
    else
        echo "guest: set-up failed"
        status=1
    fi
    echo "$status" > "$out/status"
    echo "guest: scenario ended with $status, up $(cut -d' ' -f1 /proc/uptime) s"
} 2>&1 | tee "$out/scenario.log" > /dev/console

power_off
