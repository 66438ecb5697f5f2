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
unset ONDREL_BUNDLE QT_QPA_PLATFORM WAYLAND_DISPLAY

"$program" &
pid=$!
if ! window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Ondrel - '); then
    echo "no settings window was mapped"
    kill -KILL "$pid"
    exit 1
fi
xwininfo -id "$(echo "$window" | head -n 1)" | grep -q 'Map State: IsViewable' || { echo "the window is not viewable"; exit 1; }
kill -TERM "$pid"
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
    echo "ondrel ended with status $status"
    exit 1
fi
