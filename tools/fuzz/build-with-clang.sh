#!/bin/sh
# Makes the libFuzzer build of the harnesses with clang, in a tree of its own,
# as the README's fuzz build does: only the harnesses and what they link. The
# test fuzz_build_clang runs it where clang is installed.
#
# Usage: build-with-clang.sh SOURCE-FOLDER BUILD-FOLDER DEBIAN-SOURCES-FOLDER
set -e
source=$1
build=$2
sources=$3
launcher=
if command -v ccache >/dev/null; then
    launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$source" -B "$build" -DONDREL_FUZZ=ON -DONDREL_TESTS=OFF \
    -DONDREL_SOURCES_DIR="$sources" $launcher >/dev/null
# Two jobs: the test runs beside the other suites.
cmake --build "$build" -j 2 --target fuzz_harnesses
