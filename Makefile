# make test: installs what is missing, builds with AddressSanitizer and
#            UndefinedBehaviorSanitizer into build/ (the benchmarks too, so
#            that they keep compiling) and runs every suite, then
#            builds the threaded tests with ThreadSanitizer into build/tsan/
#            and runs them again there.
# make run:  builds the program (release) into build/release/ and runs it on
#            the sample pages (tools/run-samples.sh): it prints the path of
#            the searchable PDF it wrote.
# make bench: builds the benchmarks (release) and runs the peer comparisons.

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap test run bench clean

all: test

bootstrap:
	@tools/bootstrap.sh

test: bootstrap
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDREL_SANITIZE=ON -DONDREL_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)
	@cd build && ctest --output-on-failure -j $(JOBS)
	@cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDREL_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target threaded_tests
	@cd build/tsan && ctest --output-on-failure -j $(JOBS)

run: bootstrap
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DONDREL_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/release -j $(JOBS)
	@tools/run-samples.sh build/release

bench: bootstrap
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DONDREL_TESTS=OFF -DONDREL_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/release -j $(JOBS)
	@if [ -x bench/run.sh ]; then bench/run.sh build/release; else echo "no benchmarks yet"; fi

clean:
	rm -rf build
