#!/bin/sh
# The program under scanner-sim with three sheets in the feeder, on a real X
# server without a window manager (run under xvfb-run and dbus-run-session):
# while the scan runs, the "Scanning" panel names the page of the sheet the
# scanner feeds within a second of the feeding, and never a page the scanner
# has not fed. The scanner is seen feeding as it writes each sheet it scans
# (--pages-out); the panel is read as a person reads it: tesseract reads the
# page number from the panel's picture on the screen.
set -u
program=$1
simulator=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus" XDG_RUNTIME_DIR="$home/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$home/Documents" "$home/sheets" "$home/shots"
unset ONDREL_BUNDLE QT_QPA_PLATFORM WAYLAND_DISPLAY
# The simulated scanner only: no image-capture devices, no TWAIN sources.
export ONDREL_IMAGECAPTURE_FRAMEWORK="$home/no-framework.so" ONDREL_TWAIN_SOURCES="$home/no-sources"
sheets=3

fail() {
    echo "$1"
    echo "sheets fed (sheet, ms):"
    cat "$home/fed" 2>/dev/null
    echo "panel seen (shot, from ms, to ms, page):"
    cat "$home/read" 2>/dev/null
    echo "stderr:"
    cat "$home/stderr"
    [ -n "${ondrel:-}" ] && kill -KILL "$ondrel" 2>/dev/null
    exit 1
}

now() {
    date +%s%3N
}

. "${0%/*}/x-windows.sh"

# The number of the sheets the scanner has fed so far.
fed() {
    ls "$home/sheets" | grep -c '^sheet-[0-9]*-front\.pnm$'
}

"$simulator" --row 3 --adf "$sheets" --pages-out "$home/sheets" -- "$program" 2>"$home/stderr" &
pid=$!
# The offer to link the TWAIN bridge a found scanner brings: No.
bridge=$(window '^TWAIN Bridge Installation$') || fail "no offer of the TWAIN bridge"
pressIn "$bridge" Tab
pressIn "$bridge" Return
window '^Ondrel - ' >/dev/null || fail "no settings window was mapped"
ondrel=$(pgrep -P "$pid")
# The feeder, in colour at a resolution whose sheets take some seconds
# each, under a profile that recognises no text (the pages' processing is
# not what is tested, and would only load the machine).
for setting in 'Profile v i 2' 'Mode s "Color"' 'Source s "ADF Front"' 'Resolution i 300'; do
    eval busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel "$setting" ||
        fail "the scan could not be set up: $setting"
done

# When each sheet is fed, to 50 ms.
(
    seen=0
    while [ "$seen" -lt "$sheets" ] && kill -0 "$pid" 2>/dev/null; do
        count=$(fed)
        while [ "$seen" -lt "$count" ]; do
            seen=$((seen + 1))
            echo "$seen $(now)" >>"$home/fed"
        done
        sleep 0.05
    done
) &
watcher=$!

gdbus call --session --timeout 170 --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel \
    --method org.ondrel.Ondrel.Scan >"$home/scan.out" 2>&1 &
client=$!

# The panel as it shows on the screen, with the times before and after each
# picture, until the scan has fed every sheet and its panel has gone. The
# document's name is asked for while the scan goes on; its question may cover
# the panel, which is not pictured meanwhile.
shot=0
deadline=$(($(date +%s) + 150))
shown=no
while :; do
    [ "$(date +%s)" -ge "$deadline" ] && fail "the scan did not end within 150 s"
    kill -0 "$pid" 2>/dev/null || fail "the program ended during the scan"
    if question=$(xdotool search --onlyvisible --name '^Save As\.\.\.$' 2>/dev/null | head -1) && [ -n "$question" ]; then
        pressIn "$question" Return
    elif panel=$(xdotool search --onlyvisible --name '^Scanning$' 2>/dev/null | head -1) && [ -n "$panel" ]; then
        shown=yes
        from=$(now)
        import -window "$panel" "$home/shots/$shot.png" 2>/dev/null && echo "$shot $from $(now)" >>"$home/shots/times"
        shot=$((shot + 1))
    elif [ "$shown" = yes ] && [ "$(fed)" -eq "$sheets" ]; then
        break
    fi
    sleep 0.3
done
kill "$watcher" 2>/dev/null
[ "$(fed)" -eq "$sheets" ] || fail "the scanner fed $(fed) of its $sheets sheets"
[ -s "$home/shots/times" ] || fail "the panel was never pictured"

# The page each picture names ("Image data for page N is being transferred."),
# "-" where it names none: the pictures, enlarged, are read by one tesseract
# (its pages of text part at form feeds), on one thread.
while read -r shot from to; do
    convert "$home/shots/$shot.png" -resize 300% -colorspace gray "$home/shots/$shot-large.png"
    echo "$home/shots/$shot-large.png"
done <"$home/shots/times" >"$home/shots/list"
OMP_THREAD_LIMIT=1 tesseract "$home/shots/list" stdout 2>/dev/null |
    awk 'BEGIN { RS = "\f" } {
             page = "-"
             if (match($0, /page [0-9]+ is being transferred/)) { split(substr($0, RSTART, RLENGTH), w, " "); page = w[2] }
             print page
         }' | paste -d ' ' "$home/shots/times" - >"$home/read"
[ "$(wc -l <"$home/read")" -eq "$(wc -l <"$home/shots/times")" ] || fail "tesseract read another number of pictures"

# The sheet fed last by the time `$1` (ms), 0 before the first.
sheetAt() {
    awk -v t="$1" '$2 <= t { last = $1 } END { print last + 0 }' "$home/fed"
}
# When sheet `$1` was fed (ms); far ahead for a sheet never fed.
fedAt() {
    awk -v k="$1" '$1 == k { print $2; found = 1 } END { if (!found) print "9999999999999" }' "$home/fed"
}

judged=0
while read -r shot from to page; do
    [ "$page" = - ] && continue
    # Never a page ahead of the scanner.
    [ "$page" -le "$(sheetAt "$to")" ] || fail "picture $shot names page $page before the scanner fed its sheet"
    # A picture taken whole at least a second after sheet k was fed, before
    # sheet k + 1, names page k.
    sheet=$(sheetAt "$from")
    [ "$sheet" -ge 1 ] || continue
    if [ "$from" -ge $(($(fedAt "$sheet") + 1000)) ] && [ "$to" -lt "$(fedAt $((sheet + 1)))" ]; then
        [ "$page" -eq "$sheet" ] || fail "picture $shot names page $page over a second after the scanner fed sheet $sheet"
        judged=$((judged + 1))
    fi
done <"$home/read"
[ "$judged" -ge 1 ] || fail "no picture of the panel could be judged"

kill -TERM "$ondrel"
kill "$client" 2>/dev/null
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "ondrel ended with status $status"
exit 0
