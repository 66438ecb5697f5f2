#!/bin/sh
# A batch a fault ends before its last sheet, on a real X server without a
# window manager (run under xvfb-run and dbus-run-session): the window's
# alert names the cause, the page where the batch ended and the pages the
# documents keep, as a person reads it (tesseract reads the alert's picture
# on the screen), and Scan answers ScanIncomplete. Two roads:
# - the built-in driver under scanner-sim, a feeder of three sheets whose
#   second sheet's read the scanner cuts short after 3 bytes;
# - the TWAIN test source, whose MSG_ENDXFER after page 2 of 5 fails.
set -u
program=$1
simulator=$2
twainSources=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus" XDG_RUNTIME_DIR="$home/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset ONDREL_BUNDLE QT_QPA_PLATFORM WAYLAND_DISPLAY
export ONDREL_IMAGECAPTURE_FRAMEWORK="$home/no-framework.so"

fail() {
    echo "$1"
    echo "stderr:"
    cat "$home/stderr"
    [ -n "${ondrel:-}" ] && kill -KILL "$ondrel" 2>/dev/null
    exit 1
}

. "${0%/*}/x-windows.sh"

set_() {
    eval busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel "$1" ||
        fail "the scan could not be set up: $1"
}

# Scans over the bus, names the documents as proposed, and waits for the
# alert titled `$1`: its text, read by tesseract, goes to $home/alert.txt,
# the alert is answered with Return, and the Scan's answer goes to
# $home/scan.out.
scanUntilAlert() {
    gdbus call --session --timeout 120 --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel \
        --method org.ondrel.Ondrel.Scan >"$home/scan.out" 2>&1 &
    client=$!
    deadline=$(($(date +%s) + 120))
    alert=
    until [ -n "$alert" ]; do
        [ "$(date +%s)" -ge "$deadline" ] && fail "no alert \"$1\" within 120 s"
        kill -0 "$pid" 2>/dev/null || fail "the program ended during the scan"
        if question=$(xdotool search --onlyvisible --name '^Save As\.\.\.$' 2>/dev/null | head -1) &&
            [ -n "$question" ]; then
            pressIn "$question" Return
        fi
        alert=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
        sleep 0.2
    done
    sleep 0.5  # drawn
    import -window "$alert" "$home/alert.png" 2>/dev/null || fail "the alert could not be pictured"
    # Black on white, enlarged: tesseract then also reads a number alone on its line.
    convert "$home/alert.png" -resize 300% -colorspace gray -threshold 60% "$home/alert-large.png"
    OMP_THREAD_LIMIT=1 tesseract "$home/alert-large.png" stdout 2>/dev/null | tr '\n' ' ' | tr -s ' ' >"$home/alert.txt"
    pressIn "$alert" Return
    # A file-name question may still come for the pages kept.
    deadline=$(($(date +%s) + 60))
    while kill -0 "$client" 2>/dev/null; do
        [ "$(date +%s)" -ge "$deadline" ] && fail "Scan did not answer after the alert"
        if question=$(xdotool search --onlyvisible --name '^Save As\.\.\.$' 2>/dev/null | head -1) &&
            [ -n "$question" ]; then
            pressIn "$question" Return
        fi
        sleep 0.2
    done
    wait "$client"
}

# The alert's text as read holds `$1` (tesseract's reading, spaces joined).
alertSays() {
    grep -qF -- "$1" "$home/alert.txt" || fail "the alert does not say \"$1\": $(cat "$home/alert.txt")"
}

quit() {
    kill -TERM "$ondrel"
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "ondrel ended with status $status"
    ondrel=
}

# The built-in driver: only the simulated scanner.
export ONDREL_TWAIN_SOURCES="$home/no-sources"
"$simulator" --row 5 --adf 3 --fault cut-read@2 -- "$program" 2>"$home/stderr" &
pid=$!
bridge=$(window '^TWAIN Bridge Installation$') || fail "no offer of the TWAIN bridge"
pressIn "$bridge" Tab
pressIn "$bridge" Return
window '^Ondrel - ' >/dev/null || fail "no settings window was mapped"
ondrel=$(pgrep -P "$pid")
for setting in 'Profile v s "Black and White PDF"' 'Source s "ADF Front"' 'Resolution i 75'; do
    set_ "$setting"
done
scanUntilAlert 'Unexpected scanner error'
alertSays "the scanner sent 3 of"
alertSays "Page 2 was lost and the scan ended there."
alertSays "Pages kept in the documents: 1."
grep -q "org.ondrel.Error.ScanIncomplete: part of the scan was lost: page 2 of the scan was lost and the scan ended there: I/O error: command 28 (read): the scanner sent 3 of" "$home/scan.out" ||
    fail "the built-in scan did not answer ScanIncomplete: $(cat "$home/scan.out")"
quit

# The TWAIN test source, five pages, MSG_ENDXFER after the second failing.
# netpbm makes them bilevel: ImageMagick would fill a 128 MB table for each.
mkdir -p "$home/pages"
for n in 1 2 3 4 5; do
    convert -size 300x400 xc:white -fill black -draw "rectangle $((20 * n)),20 200,80" -colorspace gray pgm:- |
        pgmtopbm -threshold >"$home/pages/p$n.pbm" || fail "pages could not be made"
done
export ONDREL_TWAIN_SOURCES="$twainSources" ONDREL_TEST_SOURCE_PAGES="$home/pages"
export ONDREL_TEST_SOURCE_QUIRKS="feeder,endxfer-failure@2"
"$program" 2>"$home/stderr" &
pid=$!
ondrel=$pid
# With a screen the person picks the source.
chooser=$(window '^Select Source$') || fail "no source chooser"
pressIn "$chooser" Return
window '^Ondrel - ' >/dev/null || fail "no settings window was mapped"
set_ 'Profile v s "Black and White PDF"'
scanUntilAlert 'Unexpected scanner error'
alertSays "the transfer of page 2"
alertSays "ENDXFER failed (condition code 11)"
alertSays "The scan ended after page 2."
alertSays "Pages kept in the documents: 2."
grep -q "org.ondrel.Error.ScanIncomplete: part of the scan was lost: the scan ended after page 2: " "$home/scan.out" ||
    fail "the TWAIN scan did not answer ScanIncomplete: $(cat "$home/scan.out")"
quit
exit 0
