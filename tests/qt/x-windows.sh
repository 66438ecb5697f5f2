# Finding and keying the program's windows on an X server without a window
# manager, for the smoke scripts that source this file. `$pid` is the
# program's process (or the one that started it): a wait ends when it ends.

# The id of the viewable window titled by the pattern, waiting up to 60 s.
window() {
    deadline=$(($(date +%s) + 60))
    until id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ]; do
        [ "$(date +%s)" -ge "$deadline" ] && return 1
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.2
    done
    echo "$id"
}

# Presses the key in the window (there is no window manager to focus it).
pressIn() {
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool key "$2"
}
