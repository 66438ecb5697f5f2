#!/bin/sh
# Usage: shards.sh COUNT PROGRAM [ARG...]
# Runs the GoogleTest program's tests as COUNT shards side by side, for a suite
# whose tests spend their time waiting out the time-outs they check rather
# than working. Each shard has a runtime folder of its own under
# $XDG_RUNTIME_DIR, where the servers its tests start put their sockets. Each
# shard's output follows when it ends; the run fails when any shard fails.
set -u
count=${1:?usage: shards.sh COUNT PROGRAM [ARG...]}
shift
pids=
shard=0
while [ "$shard" -lt "$count" ]; do
    folder=$XDG_RUNTIME_DIR/shard-$shard
    mkdir -p "$folder" && chmod 700 "$folder" || exit 1
    XDG_RUNTIME_DIR=$folder GTEST_TOTAL_SHARDS=$count GTEST_SHARD_INDEX=$shard "$@" >"$folder/output" 2>&1 &
    pids="$pids $!"
    shard=$((shard + 1))
done
# A time limit's SIGTERM ends the shards too.
trap 'kill $pids 2>/dev/null; exit 143' TERM INT
failed=0
shard=0
for pid in $pids; do
    wait "$pid" || failed=1
    echo "--- shard $shard of $count"
    cat "$XDG_RUNTIME_DIR/shard-$shard/output"
    shard=$((shard + 1))
done
exit "$failed"
