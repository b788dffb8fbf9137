# Sourced: dfu-util's command lines of dfu-util-command-lines.txt beside this file.
#
#   dfu_command_line NAME ARRAY [IMAGE]: sets the array ARRAY to the arguments of the command
#   line NAME (probe, flash), IMAGE in the image's place.

DFU_COMMAND_LINES="$(dirname "${BASH_SOURCE[0]}")/dfu-util-command-lines.txt"

dfu_command_line()
{
    local name=$1 image=${3:-} line word
    local -n into=$2
    line=$(grep -m 1 "^$name " "$DFU_COMMAND_LINES") \
        || { echo "no command line '$name' in $DFU_COMMAND_LINES" >&2; return 1; }
    into=()
    for word in ${line#"$name "}; do
        [ "$word" = IMAGE ] && word=$image
        into+=("$word")
    done
}
