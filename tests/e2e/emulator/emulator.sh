# Sourced by the scripts that run the real dfu-util against the emulated DFU device
# (check-emulator.sh here, tests/support/dfu-util-outputs/record.sh).
#
#   use_emulator USAGE COUNT "$@": the script's arguments, COUNT of them, the first the emulator
#       (libzem_dfu_emulator.so), else it stops with USAGE; checks that dfu-util and dfu-suffix
#       are there (DFU_UTIL, DFU_SUFFIX: Debian's unless set).
#   emulated STORE COMMAND...: execs the command with the emulator preloaded, the device's
#       store in STORE; further ZEM_EMU_* settings come from the environment. In a subshell.

use_emulator()
{
    local usage=$1 count=$2
    shift 2

    if [ $# -ne "$count" ] || [ ! -f "${1:-}" ]; then
        echo "usage: $usage" >&2
        exit 2
    fi

    LIB=$(realpath "$1")
    # The loader splits LD_PRELOAD at blanks: the emulator's name there, its folder in LD_LIBRARY_PATH.
    LIB_DIR=$(dirname "$LIB") LIB_NAME=$(basename "$LIB")
    DFU_UTIL=${DFU_UTIL:-/usr/bin/dfu-util}
    DFU_SUFFIX=${DFU_SUFFIX:-/usr/bin/dfu-suffix}

    local tool
    for tool in "$DFU_UTIL" "$DFU_SUFFIX"; do
        command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y dfu-util)" >&2; exit 2; }
    done
}

emulated()
{
    local store=$1
    shift
    ZEM_EMU_DIR=$store LD_LIBRARY_PATH="$LIB_DIR" LD_PRELOAD="$LIB_NAME" exec "$@"
}
