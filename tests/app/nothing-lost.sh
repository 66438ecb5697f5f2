#!/usr/bin/env bash
# The program run over files as a user runs it, under faults that used to
# cost the user work: a page the PDF renderer cannot render, a settings file
# that cannot be read, a name longer than the file system takes, SIGTERM in
# the middle of a batch, the output folder removed during a run, no
# tesseract, a FIFO among the files. Each case runs in a fresh HOME and is
# judged by what is left on disk: documents by qpdf --check and their page
# count, the settings file by plistutil and its bytes.
#
# Usage: nothing-lost.sh PROGRAM [CASE...]   (no CASE: every case)
set -uo pipefail

program=${1:?usage: nothing-lost.sh PROGRAM [CASE...]}
shift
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
# its own runtime folder, its own bundle.
fresh_home() {
    home=$(mktemp -d "$scratch/home.XXXXXX")
    mkdir -p "$home/.config/ondrel" "$home/run"
    chmod 700 "$home/run"
    settings=$home/.config/ondrel/$settings_name
    documents=$home/Documents
    home_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u ONDREL_BUNDLE HOME="$home"
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus")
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
    cat >"$settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>currentProfile</key><integer>0</integer>
<key>profiles</key><array><dict>
<key>profileName</key><string>Named by code</string>
<key>editfilename</key><integer>0</integer>
<key>format</key><integer>0</integer>
<key>dirname</key><string>$home/out</string>
<key>filenametokens</key><array><string>QR Code</string><string>token</string></array>
</dict></array>
</dict></plist>
EOF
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

# A temporary file an earlier run left (old, unlocked, ours by name) goes
# with its empty reservation; anything else stays.
case_stale_part_files() {
    fresh_home
    mkdir -p "$documents"
    : >"$documents/Scan-001.pdf"
    echo "half a document" >"$documents/Scan-001.pdf.part"
    echo "a download" >"$documents/film.mkv.part"
    echo "fresh" >"$documents/Scan-007.pdf.part"
    touch -d '2 hours ago' "$documents/Scan-001.pdf" "$documents/Scan-001.pdf.part" "$documents/film.mkv.part"
    run_program "$fixtures/page.tif"
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    [ ! -e "$documents/Scan-001.pdf.part" ] || fail "the stale temporary file stays"
    [ -e "$documents/film.mkv.part" ] || fail "another program's file went"
    [ -e "$documents/Scan-007.pdf.part" ] || fail "a fresh temporary file went"
    judge_pdf "$documents/Scan-001.pdf" 1
}

# --- the output folder ------------------------------------------------------

# The output folder removed while one page after the other is written (JPEG:
# a document per page): every document is written, no name twice.
case_output_folder_removed() {
    fresh_home
    cat >"$settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>currentProfile</key><integer>0</integer>
<key>profiles</key><array><dict>
<key>profileName</key><string>One file a page</string>
<key>editfilename</key><integer>0</integer>
<key>format</key><integer>2</integer>
<key>dirname</key><string>$home/out</string>
</dict></array>
</dict></plist>
EOF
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
            grep -qF "$doc is not complete" "$home/err" || fail "$doc is gone unsaid"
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
    grep -q '^Glyphmere' "$home/err" && fail "the OCR program's own lines: $(grep '^Glyphmere' "$home/err")"
    local docs
    docs=$(documents_in "$documents")
    [ -n "$docs" ] && judge_pdf "$docs" 2
    local stray
    stray=$(find "$home" -name 'ocr-error*')
    [ -z "$stray" ] || fail "diagnosis copies: $stray"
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
