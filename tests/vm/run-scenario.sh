#!/usr/bin/env bash
# Boots a QEMU guest on the machine's own root filesystem (read-only, under a tmpfs overlay),
# runs one scenario in it and returns its result. The guest writes its files to
# VM_DIR/runs/SCENARIO/out (log, screenshots, what the emulated device received), and the
# status texts of its screenshots are read here, beside it; a guest that does
# not boot or does not finish is a failure, and its console log is printed.
#
#   tests/vm/run-scenario.sh VM_DIR SCENARIO NAME=VALUE...
#
# The NAME=VALUE pairs go to the guest's environment (the programs under test, for example).
# ZEM_VM_TIMEOUT (seconds, default 400) bounds the guest's whole life; ZEM_VM_CPUS (default 1)
# sets its virtual CPUs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vm_dir="$1"
scenario="$2"
shift 2

bash "$here/../../tools/install-packages.sh" "$here/packages.txt" > /dev/null
guest="$(bash "$here/prepare-guest.sh" "$vm_dir/guest")"
version="$(basename "$guest")"

# The Windows program's Wine prefix, made here once; the guest writes to it in its overlay only.
if [[ "$scenario" == wine-* ]]; then
    prefix="$vm_dir/wine-prefix"
    if [ ! -f "$prefix/system.reg" ]; then
        echo "vm: making the Wine prefix $prefix"
        rm -rf "$prefix"
        WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
            timeout 300 wineboot -i < /dev/null > "$vm_dir/wineboot.log" 2>&1 \
            && WINEPREFIX="$prefix" timeout 60 wineserver -w \
            || { cat "$vm_dir/wineboot.log"; echo "vm: wineboot failed"; exit 1; }
    fi
    set -- "$@" "WINEPREFIX=$prefix"
fi

run="$vm_dir/runs/$scenario"
rm -rf "$run"
mkdir -p "$run/out/shots"
run="$(cd "$run" && pwd)"

{
    echo "export ZEM_KERNEL_ROOT='$guest/root' ZEM_KERNEL_VERSION='$version'"
    for pair in "$@"; do
        printf 'export %q\n' "$pair"
    done
    printf 'exec /bin/bash %q %q\n' "$here/guest/boot.sh" "$scenario"
} > "$run/out/job"

/usr/bin/python3 "$here/read_status_texts.py" "$run/out/shots" "$run/out/status" &
reader_pid=$!
trap 'kill "$reader_pid" 2> /dev/null || true' EXIT

started=$SECONDS
set +e
timeout --kill-after=10 "${ZEM_VM_TIMEOUT:-400}" \
    qemu-system-x86_64 -M microvm -accel tcg,thread=multi -cpu max,-smap -smp "${ZEM_VM_CPUS:-1}" -m 1536 \
    -nic none -nographic -no-reboot -serial stdio -monitor none \
    -kernel "$guest/vmlinux" -initrd "$guest/initrd.cpio.gz" \
    -append "console=ttyS0 tsc_early_khz=2600000 quiet panic=-1" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-device,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=out,path="$run/out",security_model=none,multidevs=remap \
    -device virtio-9p-device,fsdev=out,mount_tag=out \
    < /dev/null > "$run/console.log" 2>&1
qemu_status=$?
set -e
took=$((SECONDS - started))
kill "$reader_pid" 2> /dev/null || true
wait "$reader_pid" 2> /dev/null || true

[ -f "$run/out/scenario.log" ] && cat "$run/out/scenario.log"

if [ ! -f "$run/out/status" ]; then
    echo "vm: the guest did not finish the scenario '$scenario' (QEMU exit $qemu_status after $took s); its console:"
    sed 's/^/    | /' "$run/console.log"
    exit 1
fi

status="$(cat "$run/out/status")"
echo "vm: scenario '$scenario' exit $status, guest $took s; files in $run/out"
[ "$status" = 0 ]
