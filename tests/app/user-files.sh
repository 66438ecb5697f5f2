#!/usr/bin/env bash
# The program run as a new user runs it: on third-party files (photos whose
# Exif block says how they were shot, saved as GIMP saves them too,
# libtiff's test images), with the factory profiles on a mixed batch, on
# blank pages a profile leaves out, with text recognition on pages whose
# files give no resolution, and in a desktop whose documents folder is not
# ~/Documents. Each case runs in a fresh HOME and is judged by independent
# tools: ImageMagick against its own -auto-orient, pdfimages, pdftotext
# against tesseract's own reading, tiffinfo and qpdf.
#
# Usage: user-files.sh PROGRAM SOURCES [CASE...]   (no CASE: every case)
# SOURCES is the folder the bootstrap unpacks Debian source packages into
# (libjpeg-turbo's, libtiff's and exiftool's test images).
set -uo pipefail

program=${1:?usage: user-files.sh PROGRAM SOURCES [CASE...]}
sources=${2:?usage: user-files.sh PROGRAM SOURCES [CASE...]}
shift 2
. "$(dirname "$0")/waits.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
passes=0
timeout=$(command -v timeout)

fail() {
    echo "  FAIL: $*"
    case_failed=1
}

# A fresh HOME for the case, and the environment the program runs in
# ($home_env): no display, no session bus, no system bus, its own runtime
# folder, the build's bundle.
fresh_home() {
    home=$(mktemp -d "$scratch/home.XXXXXX")
    mkdir -p "$home/.config/ondrel" "$home/run"
    chmod 700 "$home/run"
    settings=$home/.config/ondrel/org.ondrel.Ondrel.plist
    home_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u ONDREL_BUNDLE HOME="$home"
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
        XDG_RUNTIME_DIR="$home/run" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus")
}

# Runs the program with the arguments given, within `limit` seconds (default
# 120); standard output and error go to $home/stdout and $home/err, and
# $status is its exit status. Extra environment comes in $run_env (an array).
run_env=()
run_program() {
    local limit=${limit:-120}
    "${home_env[@]}" "${run_env[@]}" "$timeout" -s KILL "$limit" "$program" "$@" >"$home/stdout" 2>"$home/err"
    status=$?
}

# A settings file of one profile: format tag $1, documents into $2, no
# questions asked; further keys (plist XML) in $3.
write_profile() {
    cat >"$settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>currentProfile</key><integer>0</integer>
<key>profiles</key><array><dict>
<key>profileName</key><string>Test</string>
<key>editfilename</key><integer>0</integer>
<key>format</key><integer>$1</integer>
<key>dirname</key><string>$2</string>
${3:-}
</dict></array>
</dict></plist>
EOF
}

# Profile keys for tone curves that map every level to itself (the factory's
# raise the contrast), so that a page's pixels reach the document as they are.
straight_curves='<key>brightness</key><real>0</real><key>contrast</key><real>0</real><key>gamma</key><real>1</real>
<key>black-point</key><array><integer>0</integer><integer>0</integer><integer>0</integer></array>
<key>white-point</key><array><integer>255</integer><integer>255</integer><integer>255</integer></array>'

# The document files of a folder (not the temporary ones), one a line.
documents_in() {
    find "$1" -maxdepth 1 -type f ! -name '*.part' 2>/dev/null | sort
}

fixtures=$scratch/fixtures
mkdir -p "$fixtures"

# --- photos and their Exif orientation ---------------------------------------

# libjpeg-turbo's test photo turned by each orientation exiftool writes into
# its Exif block, then exiftool's own samples that carry an orientation.
exif_fixtures() {
    local testorig=$sources/libjpeg-turbo/testimages/testorig.jpg
    local samples=$sources/libimage-exiftool-perl/t/images
    [ -f "$testorig" ] || { fail "no $testorig: run tools/bootstrap.sh"; return 1; }
    [ -d "$samples" ] || { fail "no $samples: run tools/bootstrap.sh"; return 1; }
    exif=()
    local o
    for o in 2 3 4 5 6 7 8; do
        cp "$testorig" "$fixtures/testorig-$o.jpg"
        exiftool -q -overwrite_original -n -Orientation="$o" "$fixtures/testorig-$o.jpg" || return 1
        exif+=("$fixtures/testorig-$o.jpg")
    done
    local sample
    for sample in MWG Pentax; do
        o=$(exiftool -s3 -n -Orientation "$samples/$sample.jpg")
        [ "$o" -gt 1 ] || { fail "$sample.jpg carries no orientation to apply"; return 1; }
        cp "$samples/$sample.jpg" "$fixtures/$sample.jpg"
        exif+=("$fixtures/$sample.jpg")
    done
}

# The page $2 as the program wrote it is the photo $1 upright: ImageMagick's
# -auto-orient of the photo holds it (a lossless turn drops up to 15 rows or
# columns of partial blocks at the edges it moves) with a small error.
judge_upright() {
    local photo=$1 page=$2 name
    name=$(basename "$photo")
    convert "$photo" -auto-orient +repage "$home/upright.png" || { fail "convert -auto-orient $name"; return; }
    local want got
    want=($(identify -format '%w %h' "$home/upright.png"))
    got=($(identify -format '%w %h' "$page" 2>/dev/null))
    if [ "${#got[@]}" != 2 ]; then
        fail "$name: the page cannot be read"
        return
    fi
    if [ "${got[0]}" -gt "${want[0]}" ] || [ "${got[1]}" -gt "${want[1]}" ] ||
        [ "${got[0]}" -lt $((want[0] - 15)) ] || [ "${got[1]}" -lt $((want[1] - 15)) ]; then
        fail "$name: ${got[0]} x ${got[1]} pixels, upright it is ${want[0]} x ${want[1]}"
        return
    fi
    local error
    error=$(compare -metric RMSE -subimage-search "$home/upright.png" "$page" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
    awk -v e="${error:-1}" 'BEGIN { exit !(e < 0.03) }' ||
        fail "$name: the page differs from the photo upright (normalised error ${error:-none})"
}

# The pages of a document as PNG files in $1, in order, one a line.
pages_of() {
    local document=$1 folder=$2
    mkdir -p "$folder"
    case $document in
    *.pdf) pdftoppm -r 72 -png "$document" "$folder/page" ;;
    *.tif) convert "$document" "$folder/page-%02d.png" ;;
    *.png) cp "$document" "$folder/" ;;
    esac
    find "$folder" -type f -name '*.png' | sort -V
}

# The photos `fixtures_of` makes (exif_fixtures by default) written in the
# format tag $1 (extension $2), each page judged upright.
exif_case() {
    local format=$1 extension=$2 fixtures_of=${3:-exif_fixtures}
    fresh_home
    "$fixtures_of" || return
    write_profile "$format" "$home/out" "$straight_curves"
    run_program "${exif[@]}"
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    local pages=()
    local document
    while read -r document; do
        [ -n "$document" ] && pages+=($(pages_of "$document" "$home/pages/$(basename "$document")"))
    done < <(documents_in "$home/out")
    if [ "$extension" = pdf ]; then
        qpdf --check "$(documents_in "$home/out")" >/dev/null 2>&1 || fail "qpdf --check fails"
    fi
    [ "${#pages[@]}" = "${#exif[@]}" ] || { fail "${#pages[@]} pages written of ${#exif[@]}"; return; }
    local i
    for i in "${!exif[@]}"; do
        judge_upright "${exif[$i]}" "${pages[$i]}"
    done
}
case_exif_orientation_pdf() { exif_case 0 pdf; }
case_exif_orientation_png() { exif_case 5 png; }
case_exif_orientation_tiff() { exif_case 4 tif; }

# The same photos with their Exif block further on: in the order GIMP saves
# a JPEG (APP0 JFIF, COM "Created with GIMP", APP1 Exif, APP2 ICC profile,
# APP1 XMP), and with a 5-byte comment between the JFIF header (or the
# start of the image) and the Exif block. ImageMagick finds the block
# wherever it stands.
exif_after_other_segments() {
    exif_fixtures || return 1
    local reordered=()
    python3 - /usr/share/color/icc/ghostscript "${exif[@]}" <<'PYTHON' || { fail "reordering the segments"; return 1; }
import sys

def segment(marker, payload):
    return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload

def header_segments(data):
    """The segments before the first scan, and the rest of the file."""
    assert data[:2] == b"\xff\xd8"
    at, found = 2, []
    while data[at + 1] != 0xDA:
        length = int.from_bytes(data[at + 2:at + 4], "big")
        found.append(data[at:at + 2 + length])
        at += 2 + length
    return found, data[at:]

xmp = (b'http://ns.adobe.com/xap/1.0/\0<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>'
       b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"/>'
       b'</x:xmpmeta><?xpacket end="w"?>')
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    segments, rest = header_segments(data)
    # The profile of the photo's colours: grey for one component (the
    # frame header's byte 9), sRGB for three.
    frame = next(s for s in segments if s[1] in (0xC0, 0xC1, 0xC2))
    icc = open(sys.argv[1] + ("/sgray.icc" if frame[9] == 1 else "/srgb.icc"), "rb").read()
    jfif = [s for s in segments if s[1] == 0xE0 and s[4:9] == b"JFIF\0"]
    exif = [s for s in segments if s[1] == 0xE1 and s[4:10] == b"Exif\0\0"]
    others = [s for s in segments if s not in jfif and s not in exif]
    assert len(exif) == 1, path
    gimp = jfif + [segment(0xFE, b"Created with GIMP")] + exif + \
        [segment(0xE2, b"ICC_PROFILE\0\x01\x01" + icc), segment(0xE1, xmp)] + others
    commented = jfif + [segment(0xFE, b"x")] + exif + others
    for name, order in (("gimp", gimp), ("comment", commented)):
        open(path[:-4] + "-" + name + ".jpg", "wb").write(b"\xff\xd8" + b"".join(order) + rest)
PYTHON
    local photo
    for photo in "${exif[@]}"; do
        reordered+=("${photo%.jpg}-gimp.jpg" "${photo%.jpg}-comment.jpg")
    done
    exif=("${reordered[@]}")
}
case_exif_orientation_after_other_segments() { exif_case 5 png exif_after_other_segments; }

# --- pages a reader writes ---------------------------------------------------

# libtiff's old-style JPEG file: our reader refuses it, the platform reader
# reads it, and the page is written. Nothing was skipped, and the run says
# nothing of a skipped page. A file no reader can read is skipped, and with
# nothing written the run says so.
case_page_another_reader_writes() {
    fresh_home
    local ojpeg=$sources/tiff/test/images/ojpeg_single_strip_no_rowsperstrip.tiff
    [ -f "$ojpeg" ] || { fail "no $ojpeg: run tools/bootstrap.sh"; return; }
    write_profile 1 "$home/out"
    run_program "$ojpeg"
    [ "$status" = 0 ] || fail "exit status $status, not 0"
    grep -q 'skipped' "$home/err" && fail "said: $(grep skipped "$home/err")"
    local docs
    docs=$(documents_in "$home/out")
    [ "$(pdfinfo "$docs" 2>/dev/null | sed -n 's/^Pages: *//p')" = 1 ] || fail "no one-page document: $docs"

    head -c 4000 /dev/urandom >"$home/noise.tif"
    run_program "$home/noise.tif"
    [ "$status" = 3 ] || fail "noise: exit status $status, not 3"
    grep -q 'noise.tif: no image in it can be read' "$home/err" || fail "noise: no line names the file"
}

# --- factory profiles on a mixed batch ---------------------------------------

# A page of each kind: a colour PDF page only the renderer draws (img2pdf
# holds the PNG in it), a colour JPEG, a grey PNG and an RGB TIFF, each with
# marks on white.
mixed_batch() {
    local draw=(-fill '#c02020' -draw 'rectangle 60,80 700,160' -fill '#2040c0' -draw 'rectangle 60,400 500,460')
    convert -size 800x1000 xc:white "${draw[@]}" -density 150 -units PixelsPerInch "$fixtures/for-pdf.png" &&
        img2pdf "$fixtures/for-pdf.png" -o "$fixtures/colour.pdf" &&
        convert -size 800x1000 xc:white "${draw[@]}" -density 150 -units PixelsPerInch -quality 90 \
            "$fixtures/colour.jpg" &&
        convert -size 800x1000 xc:white "${draw[@]}" -colorspace Gray -density 150 -units PixelsPerInch \
            "$fixtures/grey.png" &&
        convert -size 800x1000 xc:white "${draw[@]}" -density 150 -units PixelsPerInch -compress lzw \
            "$fixtures/rgb.tif" || return 1
    batch=("$fixtures/colour.pdf" "$fixtures/colour.jpg" "$fixtures/grey.png" "$fixtures/rgb.tif")
}

# The mixed batch written by the factory profile $1 into one document,
# $docs; false when the run did not write exactly one.
write_mixed_batch() {
    fresh_home
    mixed_batch || { fail "fixtures"; return 1; }
    run_program -p "$1" -o "$home/out/" "${batch[@]}"
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    docs=$(documents_in "$home/out")
    [ "$(echo "$docs" | grep -c .)" = 1 ] || { fail "documents: $docs"; return 1; }
}

# "Black and White PDF": every page is a 1-bit image, the page from the PDF
# too, as pdfimages lists them.
case_black_and_white_pdf_profile() {
    write_mixed_batch "Black and White PDF" || return
    qpdf --check "$docs" >/dev/null 2>&1 || fail "qpdf --check fails"
    # page num type width height color comp bpc ...
    local images
    images=$(pdfimages -list "$docs" | awk 'NR > 2 && $3 == "image" { print $1, $6, $7, $8 }')
    [ "$(echo "$images" | grep -c .)" = 4 ] || fail "images: $images"
    local line
    while read -r line; do
        [ "${line#* }" = "gray 1 1" ] || fail "page ${line%% *} is no bilevel image: ${line#* }"
    done <<<"$images"
}

# "Fax Quality": every page of the TIFF is bilevel (1 bit, Group 4), the page
# from the PDF too, as tiffinfo reads them.
case_fax_quality_profile() {
    write_mixed_batch "Fax Quality" || return
    local info
    info=$(tiffinfo "$docs" 2>/dev/null)
    [ "$(grep -c 'TIFF Directory' <<<"$info")" = 4 ] || fail "$(grep -c 'TIFF Directory' <<<"$info") pages, not 4"
    [ "$(grep -c 'Bits/Sample: 1$' <<<"$info")" = 4 ] || fail "bits per sample: $(grep 'Bits/Sample' <<<"$info" | tr '\n' ' ')"
    [ "$(grep -c 'Compression Scheme: CCITT Group 4' <<<"$info")" = 4 ] ||
        fail "compression: $(grep 'Compression Scheme' <<<"$info" | tr '\n' ' ')"
}

# --- the end of a run ---------------------------------------------------------

# A run that ends because it is done says nothing of quitting: an empty file
# alone, run after run (it used to get the line in about half the runs).
# SIGTERM during a batch still gets it.
case_quitting_only_when_asked() {
    fresh_home
    : >"$home/empty.tif"
    local run
    for run in $(seq 30); do
        limit=60 run_program "$home/empty.tif"
        [ "$status" = 3 ] || fail "run $run: exit status $status, not 3"
        if grep -q 'quitting' "$home/err"; then
            fail "run $run: $(grep quitting "$home/err")"
            break
        fi
    done

    convert -size 1700x2200 xc:white -fill black -draw 'rectangle 100,100 1600,300' -alpha off -type Grayscale \
        -depth 8 "$fixtures/big.tif" || { fail "fixture"; return; }
    local files=()
    for _ in $(seq 100); do files+=("$fixtures/big.tif"); done
    write_profile 1 "$home/out"
    "${home_env[@]}" "$program" "${files[@]}" >"$home/stdout" 2>"$home/err" &
    local pid=$!
    # Some way into the batch: the document has grown under its temporary name.
    within 120 eval "find '$home/out' -name '*.part' -size +20k 2>/dev/null | grep -q ."
    kill -TERM "$pid"
    within 60 eval "! kill -0 $pid 2>/dev/null" || { fail "still running a minute after SIGTERM"; kill -KILL "$pid"; }
    wait "$pid"
    grep -q 'ondrel: quitting: no more pages are taken' "$home/err" || fail "SIGTERM mid-batch: no quitting line"
}

# A batch of blank pages under a profile that deletes blank pages writes
# nothing, and says why: every page was blank and left out. With a page of
# text among them, that page is written and nothing is said.
case_every_page_blank() {
    fresh_home
    convert -size 800x1000 xc:white -alpha off -type Grayscale -depth 8 "$fixtures/blank.tif" &&
        convert -size 800x1000 xc:white -fill black -draw 'rectangle 100,100 700,300' -alpha off -type Grayscale \
            -depth 8 "$fixtures/marked.tif" || { fail "fixtures"; return; }
    write_profile 0 "$home/out" '<key>emptyPage</key><integer>1</integer><key>ocr</key><integer>0</integer>'
    run_program "$fixtures/blank.tif" "$fixtures/blank.tif"
    [ "$status" = 3 ] || fail "exit status $status, not 3 (nothing written)"
    grep -q '^ondrel: no document was written: every page was blank (2 pages), and the profile leaves blank pages out$' \
        "$home/err" || fail "not said why: $(cat "$home/err")"
    run_program "$fixtures/blank.tif" "$fixtures/marked.tif" "$fixtures/blank.tif"
    [ "$status" = 0 ] || fail "with a page of text: exit status $status"
    [ ! -s "$home/err" ] || fail "with a page of text: $(cat "$home/err")"
    [ "$(pdfinfo "$(documents_in "$home/out")" 2>/dev/null | sed -n 's/^Pages: *//p')" = 1 ] ||
        fail "with a page of text: not one page written"
}

# --- text recognition ---------------------------------------------------------

# A stand-in for tesseract, first on PATH: it records its arguments, may say
# $1 on its standard error and end with status $2 there, and otherwise runs
# the real one.
tesseract_stand_in() {
    local say=$1 end=$2
    mkdir -p "$home/bin"
    cat >"$home/bin/tesseract" <<EOF
#!/bin/sh
echo "\$@" >>"$home/tesseract-arguments"
[ -n "$say" ] && echo "$say" >&2
[ "$end" = 0 ] || exit $end
exec $(command -v tesseract) "\$@"
EOF
    chmod +x "$home/bin/tesseract"
    run_env=(PATH="$home/bin:$PATH")
}

# A PNG without a resolution, recognised as the first factory profile does
# it, piped: tesseract is not told the 72 dpi the page is taken at (but the
# resolution it estimates), and a clean run prints nothing on standard
# error: tesseract's notes show with --verbose only; its errors always do.
case_recognition_quiet_on_a_clean_run() {
    fresh_home
    convert -size 1200x400 xc:white -font DejaVu-Sans -pointsize 40 -fill black \
        -draw "text 50,100 'The quick brown fox jumps'" -draw "text 50,200 'over the lazy dog again'" \
        -define png:exclude-chunk=pHYs,date,time "$fixtures/no-resolution.png" || { fail "fixture"; return; }
    [ "$(identify -format '%[units]' "$fixtures/no-resolution.png")" = Undefined ] || fail "the fixture has a resolution"
    run_program -p 1 -o "$home/out/" "$fixtures/no-resolution.png"
    [ "$status" = 0 ] || fail "exit status $status"
    [ ! -s "$home/err" ] || fail "a clean run said: $(cat "$home/err")"
    pdftotext "$(documents_in "$home/out")" - 2>/dev/null | grep -q 'quick brown fox' || fail "no text layer"

    tesseract_stand_in "Detected 3 diacritics" 0
    run_program -p 1 -o "$home/out/" "$fixtures/no-resolution.png"
    [ "$status" = 0 ] || fail "exit status $status"
    grep -q -- '--dpi 72' "$home/tesseract-arguments" && fail "tesseract's arguments: $(cat "$home/tesseract-arguments")"
    grep -q 'diacritics' "$home/err" && fail "tesseract's note without --verbose: $(cat "$home/err")"
    run_program --verbose -p 1 -o "$home/out/" "$fixtures/no-resolution.png"
    grep -q 'Detected 3 diacritics' "$home/err" || fail "tesseract's note not shown with --verbose"

    tesseract_stand_in "Error: tesseract cannot read the page" 1
    run_program -p 1 -o "$home/out/" "$fixtures/no-resolution.png"
    run_env=()
    grep -q 'Error: tesseract cannot read the page' "$home/err" || fail "tesseract's error not shown: $(cat "$home/err")"
}

# The words of `text` (lower case, letters and digits) found in `reference`,
# counted as often as each stands in both, as a share of the words of
# `reference`.
recall() {
    python3 - "$1" "$2" <<'PYTHON'
import collections, re, sys
words = lambda path: collections.Counter(re.findall(r"[a-z0-9]+", open(path).read().lower()))
reference, text = words(sys.argv[1]), words(sys.argv[2])
print(round(sum((reference & text).values()) / max(1, sum(reference.values())), 4))
PYTHON
}

# A page of the GPL at 300 dpi in a light typeface as PNG, JPEG and TIFF,
# each with its resolution and without one, recognised by the first factory
# profile: the text layer of a page without a resolution (taken at 72 dpi)
# holds as many of the words tesseract reads on the page by itself as the
# same page with its resolution, within 2 %. Told 72 dpi, or left to
# estimate the resolution itself (it lays the page out at 70 dpi first),
# tesseract lost up to a tenth of them.
case_recognition_of_pages_without_a_resolution() {
    fresh_home
    convert -density 300 -units PixelsPerInch -size 2480x3508 xc:white -font DejaVu-Sans-ExtraLight -pointsize 10 \
        -fill black -annotate +150+250 "$(sed -n 1,60p /usr/share/common-licenses/GPL-3)" -colorspace Gray \
        -depth 8 "$fixtures/gpl.png" || { fail "fixture"; return; }
    OMP_THREAD_LIMIT=1 tesseract "$fixtures/gpl.png" - >"$home/reference.txt" 2>/dev/null ||
        { fail "tesseract cannot read the page"; return; }
    local pages=() extension
    for extension in png jpg tif; do
        convert "$fixtures/gpl.png" -quality 90 "$fixtures/gpl-300.$extension" &&
            convert "$fixtures/gpl.png" -quality 90 -units Undefined -density 0 \
                -define png:exclude-chunk=pHYs,date,time "$fixtures/gpl-none.$extension" ||
            { fail "fixture $extension"; return; }
        [ "$(identify -format '%[units]' "$fixtures/gpl-300.$extension")" != Undefined ] ||
            fail "gpl-300.$extension has no resolution"
        pages+=("$fixtures/gpl-300.$extension" "$fixtures/gpl-none.$extension")
    done
    [ "$(identify -format '%[units]' "$fixtures/gpl-none.png")" = Undefined ] || fail "gpl-none.png has a resolution"
    [ "$(identify -format '%[units]' "$fixtures/gpl-none.jpg")" = Undefined ] || fail "gpl-none.jpg has a resolution"
    tiffinfo "$fixtures/gpl-none.tif" 2>/dev/null | grep -q Resolution && fail "gpl-none.tif has a resolution"
    run_program -p 1 -o "$home/out/" "${pages[@]}"
    [ "$status" = 0 ] || { fail "exit status $status"; return; }
    local document
    document=$(documents_in "$home/out")
    local i
    for i in 0 2 4; do
        local with without
        pdftotext -f $((i + 1)) -l $((i + 1)) "$document" "$home/with.txt" 2>/dev/null
        pdftotext -f $((i + 2)) -l $((i + 2)) "$document" "$home/without.txt" 2>/dev/null
        with=$(recall "$home/reference.txt" "$home/with.txt")
        without=$(recall "$home/reference.txt" "$home/without.txt")
        echo "  $(basename "${pages[$i]}"): recall $with, without a resolution $without"
        awk -v w="$with" 'BEGIN { exit !(w >= 0.9) }' ||
            fail "$(basename "${pages[$i]}"): the text layer holds only $with of tesseract's words"
        awk -v w="$with" -v n="$without" 'BEGIN { exit !(n >= w - 0.02) }' ||
            fail "$(basename "${pages[$((i + 1))]}"): recall $without against $with with a resolution"
    done
}

# --- the documents folder -----------------------------------------------------

# The desktop's documents folder, as user-dirs.dirs names it, takes the
# documents of a profile that names no folder; ~/Documents when none is named.
case_documents_folder_of_the_desktop() {
    fresh_home
    convert -size 400x500 xc:white -fill black -draw 'rectangle 40,60 360,90' -alpha off -type Grayscale \
        -depth 8 "$fixtures/page.tif" || { fail "fixture"; return; }
    cat >"$home/.config/user-dirs.dirs" <<'EOF'
# written by xdg-user-dirs-update
XDG_DESKTOP_DIR="$HOME/Schreibtisch"
XDG_DOCUMENTS_DIR="$HOME/Dokumente"
EOF
    run_program -p "Web Image" "$fixtures/page.tif"
    [ "$status" = 0 ] || fail "exit status $status: $(cat "$home/err")"
    [ "$(cat "$home/stdout")" = "$home/Dokumente/Scan-001.png" ] || fail "written: $(cat "$home/stdout")"
    [ ! -e "$home/Documents" ] || fail "a ~/Documents was made"
    run_program -l
    grep -q '^9 .* ~/Dokumente ' "$home/stdout" || fail "listed: $(tail -1 "$home/stdout")"

    fresh_home
    run_program -p "Web Image" "$fixtures/page.tif"
    [ "$(cat "$home/stdout")" = "$home/Documents/Scan-001.png" ] || fail "without user dirs: $(cat "$home/stdout")"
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
