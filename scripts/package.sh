#!/bin/sh
# Builds the program and makes the Debian package pellamy_<version>_<arch>.deb
# in the build folder. Its dependencies come from the binaries (dpkg-shlibdeps).
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh dpkg-dev file
sh scripts/build.sh
dir="${BUILD_DIR:-build}"
cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$dir"
ls "$dir"/pellamy_*.deb
