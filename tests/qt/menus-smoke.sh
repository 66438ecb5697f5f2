#!/bin/sh
# The program on a real X server (run under xvfb-run and dbus-run-session),
# driven with xdotool as a person drives it, windows found by their titles:
# - About opens the about panel; Help opens the bundle's documentation in the
#   viewer the desktop has for it (a stand-in here: xmessage under a title
#   of its own);
# - Select Scanner... without a scanner says that no scanner is connected;
# - files handed over by a second start wait for the "Save As..." question
#   of the serving window, which the handing start says on its terminal; the
#   "Importing files" panel is in front of the settings window; the file it
#   could not read is named by the handing start too;
# - SIGTERM while the question is up ends the program with success, the
#   document written under the name proposed.
set -u
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$home/Documents"
unset ONDREL_BUNDLE QT_QPA_PLATFORM WAYLAND_DISPLAY
# No scanner: no image-capture devices either.
export ONDREL_IMAGECAPTURE_FRAMEWORK="$home/no-framework.so"
# The desktop's viewer of the documentation.
cat >"$XDG_DATA_HOME/applications/help-viewer.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Help viewer
Exec=xmessage -title "ondrel help viewer" -file %f
MimeType=text/markdown;
EOF
printf '[Default Applications]\ntext/markdown=help-viewer.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

fail() {
    echo "$1"
    echo "windows:"
    for window in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
        echo "  $(xdotool getwindowname "$window")"
    done
    echo "stderr:"
    cat "$home/stderr"
    kill -KILL "$pid" 2>/dev/null
    exit 1
}

. "${0%/*}/x-windows.sh"

# The id of the viewable window titled by the pattern, waiting up to 60 s:
# of its windows of that title, the one whose map state says so.
window() {
    deadline=$(($(date +%s) + 60))
    while :; do
        for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
            if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
                echo "$id"
                return 0
            fi
        done
        [ "$(date +%s)" -ge "$deadline" ] && return 1
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.2
    done
}

# Waits up to 30 s until no window titled by the pattern is shown.
gone() {
    deadline=$(($(date +%s) + 30))
    while xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
        [ "$(date +%s)" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}

# Opens the settings window's first menu, the application menu, by a click
# on its title at the window's top left.
openAppMenu() {
    eval "$(xdotool getwindowgeometry --shell "$settings")"
    xdotool mousemove $((X + 20)) $((Y + 8)) click 1
    sleep 1
}

"$program" 2>"$home/stderr" &
pid=$!
settings=$(window '^Ondrel - ') || fail "no settings window was mapped"

# About: the first item of the application menu.
openAppMenu
xdotool key Down Return
about=$(window '^About Ondrel$') || fail "About did not open its panel"
pressIn "$about" Return
gone '^About Ondrel$' || fail "Return did not close the about panel"

# Help: the last menu, a step to the left of the first.
openAppMenu
xdotool key Left Down Return
viewer=$(window '^ondrel help viewer$') || fail "Help did not open the documentation"
xdotool windowkill "$viewer"

# Select Scanner...: the fourth item; no scanner is connected.
openAppMenu
xdotool key Down Down Down Down Return
alert=$(window '^Scanner not ready$') || fail "Select Scanner... without a scanner said nothing"
pressIn "$alert" Return
gone '^Scanner not ready$' || fail "Return did not answer the alert"

# Files handed over by a second start: one that can be read, one missing.
convert -size 200x100 xc:white "$home/page.png"
"$program" "$home/page.png" "$home/missing.png" >"$home/handed.out" 2>"$home/handed.err" &
handing=$!
window '^Save As\.\.\.$' >/dev/null || fail "the handed files brought no file-name question"
# The panel of the import is in front of the settings window: the root's
# children are listed from the top down.
stacking=$(xwininfo -root -children | grep -o '"Importing files"\|"Ondrel - [^"]*"' | head -2 | tr '\n' ' ')
case "$stacking" in
'"Importing files" "Ondrel - '*) ;;
*) fail "the import's panel is not in front of the settings window: $stacking" ;;
esac
deadline=$(($(date +%s) + 30))
until grep -q 'window asks "Save As..."' "$home/handed.err"; do
    [ "$(date +%s)" -ge "$deadline" ] && fail "the handing start did not say what the files wait for: $(cat "$home/handed.err")"
    sleep 0.2
done

# SIGTERM with the question up: the document takes the name proposed.
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "ondrel ended with status $status"
wait "$handing"
handedStatus=$?
[ "$handedStatus" -eq 1 ] || fail "the handing start ended with $handedStatus, not 1 (a file was missing): $(cat "$home/handed.err")"
grep -q 'missing.png: no such file; file skipped' "$home/handed.err" ||
    fail "the handing start did not name the missing file: $(cat "$home/handed.err")"
document=$(cat "$home/handed.out")
[ -s "$document" ] || fail "no document was written: \"$document\""
pdfinfo "$document" | grep -q '^Pages: *1$' || fail "$document does not hold the page"
exit 0
