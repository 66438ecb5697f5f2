#!/usr/bin/env bash
# fetch-source.sh NAME PIN: unpacks the Debian source package NAME into
# build/_sources/NAME/ (pristine, as Debian ships it, patches not applied).
# PIN names an installed binary package whose version the source must match
# (so headers and library agree), or "-" for the newest in the archive.
# Uses a private apt configuration under build/_apt/ and never touches
# /etc/apt. Does nothing when the wanted version is already unpacked.
set -euo pipefail

name=$1
pin=${2:--}
top=$(cd "$(dirname "$0")/.." && pwd)
apt_dir=$top/build/_apt
dest=$top/build/_sources/$name

version=""
if [[ $pin != - ]]; then
  version=$(dpkg-query -W -f='${Version}' "$pin")
fi
if [[ -f $dest/.fetched ]] && [[ -z $version || $(cat "$dest/.fetched") == "$version" ]]; then
  exit 0
fi

mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$apt_dir/download"
# The machine's own Debian sources, turned into source entries.
if [[ ! -s $apt_dir/parts/sources.sources ]]; then
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    cat /etc/apt/sources.list.d/*.sources | sed 's/^Types:.*/Types: deb-src/' >"$apt_dir/parts/sources.sources"
  fi
  if [[ -f /etc/apt/sources.list ]]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt_dir/parts/sources.list" || true
  fi
fi
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/none.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
if ! compgen -G "$apt_dir/lists/*Sources*" >/dev/null; then
  apt-get "${apt_opts[@]}" update -qq
fi

spec=$name
[[ -n $version ]] && spec="$name=$version"
rm -rf "$apt_dir/download" "$dest"
mkdir -p "$apt_dir/download" "$(dirname "$dest")"
# Unpinned, a mirror may list a newest version whose files it no longer
# holds: the older versions in its index are tried in turn, newest first.
candidates=("$spec")
if [[ -z $version ]]; then
  while read -r listed; do
    candidates+=("$name=$listed")
  done < <(apt-cache "${apt_opts[@]}" showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu)
fi
for candidate in "${candidates[@]}"; do
  if (cd "$apt_dir/download" && apt-get "${apt_opts[@]}" source --download-only -qq "$candidate" >/dev/null 2>"$apt_dir/error"); then
    break
  fi
  rm -f "$apt_dir/download"/*
done
if ! compgen -G "$apt_dir/download/*.dsc" >/dev/null; then
  cat "$apt_dir/error" >&2
  exit 1
fi
dsc=$(ls "$apt_dir/download"/*.dsc)
dpkg-source --no-check --skip-patches -x "$dsc" "$dest" >/dev/null
dpkg-parsechangelog -l "$dest/debian/changelog" -S Version >"$dest/.fetched.version"
echo "${version:-$(cat "$dest/.fetched.version")}" >"$dest/.fetched"
rm -rf "$apt_dir/download"
