#!/usr/bin/env bash
# The program run over files as a user runs it, under faults that used to
# cost the user work: a page the PDF renderer cannot render, a settings file
# that cannot be read, a name longer than the file system takes, SIGTERM or
# SIGKILL in the middle of a batch, the output folder removed during a run
# or made read-only before a document's move, no tesseract, a full
# temporary folder, a file-size limit, a FIFO among the files, a large file
# that is no image, hostile image files, control characters set over D-Bus
# or in a scanner's name. Each case runs in a fresh HOME and is judged by what is
# left on disk: documents by qpdf --check and their page count, the settings
# file by plistutil and its bytes.
#
# Usage: nothing-lost.sh PROGRAM [CASE...]   (no CASE: every case)
# ONDREL_IMAGECAPTURE_FRAMEWORK names the capture framework the virtual
# scanner of the device-name case needs.
set -uo pipefail

program=${1:?usage: nothing-lost.sh PROGRAM [CASE...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/waits.sh"
# The capture framework goes only to the cases that ask for it: without a
# device, its search costs each run 5.5 s.
framework=${ONDREL_IMAGECAPTURE_FRAMEWORK:-}
unset ONDREL_IMAGECAPTURE_FRAMEWORK
scratch=$(mktemp -d)
trap 'chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
passes=0
settings_name=org.ondrel.Ondrel.plist
# Runs are bounded; some cases take PATH away from the program.
timeout=$(command -v timeout)

fail() {
    echo "  FAIL: $*"
    case_failed=1
}

# A fresh HOME for the case, and the environment the program runs in
# ($home_env): no display, no session bus, no system bus (no sleep watch),
# its own runtime folder, its own bundle. $home_vars holds the home's own
# variables alone.
fresh_home() {
    home=$(mktemp -d "$scratch/home.XXXXXX")
    mkdir -p "$home/.config/ondrel" "$home/run"
    chmod 700 "$home/run"
    settings=$home/.config/ondrel/$settings_name
    documents=$home/Documents
    home_vars=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus")
    home_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u ONDREL_BUNDLE "${home_vars[@]}")
}

# Runs the program on the files given, within `limit` seconds (default 120),
# with HOME set; standard output and error go to $home/stdout and $home/err, and
# $status is its exit status. Extra environment comes in $run_env (an array).
run_env=()
run_program() {
    local limit=${limit:-120}
    "${home_env[@]}" "${run_env[@]}" "$timeout" -s KILL "$limit" "$program" "$@" >"$home/stdout" 2>"$home/err"
    status=$?
}

# Pages: a plain TIFF page with a few marks, and a one-page PDF whose page
# only the system renderer draws.
fixtures=$scratch/fixtures
mkdir -p "$fixtures"
convert -size 400x500 xc:white -fill black -draw 'rectangle 40,60 360,90' -draw 'rectangle 40,200 300,220' \
    -alpha off -type Grayscale -depth 8 "$fixtures/page.tif" || exit 1
cp "$fixtures/page.tif" "$fixtures/other.tif"
# A page of text for the OCR, a blank one, and an A4 page at 300 dpi.
convert -size 800x600 xc:white -font DejaVu-Sans -pointsize 28 -fill black \
    -annotate +40+100 'Nothing is lost when the program' -annotate +40+200 'is killed in the middle of a batch' \
    -alpha off -type Grayscale -depth 8 "$fixtures/text.tif" || exit 1
convert -size 800x600 xc:white -alpha off -type Grayscale -depth 8 "$fixtures/blank.tif" || exit 1
convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 60 -fill black -annotate +200+400 'An A4 page at 300 dpi' \
    -units PixelsPerInch -density 300 -alpha off -type Grayscale -depth 8 "$fixtures/a4.tif" || exit 1
# A well-formed PDF (cross-reference table and all), so that the page script
# opens it and its page is rendered only when a worker needs its pixels.
python3 - "$fixtures/vector.pdf" <<'EOF' || exit 1
import sys
content = b"0 0 0 rg 20 20 100 100 re f\n"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 250] /Contents 4 0 R >>",
           b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream"]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
out += b"trailer << /Root 1 0 R /Size %d >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)
EOF
qpdf --check "$fixtures/vector.pdf" >/dev/null || exit 1

# The document files of a folder (not the temporary ones), one a line.
documents_in() {
    find "$1" -maxdepth 1 -type f ! -name '*.part' 2>/dev/null | sort
}

# qpdf --check passes and pdfinfo counts `pages` pages.
judge_pdf() {
    local file=$1 pages=$2
    qpdf --check "$file" >/dev/null 2>&1 || fail "$file: qpdf --check fails"
    local counted
    counted=$(pdfinfo "$file" 2>/dev/null | sed -n 's/^Pages: *//p')
    [ "$counted" = "$pages" ] || fail "$file: $counted pages, not $pages"
}

no_part_files() {
    local left
    left=$(find "$1" -name '*.part' 2>/dev/null)
    [ -z "$left" ] || fail "temporary files left: $left"
}

# --- the PDF renderer -------------------------------------------------------

# A renderer that fails, is missing or hangs: the PDF's page is skipped with a
# line naming the file, the two TIFF pages beside it are written, the run
# exits 1, and no renderer is left running.
renderer_case() {
    local kind=$1
    fresh_home
    local bin=$home/bin
    mkdir -p "$bin"
    ln -s "$(command -v pdfinfo)" "$bin/pdfinfo"
    case $kind in
    exits)
        printf '#!/bin/sh\nexit 1\n' >"$bin/pdftoppm"
        ;;
    hangs)
        # Records its pid, then sleeps far past the limit.
        printf '#!/bin/sh\necho $$ >>"%s"\nexec sleep 300\n' "$home/renderers" >"$bin/pdftoppm"
        ;;
    missing) ;;
    esac
    [ -e "$bin/pdftoppm" ] && chmod +x "$bin/pdftoppm"
    run_env=(PATH="$bin:/usr/bin:/bin" ONDREL_PDF_RENDER_SECONDS=2)
    [ "$kind" = missing ] && run_env=(PATH="$bin" ONDREL_PDF_RENDER_SECONDS=2)
    local started=$SECONDS
    run_program "$fixtures/page.tif" "$fixtures/vector.pdf" "$fixtures/other.tif"
    run_env=()
    [ "$status" = 1 ] || fail "exit status $status, not 1"
    [ $((SECONDS - started)) -lt 60 ] || fail "the run took $((SECONDS - started)) s"
    grep -q "vector.pdf" "$home/err" || fail "no line names the PDF"
    local docs
    docs=$(documents_in "$documents")
    [ "$(echo "$docs" | grep -c .)" = 1 ] || fail "documents: $docs"
    [ -n "$docs" ] && judge_pdf "$docs" 2
    no_part_files "$home"
    if [ -f "$home/renderers" ]; then
        while read -r pid; do
            kill -0 "$pid" 2>/dev/null && fail "renderer $pid still runs" && kill -KILL "$pid"
        done <"$home/renderers"
    elif [ "$kind" = hangs ]; then
        fail "the stand-in renderer never ran"
    fi
}
case_renderer_exits() { renderer_case exits; }
case_renderer_missing() { renderer_case missing; }
case_renderer_hangs() { renderer_case hangs; }

# --- the settings file ------------------------------------------------------

# The user's settings: three named profiles, the second current.
write_user_settings() {
    cat >"$1" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>currentProfile</key>
	<integer>1</integer>
	<key>profiles</key>
	<array>
		<dict><key>profileName</key><string>Invoices of the user</string><key>format</key><integer>0</integer></dict>
		<dict><key>profileName</key><string>Letters of the user</string><key>format</key><integer>0</integer></dict>
		<dict><key>profileName</key><string>Receipts of the user</string><key>format</key><integer>0</integer></dict>
	</array>
</dict>
</plist>
EOF
}

# A settings file of one profile, named `name`, that asks no file name:
# the property-list entries given (<key>...</key><value>) make the rest.
write_one_profile() {
    local name=$1
    shift
    cat >"$settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>currentProfile</key><integer>0</integer>
<key>profiles</key><array><dict>
<key>profileName</key><string>$name</string>
<key>editfilename</key><integer>0</integer>
$(printf '%s\n' "$@")
</dict></array>
</dict></plist>
EOF
}

# The profile names in a settings file, as plistutil reads it.
profile_names() {
    plistutil -i "$1" -f xml 2>/dev/null | grep -o '<string>[^<]*of the user</string>' | sort | tr '\n' ' '
}

# A settings file that cannot be read is the user's all the same: after a run
# it is byte for byte what it was, and a copy of it stands beside it when its
# bytes could be read.
settings_case() {
    local kind=$1
    fresh_home
    local kept=$home/kept
    case $kind in
    truncated)
        write_user_settings "$home/whole"
        head -c 300 "$home/whole" >"$settings"
        ;;
    over-the-cap)
        # A well-formed file past the reader's cap (a 20 MB note in a profile).
        write_user_settings "$settings"
        python3 - "$settings" <<'EOF' || fail "cannot pad the settings"
import sys
path = sys.argv[1]
text = open(path).read()
note = "<key>note</key><string>" + "x" * (20 << 20) + "</string>"
text = text.replace("<integer>0</integer></dict>", "<integer>0</integer>" + note + "</dict>", 1)
open(path, "w").write(text)
EOF
        ;;
    folder)
        mkdir "$settings"
        write_user_settings "$settings/inside"
        ;;
    unreadable)
        write_user_settings "$settings"
        chmod 000 "$settings"
        ;;
    esac
    if [ -d "$settings" ]; then cp -a "$settings" "$kept"; else cp "$settings" "$kept"; fi
    if [ "$kind" = unreadable ] && [ "$(id -u)" = 0 ]; then
        # Root reads any file: the run goes as nobody.
        chown -R 65534:65534 "$home"
        chmod 755 "$scratch"
        local nobody_page=$home/page.tif
        cp "$fixtures/page.tif" "$nobody_page"
        chown 65534 "$nobody_page"
        "${home_env[@]}" "$timeout" -s KILL 120 setpriv --reuid=65534 --regid=65534 --clear-groups \
            "$program" "$nobody_page" >"$home/stdout" 2>"$home/err"
        status=$?
    else
        run_program "$fixtures/page.tif"
    fi
    [ "$status" = 0 ] || fail "exit status $status, not 0: $(cat "$home/err")"
    if [ -d "$kept" ]; then
        diff -r "$kept" "$settings" >/dev/null || fail "the settings folder changed"
    else
        cmp -s "$kept" "$settings" || fail "the settings file changed"
    fi
    local copies
    copies=$(find "$home/.config/ondrel" -name "$settings_name.bad-*")
    case $kind in
    truncated | over-the-cap)
        [ "$(echo "$copies" | grep -c .)" = 1 ] || fail "copies: $copies"
        [ -n "$copies" ] && { cmp -s "$kept" "$copies" || fail "the copy differs from the file"; }
        ;;
    *) [ -z "$copies" ] || fail "a copy of what cannot be read: $copies" ;;
    esac
    grep -q "$settings_name" "$home/err" || fail "no line names the settings file"
    local docs
    docs=$(documents_in "$home/Documents")
    [ "$(echo "$docs" | grep -c .)" = 1 ] || fail "documents: $docs"
}
case_settings_truncated() { settings_case truncated; }
case_settings_over_the_cap() { settings_case over-the-cap; }
case_settings_folder() { settings_case folder; }
case_settings_unreadable() { settings_case unreadable; }

# Three runs over the same unreadable settings file keep one copy of it.
case_settings_three_runs() {
    fresh_home
    write_user_settings "$home/whole"
    head -c 300 "$home/whole" >"$settings"
    cp "$settings" "$home/kept"
    local run
    for run in 1 2 3; do
        run_program "$fixtures/page.tif"
        [ "$status" = 0 ] || fail "run $run: exit status $status"
    done
    local copies
    copies=$(find "$home/.config/ondrel" -name "$settings_name.bad-*")
    [ "$(echo "$copies" | grep -c .)" = 1 ] || fail "copies: $copies"
    [ -n "$copies" ] && { cmp -s "$home/kept" "$copies" || fail "the copy differs from the file"; }
    cmp -s "$home/kept" "$settings" || fail "the settings file changed"
}

# A settings file that can be read keeps the user's profiles through a run.
case_settings_kept() {
    fresh_home
    write_user_settings "$settings"
    write_user_settings "$home/expected"
    run_program "$fixtures/page.tif"
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    [ "$(profile_names "$settings")" = "$(profile_names "$home/expected")" ] ||
        fail "profiles now: $(profile_names "$settings")"
    judge_pdf "$(documents_in "$documents")" 1
}

# --- names ------------------------------------------------------------------

# A QR code of 300 characters names the document: the name is cut to what
# the file system takes, the document is written.
case_long_qr_name() {
    fresh_home
    local code
    code=$(printf 'Q%.0s' $(seq 300))
    qrencode -s 4 -o "$home/qr.png" "$code" || fail "qrencode"
    convert -size 1200x1400 xc:white "$home/qr.png" -geometry +100+100 -composite -alpha off -type Grayscale \
        -depth 8 "$home/qr-page.tif"
    write_one_profile "Named by code" '<key>format</key><integer>0</integer>' \
        "<key>dirname</key><string>$home/out</string>" \
        '<key>filenametokens</key><array><string>QR Code</string><string>token</string></array>'
    run_program "$home/qr-page.tif"
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    local docs
    docs=$(documents_in "$home/out")
    [ "$(echo "$docs" | grep -c .)" = 1 ] || fail "documents: $docs"
    local name
    name=$(basename "$docs")
    [ "${#name}" -le 250 ] || fail "a name of ${#name} bytes"
    case $name in QQQQQQQQQQ*.pdf) ;; *) fail "named $name" ;; esac
    [ -n "$docs" ] && judge_pdf "$docs" 1
    grep -q "shortened" "$home/err" || fail "no line says the name was shortened"
}

# --- SIGTERM ----------------------------------------------------------------

# SIGTERM during a batch of 200 pages: what stands under a final name is a
# whole document, nothing temporary stays, and a second run finds nothing to
# clear up and leaves nothing either.
case_sigterm_mid_batch() {
    fresh_home
    local files=()
    for _ in $(seq 200); do files+=("$fixtures/page.tif"); done
    "${home_env[@]}" "$program" "${files[@]}" >"$home/stdout" 2>"$home/err" &
    local pid=$!
    # Some way into the batch: the document has grown under its temporary name.
    local waited=0
    while [ "$waited" -lt 1200 ] && ! find "$documents" -name '*.part' -size +20k 2>/dev/null | grep -q .; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -TERM "$pid"
    local ended=0
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || { ended=1; break; }
        sleep 0.1
    done
    [ "$ended" = 1 ] || { fail "still running a minute after SIGTERM"; kill -KILL "$pid"; }
    wait "$pid"
    status=$?
    [ "$status" = 1 ] || fail "exit status $status, not 1"
    local doc
    for doc in $(documents_in "$documents"); do
        [ -s "$doc" ] || fail "$doc is empty"
        qpdf --check "$doc" >/dev/null 2>&1 || fail "$doc: qpdf --check fails"
    done
    no_part_files "$documents"
    run_program "$fixtures/page.tif"
    [ "$status" = 0 ] || fail "the second run: exit status $status: $(cat "$home/err")"
    no_part_files "$documents"
}

# A temporary file a killed run left (old, unlocked, ours by name, never
# completed) goes with the empty file an earlier version reserved its name
# with; anything else stays.
case_stale_part_files() {
    fresh_home
    # Half a document, from a run killed in the middle of a batch.
    local files=()
    for _ in $(seq 200); do files+=("$fixtures/page.tif"); done
    "${home_env[@]}" "$program" "${files[@]}" >"$home/stdout" 2>"$home/err" &
    local pid=$!
    within 120 eval "find '$documents' -name 'Scan-001.pdf.part' -size +20k 2>/dev/null | grep -q ." ||
        fail "the document never grew"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    [ -s "$documents/Scan-001.pdf.part" ] || { fail "the killed run left no temporary file"; return; }
    : >"$documents/Scan-001.pdf"
    echo "a download" >"$documents/film.mkv.part"
    echo "fresh" >"$documents/Scan-007.pdf.part"
    touch -d '2 hours ago' "$documents/Scan-001.pdf" "$documents/Scan-001.pdf.part" "$documents/film.mkv.part"
    run_program "$fixtures/page.tif"
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    [ ! -e "$documents/Scan-001.pdf.part" ] || fail "the stale temporary file stays"
    [ -e "$documents/film.mkv.part" ] || fail "another program's file went"
    [ -e "$documents/Scan-007.pdf.part" ] || fail "a fresh temporary file went"
    # The empty file an earlier version reserved the name with went too;
    # the fresh temporary file holds its number, and none below it is
    # given again.
    [ ! -e "$documents/Scan-001.pdf" ] || fail "the empty reservation stays"
    judge_pdf "$documents/Scan-008.pdf" 1
}

# --- SIGKILL ----------------------------------------------------------------

# The numbers of the documents in $home/out, final or in progress, one a line.
numbers_in_out() {
    find "$home/out" -maxdepth 1 -name 'Scan-*' 2>/dev/null | sed -n 's/.*Scan-\([0-9]*\)\.pdf.*/\1/p' | sort -u
}

# SIGKILL at random points of a batch of 100 pages (text and blank pages
# in turn: 50 searchable documents), then a second run at once: nothing
# stands under a final name but whole documents, the second run takes no
# number the killed run used, and within 10 s of the kill no OCR program or
# tesseract of the killed run runs and no file of recognition is left in
# TMPDIR (the second run clears what the killed one left).
case_sigkill_at_random_points() {
    local round
    for round in 1 2 3; do
        fresh_home
        # A searchable document of every sheet up to a blank one.
        write_one_profile "A document a sheet" '<key>format</key><integer>1</integer>' \
            '<key>ocr</key><integer>1</integer>' '<key>emptyPage</key><integer>3</integer>' \
            "<key>dirname</key><string>$home/out</string>"
        mkdir -p "$home/tmp"
        local files=() second=()
        for _ in $(seq 50); do files+=("$fixtures/text.tif" "$fixtures/blank.tif"); done
        for _ in $(seq 3); do second+=("$fixtures/text.tif" "$fixtures/blank.tif"); done
        "${home_env[@]}" TMPDIR="$home/tmp" "$program" "${files[@]}" >"$home/stdout" 2>"$home/err" &
        local pid=$!
        # Somewhere in the batch: once the first 1 to 20 of its 50 documents
        # are named, at whatever page the workers are.
        local target=$((RANDOM % 20 + 1)) waited=0
        while [ "$(numbers_in_out | grep -c .)" -lt "$target" ] && [ "$waited" -lt 3000 ]; do
            sleep 0.02
            waited=$((waited + 1))
        done
        kill -KILL "$pid" 2>/dev/null || fail "round $round: the batch ended before the kill"
        wait "$pid" 2>/dev/null
        local killed_at=$SECONDS
        local killed_numbers highest
        killed_numbers=$(numbers_in_out)
        highest=$(echo "$killed_numbers" | tail -1)
        local doc
        for doc in $(documents_in "$home/out"); do
            [ -s "$doc" ] || fail "round $round: $doc is empty"
            qpdf --check "$doc" >/dev/null 2>&1 || fail "round $round: $doc is not a whole document"
        done
        "${home_env[@]}" TMPDIR="$home/tmp" "$timeout" -s KILL 120 "$program" "${second[@]}" >"$home/stdout" \
            2>"$home/err"
        status=$?
        [ "$status" = 0 ] || fail "round $round: the second run: exit status $status"
        [ "$(grep -c . "$home/stdout")" = 3 ] || fail "round $round: the second run wrote $(cat "$home/stdout")"
        while read -r doc; do
            local number
            number=$(basename "$doc" .pdf | sed 's/^Scan-//')
            [ "$((10#$number))" -gt "$((10#${highest:-0}))" ] ||
                fail "round $round: $doc takes a number at or below the killed run's $highest"
            judge_pdf "$doc" 1
        done <"$home/stdout"
        # The killed run's OCR children go at once; they get 10 s.
        while [ $((SECONDS - killed_at)) -lt 10 ] && pgrep -f "$home/tmp/" >/dev/null; do
            sleep 0.2
        done
        local left
        left=$(pgrep -af "$home/tmp/")
        [ -z "$left" ] || { fail "round $round: OCR processes left: $left"; kill -KILL $(pgrep -f "$home/tmp/"); }
        left=$(find "$home/tmp" -name 'GLYPHMERE-*' -o -name 'glyphmere-*')
        [ -z "$left" ] || fail "round $round: files of recognition left: $left"
        [ "$case_failed" = 0 ] || return
    done
}

# SIGKILL while the OCR program's tesseract works on a page (a stand-in
# that takes a minute): within 10 s the OCR program and tesseract are gone,
# and the next run clears the files of recognition the killed one left.
case_ocr_children_die_with_the_program() {
    fresh_home
    mkdir -p "$home/tmp" "$home/bin"
    printf '#!/bin/sh\necho $$ >"%s"\nexec sleep 60 >/dev/null 2>&1\n' "$home/tesseract.pid" >"$home/bin/tesseract"
    chmod +x "$home/bin/tesseract"
    "${home_env[@]}" TMPDIR="$home/tmp" PATH="$home/bin:$PATH" "$program" "$fixtures/text.tif" >"$home/stdout" \
        2>"$home/err" &
    local pid=$! waited=0
    while [ ! -s "$home/tesseract.pid" ] && [ "$waited" -lt 3000 ]; do
        sleep 0.02
        waited=$((waited + 1))
    done
    [ -s "$home/tesseract.pid" ] || { fail "tesseract never ran"; kill -KILL "$pid"; return; }
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    local killed_at=$SECONDS tesseract
    tesseract=$(cat "$home/tesseract.pid")
    while [ $((SECONDS - killed_at)) -lt 10 ] && { pgrep -f "$home/tmp/" >/dev/null || kill -0 "$tesseract" 2>/dev/null; }; do
        sleep 0.2
    done
    local left
    left=$(pgrep -af "$home/tmp/")
    [ -z "$left" ] || { fail "OCR processes left: $left"; kill -KILL $(pgrep -f "$home/tmp/"); }
    kill -0 "$tesseract" 2>/dev/null && { fail "tesseract $tesseract left"; kill -KILL "$tesseract"; }
    [ -n "$(find "$home/tmp" -name 'GLYPHMERE-*')" ] || fail "the killed run left no hand-over file to clear"
    "${home_env[@]}" TMPDIR="$home/tmp" "$timeout" -s KILL 120 "$program" "$fixtures/text.tif" >"$home/stdout" \
        2>"$home/err"
    status=$?
    [ "$status" = 0 ] || fail "the second run: exit status $status"
    left=$(find "$home/tmp" -name 'GLYPHMERE-*' -o -name 'glyphmere-*')
    [ -z "$left" ] || fail "files of recognition left: $left"
}

# --- a file-size limit -----------------------------------------------------

# A file-size limit (ulimit -f) fails the document's write as a full disk
# does: a line says so, the document is discarded whole, nothing stands
# under its name, and the program ends normally (SIGXFSZ used to kill it
# without a word, leaving its temporary file).
case_file_size_limit() {
    fresh_home
    convert -size 600x800 xc: +noise Random -depth 8 "$home/noise.tif" || fail "convert"
    write_one_profile "Lossless" '<key>format</key><integer>0</integer>' \
        '<key>ocr</key><integer>0</integer>'
    # 1000 KB: the settings file fits, the three pages' 4 MB do not.
    "${home_env[@]}" bash -c 'ulimit -f 1000 && exec "$@"' sh "$timeout" -s KILL 120 "$program" \
        "$home/noise.tif" "$home/noise.tif" "$home/noise.tif" >"$home/stdout" 2>"$home/err"
    status=$?
    [ "$status" = 3 ] || fail "exit status $status, not 3 (nothing written)"
    grep -q "Scan-001.pdf.part: write failed: File too large; document discarded" "$home/err" ||
        fail "no line says the document could not be written"
    [ -z "$(find "$documents" -type f 2>/dev/null)" ] || fail "files left: $(find "$documents" -type f)"
}

# --- the output folder ------------------------------------------------------

# The output folder removed while one page after the other is written (JPEG:
# a document per page): every document is written, no name twice.
case_output_folder_removed() {
    fresh_home
    write_one_profile "One file a page" '<key>format</key><integer>2</integer>' \
        "<key>dirname</key><string>$home/out</string>"
    convert -size 1700x2200 xc:white -fill black -draw 'rectangle 100,100 1600,300' -alpha off -type Grayscale \
        -depth 8 "$home/big.tif"
    local files=()
    for _ in $(seq 60); do files+=("$home/big.tif"); done
    "${home_env[@]}" "$timeout" -s KILL 300 "$program" "${files[@]}" >"$home/stdout" 2>"$home/err" &
    local pid=$!
    local waited=0
    while [ "$waited" -lt 1200 ] && [ ! -e "$home/out/Scan-005.jpg" ]; do
        sleep 0.05
        waited=$((waited + 1))
    done
    # Gone at once, as a user's rm -r leaves it (a rename cannot fail on the
    # files being written into it).
    mv "$home/out" "$home/gone" && rm -rf "$home/gone"
    wait "$pid"
    # Every document was finished and reported, none under a name given
    # before; those the removal took are missed at the end (and the run says
    # so), every other one is a JPEG in the folder made again.
    local printed
    printed=$(grep -c . "$home/stdout")
    [ "$printed" = 60 ] || fail "$printed documents reported, not 60"
    [ "$(sort "$home/stdout" | uniq -d)" = "" ] || fail "names given twice: $(sort "$home/stdout" | uniq -d)"
    local doc count=0
    while read -r doc; do
        if [ -e "$doc" ]; then
            djpeg "$doc" >/dev/null 2>&1 || fail "$doc is no JPEG"
            count=$((count + 1))
        else
            grep -qF "$doc was written and is gone since" "$home/err" || fail "$doc is gone unsaid"
        fi
    done <"$home/stdout"
    [ "$count" -gt 0 ] || fail "nothing written after the folder was removed"
    [ "$(documents_in "$home/out" | grep -c .)" = "$count" ] || fail "documents that were not reported"
    no_part_files "$home/out"
}

# --- tesseract --------------------------------------------------------------

# Without tesseract the run says once that recognition is unavailable, writes
# the documents without text, exits 1 and leaves nothing in HOME.
case_no_tesseract() {
    fresh_home
    local bin=$home/bin
    mkdir -p "$bin"
    local tool
    for tool in pdfinfo pdftoppm; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
    # The factory's first profile is a searchable PDF.
    run_env=(PATH="$bin")
    run_program "$fixtures/page.tif" "$fixtures/other.tif"
    run_env=()
    [ "$status" = 1 ] || fail "exit status $status, not 1"
    [ "$(grep -c 'recognition is unavailable' "$home/err")" = 1 ] ||
        fail "lines about recognition: $(grep -ci 'recogni\|glyphmere\|tesseract' "$home/err")"
    # Every page was written: that one line is all there is to say.
    [ "$(grep -c . "$home/err")" = 1 ] || fail "more than one line: $(cat "$home/err")"
    grep -q '^Glyphmere' "$home/err" && fail "the OCR program's own lines: $(grep '^Glyphmere' "$home/err")"
    local docs
    docs=$(documents_in "$documents")
    [ -n "$docs" ] && judge_pdf "$docs" 2
    local stray
    stray=$(find "$home" -name 'ocr-error*')
    [ -z "$stray" ] || fail "diagnosis copies: $stray"
}

# --- folders without room -------------------------------------------------

# Runs the program on the files given with `folder` a file system of its own
# (`options` as mount takes them: "size=1m" or "size=1m,ro"), in a private
# mount namespace; `run_env` is added to the environment.
run_with_small_folder() {
    local folder=$1 options=$2
    shift 2
    mkdir -p "$folder"
    "${home_env[@]}" "${run_env[@]}" unshare -rm sh -c 'mount -t tmpfs -o "$1" tmpfs "$2" && shift 2 && exec "$@"' \
        sh "$options" "$folder" "$timeout" -s KILL 120 "$program" "$@" >"$home/stdout" 2>"$home/err"
    status=$?
}

# A full TMPDIR of 1 MB takes no page for the OCR program (an A4 page at 300
# dpi is 1.1 MB in black and white): the run says once that the document is
# not searchable, writes it without text and exits 1.
case_full_temporary_folder() {
    fresh_home
    run_env=(TMPDIR="$home/tmp")
    run_with_small_folder "$home/tmp" size=1m "$fixtures/a4.tif" "$fixtures/a4.tif"
    run_env=()
    [ "$status" = 1 ] || fail "exit status $status, not 1"
    [ "$(grep -c . "$home/err")" = 1 ] || fail "not one line: $(cat "$home/err")"
    grep -q "text recognition is unavailable (.*No space left on device).*not searchable" "$home/err" ||
        fail "no line says the document is not searchable"
    local docs
    docs=$(documents_in "$documents")
    [ "$(echo "$docs" | grep -c .)" = 1 ] || fail "documents: $docs"
    [ -n "$docs" ] && judge_pdf "$docs" 2
    [ -z "$(find "$home" -name 'ocr-error*')" ] || fail "diagnosis copies in the home"
}

# An output folder on a read-only file system: the document cannot be made,
# one line says so, and no line speaks of removing what was never made.
case_read_only_output_folder() {
    fresh_home
    run_with_small_folder "$documents" size=1m,ro "$fixtures/page.tif"
    [ "$status" = 3 ] || fail "exit status $status, not 3 (nothing written)"
    grep -q "Scan-001.pdf.part: cannot open: Read-only file system; document discarded" "$home/err" ||
        fail "no line says the document cannot be made"
    grep -q "cannot remove" "$home/err" && fail "a line speaks of removing: $(grep 'cannot remove' "$home/err")"
}

# --- a document that cannot be moved ---------------------------------------

# The output folder made read-only while a document of 200 pages is written
# into its temporary file: the document is completed there, and its move to
# the final name fails with a line that says where the complete document
# is. A later run into the folder (writable again, an hour later) leaves
# that file whole and writes its own document beside it. As root the
# program runs as nobody, for whom the folder's permissions count.
case_document_that_cannot_be_moved() {
    fresh_home
    write_one_profile "Into out" '<key>format</key><integer>0</integer>' '<key>ocr</key><integer>0</integer>' \
        "<key>dirname</key><string>$home/out</string>"
    mkdir -p "$home/out"
    local as_user=()
    if [ "$(id -u)" = 0 ]; then
        chown -R 65534:65534 "$home"
        chmod 755 "$scratch"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    local files=()
    for _ in $(seq 200); do files+=("$fixtures/page.tif"); done
    "${home_env[@]}" "$timeout" -s KILL 300 "${as_user[@]}" "$program" "${files[@]}" >"$home/stdout" 2>"$home/err" &
    local pid=$!
    within 120 eval "find '$home/out' -name 'Scan-001.pdf.part' -size +20k 2>/dev/null | grep -q ." ||
        fail "the document never grew"
    chmod 555 "$home/out"
    wait "$pid"
    status=$?
    chmod 755 "$home/out"
    local part=$home/out/Scan-001.pdf.part
    [ -e "$home/out/Scan-001.pdf" ] && { fail "the batch ended before the folder was made read-only"; return; }
    [ "$status" = 3 ] || fail "exit status $status, not 3 (no document under its name)"
    grep -qF "$part: cannot move to $home/out/Scan-001.pdf: Permission denied; the complete document is kept as $part" \
        "$home/err" || fail "no line says where the document is: $(cat "$home/err")"
    judge_pdf "$part" 200

    touch -d '1 hour ago' "$part"
    "${home_env[@]}" "$timeout" -s KILL 120 "${as_user[@]}" "$program" "$fixtures/page.tif" >"$home/stdout" \
        2>"$home/err"
    status=$?
    [ "$status" = 0 ] || fail "the second run: exit status $status: $(cat "$home/err")"
    grep -q 'removed' "$home/err" && fail "the second run: $(cat "$home/err")"
    [ -e "$part" ] || { fail "the second run removed the complete document"; return; }
    judge_pdf "$part" 200
    judge_pdf "$home/out/Scan-002.pdf" 1
}

# --- files that are no images ---------------------------------------------

# A FIFO, a folder, an empty file and a missing file among the files: each
# gets its own line, the others are written, the run ends within seconds.
case_special_files() {
    fresh_home
    mkfifo "$home/pipe"
    mkdir "$home/folder"
    : >"$home/empty.tif"
    local started=$SECONDS
    limit=60 run_program "$fixtures/page.tif" "$home/pipe" "$home/folder" "$home/empty.tif" "$home/missing.tif" \
        "$fixtures/other.tif"
    [ "$status" = 1 ] || fail "exit status $status, not 1"
    [ $((SECONDS - started)) -lt 30 ] || fail "the run took $((SECONDS - started)) s"
    grep -q "pipe: is a FIFO" "$home/err" || fail "no line for the FIFO"
    grep -q "folder: is a folder" "$home/err" || fail "no line for the folder"
    grep -q "empty.tif: the file is empty" "$home/err" || fail "no line for the empty file"
    grep -q "missing.tif: no such file" "$home/err" || fail "no line for the missing file"
    local docs
    docs=$(documents_in "$documents")
    [ -n "$docs" ] && judge_pdf "$docs" 2
    [ -z "$(find "$home/run" -type s)" ] || fail "a run over files registered a socket"
}

# --- a large file that is no image --------------------------------------------

# A 1 GiB file that is no image (nothing in it, named as a TIFF) between two
# pages of a batch: it is refused without being read, so the run takes
# under 64 MB more memory than the batch without it, and a SIGTERM while the
# import is at that file ends the program within the shutdown grace (it
# never says that the grace ran out and it stops what the pages wait for)
# with the first page's document written whole.
case_large_file_that_is_no_image() {
    fresh_home
    truncate -s 1G "$home/big.tif" || { fail "no sparse file"; return; }
    local status processor kilobytes
    run_measured "$fixtures/page.tif" "$fixtures/other.tif"
    [ "$status" = 0 ] || { fail "without the file: exit status $status"; return; }
    local without=$kilobytes
    rm -rf "$documents"
    run_measured "$fixtures/page.tif" "$home/big.tif" "$fixtures/other.tif"
    [ "$status" = 1 ] || fail "exit status $status, not 1 (a file skipped)"
    [ $((kilobytes - without)) -lt $((64 * 1024)) ] ||
        fail "$kilobytes KB with the file, $without KB without it"
    grep -q "big.tif: no image in it can be read; file skipped" "$home/err" || fail "no line names the file"
    judge_pdf "$(documents_in "$documents")" 2

    rm -rf "$documents"
    "${home_env[@]}" "$program" "$fixtures/page.tif" "$home/big.tif" "$fixtures/other.tif" >"$home/stdout" \
        2>"$home/err" &
    local pid=$!
    # The import at the large file: the program holds it open (or is done).
    within 120 eval "! kill -0 $pid 2>/dev/null || ls -l /proc/$pid/fd 2>/dev/null | grep -q big.tif"
    kill -TERM "$pid" 2>/dev/null
    within 60 eval "! kill -0 $pid 2>/dev/null" || { fail "still running a minute after SIGTERM"; kill -KILL "$pid"; }
    wait "$pid"
    grep -q 'stopping the programs' "$home/err" && fail "SIGTERM: $(grep quitting "$home/err")"
    local docs
    docs=$(documents_in "$documents")
    [ "$(echo "$docs" | grep -c .)" = 1 ] || { fail "documents: $docs"; return; }
    qpdf --check "$docs" >/dev/null 2>&1 || fail "$docs: qpdf --check fails"
    pdfinfo "$docs" 2>/dev/null | grep -q '^Pages: *[12]$' || fail "$docs: $(pdfinfo "$docs" 2>&1 | grep Pages)"
    no_part_files "$documents"
}

# --- hostile image files ------------------------------------------------------

# Runs the program over the files given, as a run over files of the command
# line does, with /usr/bin/time: $status is its exit status, $processor the
# processor time it took (user + system, in seconds), $kilobytes its peak
# resident memory.
run_measured() {
    "${home_env[@]}" /usr/bin/time -f '%U %S %M' -o "$home/time" "$timeout" -s KILL 60 "$program" "$@" \
        >"$home/stdout" 2>"$home/err"
    status=$?
    local user system
    read -r user system kilobytes < <(tail -1 "$home/time")
    processor=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
}

# Every hostile file of tests/app/hostile-files.py, and the noisy Micro QR
# page kept for the barcode tests, through the program, one a run: each is
# refused (with a line naming it) or written within 512 MB, in no more than
# twice the processor time of an ordinary A4 page at 300 dpi (measured first,
# on the same machine under the same load: a file the decoders mishandle
# costs minutes), and the program ends normally.
case_hostile_files() {
    fresh_home
    python3 "$here/hostile-files.py" "$home/hostile" --wide-page || { fail "hostile-files.py"; return; }
    cp "$here/../barcode/data/microqr-m2-noise-300dpi.png" "$home/hostile/"
    local status processor kilobytes
    rm -rf "$documents"
    run_measured "$fixtures/a4.tif"
    [ "$status" = 0 ] || { fail "the A4 page: exit status $status"; return; }
    local bound
    bound=$(awk -v p="$processor" 'BEGIN { print 2 * p }')
    local file
    for file in "$home/hostile"/*; do
        local name
        name=$(basename "$file")
        rm -rf "$documents"
        run_measured "$file"
        case $status in 0 | 1 | 3) ;; *) fail "$name: exit status $status" ;; esac
        awk -v p="$processor" -v b="$bound" 'BEGIN { exit !(p <= b) }' ||
            fail "$name: $processor s of processor time, over the A4 page's twice ($bound s)"
        [ "$kilobytes" -le $((512 * 1024)) ] || fail "$name: $kilobytes KB"
        grep -qF "$name" "$home/err" || [ "$status" = 0 ] || fail "$name: no line names it"
        local doc
        for doc in $(documents_in "$documents"); do
            qpdf --check "$doc" >/dev/null 2>&1 || fail "$name: $doc is not a whole document"
        done
    done
}

# --- settings over D-Bus and from devices -------------------------------------

# Runs the program serving on a session bus of its own (dbus-run-session),
# runs the client script $home/client.sh against it (which finds in
# $property the busctl command that sets one of the program's properties),
# then asks it to quit; $status is the program's exit status and $home/stdout
# holds what the client printed.
serve_with_client() {
    local command
    # The environment of the home, with the session bus dbus-run-session made.
    command=$(printf '%q ' env -u DISPLAY -u WAYLAND_DISPLAY -u ONDREL_BUNDLE "${home_vars[@]}" "${run_env[@]}" \
        "$timeout" -s KILL 60 "$program" --headless)
    cat >"$home/session.sh" <<EOF
$command 2>"$home/err" & server=\$!
gdbus wait --session --timeout 60 org.ondrel.Ondrel
property="busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel"
. "$home/client.sh"
gdbus call --session --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel --method org.ondrel.Ondrel.Quit \
    >/dev/null
wait \$server
echo "server: exit \$?"
EOF
    dbus-run-session -- sh "$home/session.sh" >"$home/stdout" 2>"$home/client.err"
    status=$(sed -n 's/^server: exit //p' "$home/stdout")
}

# The current profile's value of `key` as plistutil reads the settings file.
profile_value() {
    plistutil -i "$settings" -f xml 2>/dev/null | python3 -c '
import plistlib, sys
top = plistlib.loads(sys.stdin.buffer.read())
print(top["profiles"][top.get("currentProfile", 0)].get(sys.argv[1], ""))' "$1"
}

# A control character in any string property is refused with InvalidArgs,
# and the settings set in the same session (rotation, resolution) are saved:
# one value the settings file cannot carry used to cost them all.
case_dbus_control_characters() {
    fresh_home
    cat >"$home/client.sh" <<'EOF'
$property Rotation i 90
$property Resolution i 150
bad=$(printf 'a\001b')
for p in GlobalOpenWith OpenWith FolderName FileName Source Mode ProfileName; do
    $property $p s "$bad" 2>&1 | sed "s/^/$p: /"
done
$property Profile v s "$bad" 2>&1 | sed "s/^/Profile: /"
$property ProfileName s "$(printf 'tab\there')" 2>&1 | sed "s/^/ProfileName: /"
EOF
    serve_with_client
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    local property
    for property in GlobalOpenWith OpenWith FolderName FileName Source Mode ProfileName Profile; do
        grep -q "^$property: .*$property: the text holds the control character U+0001; nothing was changed" \
            "$home/stdout" || fail "$property: not refused: $(grep "^$property:" "$home/stdout")"
    done
    grep -q "^ProfileName: .*control character U+0009" "$home/stdout" || fail "a tab is taken"
    plistutil -i "$settings" -f xml >/dev/null 2>&1 || fail "plistutil cannot read the settings file"
    [ "$(profile_value rotate)" = 2 ] || fail "the rotation is not saved: $(profile_value rotate)"
    [ "$(profile_value resolution)" = 150 ] || fail "the resolution is not saved: $(profile_value resolution)"
    [ "$(profile_value profileName)" = "Searchable PDF" ] || fail "the profile's name: $(profile_value profileName)"
}

# With a capture framework that finds no scanner (as installed), the search
# turns the main loop for 5.5 s while launching: the files of the run are
# imported all the same (they were refused as a request before the end of
# launching, and the run wrote nothing).
case_files_beside_a_capture_framework() {
    fresh_home
    [ -n "$framework" ] || { fail "ONDREL_IMAGECAPTURE_FRAMEWORK is not set"; return; }
    run_env=(ONDREL_IMAGECAPTURE_FRAMEWORK="$framework")
    run_program "$fixtures/page.tif"
    run_env=()
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    judge_pdf "$(documents_in "$documents")" 1
}

# A scanner whose name holds control bytes (a virtual Image Capture device):
# its name is stored escaped, and every setting of the session is saved.
case_device_name_with_control_bytes() {
    fresh_home
    [ -n "$framework" ] || { fail "ONDREL_IMAGECAPTURE_FRAMEWORK is not set"; return; }
    mkdir -p "$home/pages"
    cp "$fixtures/page.tif" "$home/pages/"
    printf 'name="Scan\001ner \033[2J" units=flatbed resolutions=150,300 size=8.5x11 pages=%s\n' "$home/pages" \
        >"$home/devices"
    cat >"$home/client.sh" <<EOF
# Once the scanner is found its description is cached in the settings file.
for i in \$(seq 150); do
    grep -q last_driver "$settings" 2>/dev/null && break
    sleep 0.1
done
\$property Rotation i 90
EOF
    run_env=(ONDREL_IMAGECAPTURE_DEVICES="$home/devices" ONDREL_IMAGECAPTURE_FRAMEWORK="$framework")
    serve_with_client
    run_env=()
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    plistutil -i "$settings" -f xml >"$home/judged.xml" 2>&1 || fail "plistutil cannot read the settings file"
    python3 - "$home/judged.xml" <<'EOF' || fail "the scanner's name: $(grep -A1 '<key>model' "$home/judged.xml")"
import plistlib, sys
top = plistlib.load(open(sys.argv[1], "rb"))
sys.exit(0 if top["scanner"]["model"] == "Scan\\x01ner \\x1b[2J" else 1)
EOF
    [ "$(profile_value rotate)" = 2 ] || fail "the rotation is not saved: $(profile_value rotate)"
}

all_cases=$(declare -F | sed -n 's/^declare -f case_//p')
for name in ${*:-$all_cases}; do
    case_failed=0
    echo "case $name"
    "case_$name"
    if [ "$case_failed" = 0 ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "  standard error of the last run:"
        sed 's/^/    /' "$home/err" 2>/dev/null | tail -20
    fi
done
echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
