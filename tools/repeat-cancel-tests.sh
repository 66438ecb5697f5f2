#!/usr/bin/env bash
# Runs the built-in driver's cancel tests of the scanners suite many times
# in a row, in the environment ctest gives the suite (the simulated bus's
# preload library among it): a cancel that hangs or fails only now and then
# shows here. Too long for `make test`; run it by hand on any build that
# has the suite (ASan, ThreadSanitizer in build/tsan, or one without
# sanitizers). A cancel stuck for good ends the run with a failure rather
# than hanging it (tests/scanners/CancelChecks.hpp).
#
# Usage: tools/repeat-cancel-tests.sh BUILD_DIR [REPEATS]   (200 by default)
set -euo pipefail

build=$(cd "${1:?usage: tools/repeat-cancel-tests.sh BUILD_DIR [REPEATS]}" && pwd)
repeats=${2:-200}
filter='ScanTest.*Cancel*:ScanTest.AReaderOnAnAbandonedPipeEndsQuietly:ScanTest.ClosingInsideAPageStopsTheReaderFirst'
filter+=':BuiltinBackEndTest.*Cancel*:PanelTest.*Cancel*:ScsiBus.*Cancel*'

while IFS= read -r variable; do
  export "$variable"
done < <(cd "$build" && ctest -R '^scanners$' -N -V | sed -n 's/^[0-9]*:  \([A-Za-z_][A-Za-z0-9_]*=.*\)$/\1/p')

# From here on every program runs with the suite's preload list: only the
# suite is run, and timed by the shell itself.
cd "$build/tests"
SECONDS=0
status=0
./test_scanners --gtest_filter="$filter" --gtest_repeat="$repeats" --gtest_brief=1 || status=$?
echo "repeat-cancel-tests: $repeats repetitions in $SECONDS s, status $status"
exit $status
