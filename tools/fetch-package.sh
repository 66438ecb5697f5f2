#!/usr/bin/env bash
# fetch-package.sh NAME: unpacks the files of the Debian binary package NAME
# (the archive's newest version) into build/_sources/NAME/ without
# installing it, for data the build reads (such as a console font). Does
# nothing when that version is already unpacked.
set -euo pipefail

name=$1
top=$(cd "$(dirname "$0")/.." && pwd)
dest=$top/build/_sources/$name

version=$(apt-cache policy "$name" 2>/dev/null | sed -n 's/^ *Candidate: //p')
if [[ -z $version || $version == "(none)" ]]; then
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  version=$(apt-cache policy "$name" | sed -n 's/^ *Candidate: //p')
fi
if [[ -f $dest/.fetched && $(cat "$dest/.fetched") == "$version" ]]; then
  exit 0
fi

download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
(cd "$download" && apt-get -o APT::Sandbox::User=root download -qq "$name=$version" >/dev/null)
rm -rf "$dest"
mkdir -p "$dest"
dpkg-deb -x "$download"/*.deb "$dest"
echo "$version" >"$dest/.fetched"
