#!/usr/bin/env bash
# The command behind `make run` (and the end-to-end test): runs the program
# built in BUILD_DIR on the sample pages drawn into its bundle, as one import
# batch. The program's preferences live in BUILD_DIR/run/config, so a first
# run starts from the factory profiles and no run touches the user's own.
# The program prints the path of each document it finished and exits 0 only
# when every one was written.
#
# Usage: tools/run-samples.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: tools/run-samples.sh BUILD_DIR}" && pwd)
bundle=$build/Ondrel.app
samples=$bundle/Contents/Resources/Samples

export XDG_CONFIG_HOME=$build/run/config
mkdir -p "$XDG_CONFIG_HOME"
exec "$bundle/Contents/MacOS/ondrel" "$samples/letter.tif" "$samples/notes.png" "$samples/flyer.jpg"
