#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) in build-sanitizers/, together with the libFuzzer targets that
# scripts/fuzz.sh runs. Any report stops the program and fails its test.
# The desktop area (Qt, the browser engine) is left out: its libraries are
# not instrumented and their own allocations would be reported as leaks.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZER_BUILD_DIR:-build-sanitizers}
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIVAZAZA_SANITIZE=ON -DRIVAZAZA_FUZZ=ON -DRIVAZAZA_BENCH=OFF -DRIVAZAZA_WERROR=$WERROR \
  -DRIVAZAZA_AREAS="util;xbase;sandbox;component;core" "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
