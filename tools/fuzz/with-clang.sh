#!/bin/sh
# Compiler and linker launcher of the harnesses' libFuzzer twins in the test
# build: runs the command CMake made for g++ with clang++ (the first argument)
# instead, adding the fuzzer's instrumentation and, at the link, its main.
#
# Usage: with-clang.sh CLANG++ G++ ARGUMENT...
clang=$1
shift 2
exec "$clang" "$@" -fsanitize=fuzzer
