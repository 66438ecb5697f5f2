#!/usr/bin/env bash
# Runs every benchmark program of a release build: bench/run.sh BUILD_DIR.
# Each program prints its own peer comparisons after its timings.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR}
# Programs that load scripts find them in the build's bundle.
export ONDREL_BUNDLE=${ONDREL_BUNDLE:-$(cd "$build" && pwd)/Ondrel.app}
status=0
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" || status=1
done
exit $status
