#!/bin/sh
# Installs the Debian packages the build needs, when any is missing.
# Usage: scripts/deps.sh [extra package ...]
set -e
pkgs="build-essential cmake ninja-build pkg-config qt6-base-dev qtkeychain-qt6-dev libsqlite3-dev zlib1g-dev libbenchmark-dev python3 gzip fonts-wine fonts-dejavu-core $*"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $missing
fi
