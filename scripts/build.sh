#!/bin/sh
# Configures (once) and builds into build/. Extra arguments go to cmake's
# configure step, e.g. -DPELLAMY_SANITIZE=ON with BUILD_DIR=build-asan.
set -e
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build}"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja "$@"
fi
cmake --build "$dir" -j "$(nproc)"
