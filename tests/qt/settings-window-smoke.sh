#!/bin/sh
# The program without files on a real X server (run under xvfb-run and
# dbus-run-session): its settings window is mapped, found by its title, and
# SIGTERM ends the program with success.
set -u
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus"
# A runtime folder of its own, as a login session has: the program's local
# sockets are not the ones other suites' programs serve meanwhile.
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset ONDREL_BUNDLE QT_QPA_PLATFORM WAYLAND_DISPLAY

"$program" 2>"$home/stderr" &
pid=$!
# The window may be unmapped for a moment after it first appears (its
# modality is set while hidden), so it is looked for until it stays viewable
# or a minute has passed.
viewable() {
    for window in $(xdotool search --onlyvisible --name '^Ondrel - ' 2>/dev/null); do
        xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
    done
    return 1
}
deadline=$(($(date +%s) + 60))
until viewable; do
    if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "no settings window was mapped; the windows shown, and those named Ondrel:"
        for window in $(xdotool search --onlyvisible --name '.' 2>/dev/null) $(xdotool search --name 'Ondrel' 2>/dev/null); do
            echo "  $(xdotool getwindowname "$window"): $(xwininfo -id "$window" 2>&1 | grep 'Map State')"
        done
        cat "$home/stderr"
        kill -KILL "$pid" 2>/dev/null
        exit 1
    fi
    sleep 0.2
done
kill -TERM "$pid"
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
    echo "ondrel ended with status $status"
    exit 1
fi
