#!/bin/sh
# The program under scanner-sim on a real X server without a window manager
# (run under xvfb-run and dbus-run-session): each of two scans asked for over
# the session bus shows its "Scanning" panel in front of the settings window,
# the second too, whose panel was shown and hidden before (the root's
# children are listed from the top down).
set -u
program=$1
simulator=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus" XDG_RUNTIME_DIR="$home/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$home/Documents"
unset ONDREL_BUNDLE QT_QPA_PLATFORM WAYLAND_DISPLAY
# The simulated scanner only: no image-capture devices, no TWAIN sources.
export ONDREL_IMAGECAPTURE_FRAMEWORK="$home/no-framework.so" ONDREL_TWAIN_SOURCES="$home/no-sources"

fail() {
    echo "$1"
    echo "stderr:"
    cat "$home/stderr"
    [ -n "${ondrel:-}" ] && kill -KILL "$ondrel" 2>/dev/null
    exit 1
}

. "${0%/*}/x-windows.sh"

"$simulator" --row 3 -- "$program" 2>"$home/stderr" &
pid=$!
# The offer to link the TWAIN bridge a found scanner brings: No.
bridge=$(window '^TWAIN Bridge Installation$') || fail "no offer of the TWAIN bridge"
pressIn "$bridge" Tab
pressIn "$bridge" Return
window '^Ondrel - ' >/dev/null || fail "no settings window was mapped"
ondrel=$(pgrep -P "$pid")

for scan in 1 2; do
    gdbus call --session --timeout 60 --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel \
        --method org.ondrel.Ondrel.Scan >"$home/scan.out" 2>&1 &
    client=$!
    # While the panel is up, it comes in front of the settings window.
    front=no seen=no
    deadline=$(($(date +%s) + 60))
    until [ "$front" = yes ] || xdotool search --onlyvisible --name '^Save As\.\.\.$' >/dev/null 2>&1; do
        [ "$(date +%s)" -ge "$deadline" ] && break
        if xdotool search --onlyvisible --name '^Scanning$' >/dev/null 2>&1; then
            seen=yes
            case "$(xwininfo -root -children | grep -o '"Scanning"\|"Ondrel - [^"]*"' | head -1)" in
            '"Scanning"') front=yes ;;
            esac
        fi
        sleep 0.05
    done
    [ "$seen" = yes ] || fail "scan $scan showed no \"Scanning\" panel"
    [ "$front" = yes ] || fail "the \"Scanning\" panel of scan $scan stayed behind the settings window"
    question=$(window '^Save As\.\.\.$') || fail "scan $scan asked no file name"
    pressIn "$question" Return
    wait "$client" || fail "scan $scan failed: $(cat "$home/scan.out")"
done

kill -TERM "$ondrel"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "ondrel ended with status $status"
exit 0
