#!/bin/sh
# Makes docs/screenshot.png: the program over a sample address book, on a
# virtual X display. Run it again when the main window's look changes.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh xvfb xauth imagemagick x11-utils
sh scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# A copy of the program with a data folder and settings beside it, so it
# reads nothing of the user's.
mkdir -p "$work/app" "$work/home"
mkdir -m 700 "$work/run"
cp build/bin/pellamy "$work/app/"
cp -r build/bin/help "$work/app/"
build/bin/pellamy-mkdb "$work/app/data" --sample 40 >/dev/null
cat > "$work/app/pellamy.ini" <<'INI'
[General]
Run=0
Minimized=0
Sort="Contact.LastName= ASC"
[Main Form]
Left=0
Top=0
Right=960
Bottom=560
Maximized=0
[Contact Grid]
LastName=12;;Last Name;;F
FirstName=11;;First Name;;F
BusinessName=22;;Business Name;;F
City=13;;City;;F
State=12;;State;;F
Work=13;;Work;;F
Email=31;;Email;;F
Category=14;;Category;;F
INI
HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
  xvfb-run -a -s "-screen 0 1000x600x24" sh -c '
    "$1/app/pellamy" & pid=$!
    id=""
    for i in $(seq 1 150); do
      id=$(xwininfo -root -tree | awk "/\"Pellamy\": \(\"pellamy\"/ { print \$1; exit }")
      [ -n "$id" ] && break
      sleep 0.2
    done
    sleep 2
    status=1
    [ -n "$id" ] && import -window "$id" "$1/shot.png" && status=0
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    exit $status' sh "$work"
cp "$work/shot.png" docs/screenshot.png
echo "docs/screenshot.png written"
