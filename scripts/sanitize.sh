#!/usr/bin/env bash
# Builds the test suite with AddressSanitizer + UndefinedBehaviorSanitizer in
# build-sanitize/ and runs it. Slow (several times a normal build and run), so
# not part of .ci/run. Extra arguments go to ctest, e.g. -R foundation_tests.
#   scripts/sanitize.sh [ctest arguments]
# JOBS sets the build's parallelism (default 3: the machine is shared).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
jobs="${JOBS:-3}"
# Unoptimised: it compiles in about half the time of an optimised build, and
# the reports point at exact lines.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_SANITIZE=ON \
  -DCORVALEN_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j"$jobs"
# Leaks are checked; a finding stops the test it is found in. No
# strict_string_checks: libxkbcommon-x11 (the screenshots under Xvfb) hands
# strndup a buffer without a terminating zero, which that check reports.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-sanitize
ctest -j2 --output-on-failure "$@"
