#!/bin/sh
# Builds the program and starts it. The first build puts an empty database in
# build/bin/data; tools/pellamy-mkdb can fill another one with sample contacts.
set -e
cd "$(dirname "$0")/.."
extra=""
[ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ] && extra="xvfb xauth"
sh scripts/deps.sh $extra
sh scripts/build.sh
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
  echo "No display found: starting Pellamy on a virtual X display."
  exec xvfb-run -a build/bin/pellamy
fi
exec build/bin/pellamy
