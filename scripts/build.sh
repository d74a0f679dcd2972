#!/usr/bin/env bash
# Configures and builds RivaZAZa in build/ (Release with debug info).
# Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DRIVAZAZA_WERROR=$WERROR "$@"
# BUILD_TARGETS limits the build to some targets (the demo builds only the
# programs it runs); empty builds everything, tests and benchmarks included.
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
