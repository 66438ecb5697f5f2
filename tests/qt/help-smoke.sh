#!/bin/sh
# Help on desktops whose viewer for Markdown runs in a terminal, which they
# lack (run under xvfb-run and dbus-run-session): the README of the bundle
# is shown by the viewer for plain text, and on a desktop without one by the
# web browser. The desktops' applications are entries of the test's own
# XDG_DATA_DIRS, with a type database of their own, and the program's path
# holds no terminal. Each viewer is a stand-in that notes the file it was
# given and shows it with xmessage, under a title of its own.
set -u
program=$1
readme=$(dirname "$program")/../Resources/Help/README.md
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_DATA_DIRS="$home/share"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus" XDG_RUNTIME_DIR="$home/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$home/share/applications" "$home/share/mime" "$home/Documents" "$home/bin"
unset ONDREL_BUNDLE QT_QPA_PLATFORM WAYLAND_DISPLAY
# No scanner: no image-capture devices either.
export ONDREL_IMAGECAPTURE_FRAMEWORK="$home/no-framework.so"

printf '50:text/markdown:*.md\n50:text/plain:*.txt\n' >"$home/share/mime/globs2"
printf 'text/markdown text/plain\n' >"$home/share/mime/subclasses"
cat >"$home/show" <<EOF
#!/bin/sh
echo "\$2" >"$home/shown-by-\$1"
exec $(command -v xmessage) -title "ondrel \$1" -file "\$2"
EOF
chmod +x "$home/show"
desktopEntry() {
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n%s\n' "$2" "$3" "$4" >"$home/share/applications/$1.desktop"
}
desktopEntry markdown-console "Markdown console" "$home/show console %f" "Terminal=true
MimeType=text/markdown;"
desktopEntry text-viewer "Text viewer" "$home/show text %f" "MimeType=text/plain;"
desktopEntry browser "Browser" "$home/show browser %u" "MimeType=x-scheme-handler/https;"
printf '[Default Applications]\ntext/markdown=markdown-console.desktop\ntext/plain=text-viewer.desktop\nx-scheme-handler/https=browser.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"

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

# Chooses Help in the settings window's menu bar: the last menu, a step to
# the left of the first, the application menu, opened by a click on its
# title at the window's top left.
chooseHelp() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove $((X + 20)) $((Y + 8)) click 1
    sleep 1
    xdotool key Left Down Return
}

# Starts the program, chooses Help, and waits for the viewer `$1` to show
# the bundle's README; the program then quits on SIGTERM.
helpShownBy() {
    PATH="$home/bin" "$program" 2>"$home/stderr" &
    pid=$!
    settings=$(window '^Ondrel - ') || fail "no settings window was mapped"
    chooseHelp "$settings"
    viewer=$(window "^ondrel $1\$") || fail "Help showed nothing in the $1 viewer"
    cmp -s "$(cat "$home/shown-by-$1")" "$readme" || fail "the $1 viewer was given $(cat "$home/shown-by-$1"), not the README"
    [ ! -e "$home/shown-by-console" ] || fail "the viewer for a terminal ran"
    xdotool windowkill "$viewer"
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "ondrel ended with status $status"
}

helpShownBy text
# A desktop without a viewer for plain text.
rm "$home/share/applications/text-viewer.desktop"
helpShownBy browser
exit 0
