#!/usr/bin/env bash
# apply-patches.sh PRISTINE DEST PATCHES: lays out Lua's source in DEST/src
# from the unpacked Debian source package PRISTINE, with the package's
# upstream vararg stack fix and then every patch named in PATCHES/series,
# each of which must apply exactly. DEST is replaced only when all applied.
set -euo pipefail

pristine=$1
dest=$2
patches=$3
tmp=$dest.tmp

rm -rf "$tmp"
mkdir -p "$tmp"
cp -R "$pristine/src" "$tmp/src"
apply() { patch -d "$tmp" -p1 -s --fuzz=0 --no-backup-if-mismatch <"$1"; }
apply "$pristine/debian/patches/0004-Fix-stack-overflow-in-vararg-functions.patch"
while read -r name; do
  [[ -n $name ]] && apply "$patches/$name"
done <"$patches/series"
rm -rf "$dest"
mv "$tmp" "$dest"
