#!/bin/sh
# Builds everything and runs every test.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh poppler-utils python3-vobject python3-ldap python3-xlrd xvfb xauth dpkg-dev file lintian desktop-file-utils appstream radicale xandikos openssl
sh scripts/build.sh
cd "${BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
