# Sourced by the Wine scripts: start_private_xvfb starts an Xvfb of its own on a free display
# and sets DISPLAY and xvfb_pid. Stopping it is the caller's job (kill "$xvfb_pid").
#
# Display numbers are taken from 100 up, never :0 or other low ones: programs that find no
# DISPLAY try :0, and they must not land on this server.

start_private_xvfb()    # LOG_FILE
{
    local log="$1" n i
    for n in $(shuf -i 100-899 -n 30); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -noreset -nolisten tcp > "$log" 2>&1 &
        xvfb_pid=$!
        for i in $(seq 50); do
            if ! kill -0 "$xvfb_pid" 2> /dev/null; then
                break           # taken meanwhile: try another number
            fi
            if xdpyinfo -display ":$n" > /dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            sleep 0.1
        done
        kill "$xvfb_pid" 2> /dev/null || true
        wait "$xvfb_pid" 2> /dev/null || true
        xvfb_pid=
    done
    echo "no Xvfb could be started; its last log:" >&2
    cat "$log" >&2
    return 1
}
