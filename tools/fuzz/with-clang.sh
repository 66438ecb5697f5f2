#!/bin/sh
# Compiler and linker launcher of the harnesses' libFuzzer twins in the test
# build: runs the command CMake made for g++ with clang++ (the first argument)
# instead, adding the fuzzer's instrumentation and, at the link, its main,
# and leaving out the warning option only g++ knows.
#
# Usage: with-clang.sh CLANG++ G++ ARGUMENT...
clang=$1
shift 2
for argument; do
  shift
  [ "$argument" = -Wno-subobject-linkage ] || set -- "$@" "$argument"
done
exec "$clang" "$@" -fsanitize=fuzzer
