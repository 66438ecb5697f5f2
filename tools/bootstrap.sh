#!/usr/bin/env bash
# Installs what the build, the program and the tests need, and fetches the
# Debian source packages that are compiled with our patches. Idempotent and
# quiet when everything is already there.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

# Build tools and libraries, then the independent tools that judge our output
# in the tests (libtiff, libjpeg, netpbm, ImageMagick, PNG, PDF, barcode and
# colour-management tools, with ICC profiles to convert from), then fonts for
# the drawing tests.
packages=(
  g++ cmake make pkg-config dpkg-dev xz-utils ca-certificates
  # LLVM's linker; the test build links the fuzz harnesses with clang's
  # libFuzzer as well
  lld clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libjpeg62-turbo-dev
  # whole-strip inflation of deflate TIFF strips, as libtiff does it
  libdeflate-dev
  libagg-dev libpolyclipping-dev libfreetype-dev libfontconfig-dev
  libtiff-tools libjpeg-turbo-progs netpbm imagemagick pngcheck
  poppler-utils qpdf img2pdf
  # further PDF renderers that judge the colours of our image objects
  ghostscript mupdf-tools
  zbar-tools zint dmtx-utils qrencode barcode zxing-cpp-tools
  liblcms2-utils libgs-common
  libimage-exiftool-perl
  fonts-urw-base35 fonts-dejavu-core
  # a light typeface, whose thin strokes tesseract reads at the right resolution only
  fonts-dejavu-extra
  # fc-match judges the font names the imprint font chooser keeps
  fontconfig
  patch lua5.1 locales
  # the date tokens are tested in a named time zone
  tzdata
  # judges of the text layer: OCR for its hOCR, and parsers of its RTF and HTML
  tesseract-ocr tesseract-ocr-eng unrtf libxml2-utils
  # the OCR program Glyphmere runs tesseract; English, German and French packs
  tesseract-ocr-deu tesseract-ocr-fra
  # the peer of the deskew benchmark
  unpaper
  # the peer of the page-operation benchmark with every core
  libvips-tools
  # the peer of the main-job benchmark: img2pdf, then OCRmyPDF over tesseract
  ocrmypdf
  # the script modules' digests, ciphers and signature check, and their judges
  libssl-dev openssl python3 jbig2dec
  # property lists and string catalogues: libxml2 reads and writes the lists,
  # plistutil judges them, msgfmt compiles the catalogues
  libxml2-dev libplist-utils gettext
  # the link tests run clients as another user (setpriv); socat is the link benchmark's peer;
  # unshare gives the fault table its small and read-only folders, GNU time its memory
  util-linux socat time
  # desktop applications are started through GIO's desktop entries
  libglib2.0-dev
  # the platform image reader of the file import: GIF frames and the formats
  # our codecs do not read
  libgdk-pixbuf-2.0-dev
  # printing over CUPS; the print tests run a private scheduler with raw queues,
  # and Ghostscript makes their PDFs
  libcups2-dev cups-daemon cups-client ghostscript
  # D-Bus over sd-bus; its tests run private dbus-daemons judged by gdbus and busctl
  libsystemd-dev dbus-daemon libglib2.0-bin systemd
  # JPEG 2000 through OpenJPEG; its own tools judge what we write
  libopenjp2-7-dev libopenjp2-tools
  # judges of the script geometry: cairo's extents, fills and clips, and
  # rsvg-convert's renders of SVG path data
  python3-cairo librsvg2-bin
  # judge of the script glyphs: the font's own tables read by fontTools
  python3-fonttools
  # the peer of the drawing-surface benchmark
  libcairo2-dev
  # the update check and crash reports talk HTTPS through libcurl; binutils'
  # strings judges that no server address is built into the program
  libcurl4-openssl-dev binutils
  # USB scanners through libusb; the scanner tests simulate the bus with
  # umockdev, and sg3-utils and usbutils judge the simulated SCSI and USB devices
  libusb-1.0-0-dev libumockdev-dev umockdev sg3-utils usbutils
  # judge of the JFIF streams the scanner filters assemble
  jpeginfo
  # the window through Qt 6 Widgets (the X platform plugin with it); its tests
  # run on Qt's offscreen platform and once on a real X server (xvfb-run under
  # dbus-run-session), where xdotool and xwininfo find the window
  qt6-base-dev qt6-qpa-plugins libqt6test6 xvfb xauth xdotool x11-utils
  # judge of the desktop entry that file managers open documents with
  desktop-file-utils
)

# Debian source packages unpacked into build/_sources/ (name, and the
# installed binary package whose version pins it, or "-" for the newest).
sources=(
  "lua5.1 -"
  "libjpeg-turbo libjpeg62-turbo-dev"
  # only its test images, as judge fixtures (testfax4.tiff)
  "tiff -"
  # only its sample images, photos whose Exif block carries an orientation
  "libimage-exiftool-perl -"
  "libpolyclipping libpolyclipping-dev"
)

# Debian binary packages unpacked (not installed) into build/_sources/ for
# data the build reads: the console font the operator panel's font is made from.
unpacked=(
  console-setup-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Wait for another apt run (a parallel build) rather than fail on its lock.
  lock=(-o DPkg::Lock::Timeout=600)
  apt-get "${lock[@]}" update -qq
  apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for entry in "${sources[@]}"; do
  read -r name pin <<<"$entry"
  "$top/tools/fetch-source.sh" "$name" "$pin"
done

for name in "${unpacked[@]}"; do
  "$top/tools/fetch-package.sh" "$name"
done
