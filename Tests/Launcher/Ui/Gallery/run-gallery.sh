#!/bin/sh
# Photographs the widget gallery under Xvfb (with a compositor, for the
# translucent dialogs) and compares each picture with its reference.
# Usage: run-gallery.sh <gallery program> <output folder> <reference folder>
set -u
program=$1
out=$2
reference=$3
# Pixels that may differ (anti-aliasing, 8% colour fuzz) per picture.
tolerance=${GALLERY_TOLERANCE:-150}

rm -rf "$out"
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The X and D-Bus client libraries keep allocations until exit; the
# gallery is no leak test.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The windows photograph themselves as they are shown.
export TARNWELL_SNAPSHOT_DIR="$out/snapshots"

xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  xcompmgr >/dev/null 2>&1 &
  compositor=$!
  "$0" "$1"
  status=$?
  kill $compositor 2>/dev/null
  exit $status' "$program" "$out" || { echo "gallery failed"; exit 1; }

failed=0
for shot in Prompt InstallScreen ReinstallScreen OptionsScreen ProgressScreen RelaunchDialog ConnectionInfoDialog; do
  [ -s "$TARNWELL_SNAPSHOT_DIR/$shot.png" ] || { echo "no snapshot of $shot"; failed=1; }
done
for ref in "$reference"/*.png; do
  name=$(basename "$ref")
  shot="$out/$name"
  if [ ! -f "$shot" ]; then
    echo "missing: $name"; failed=1; continue
  fi
  differing=$(compare -metric AE -fuzz 8% "$shot" "$ref" "$out/diff-$name" 2>&1 >/dev/null)
  echo "$name: $differing differing pixels"
  case $differing in
    ''|*[!0-9]*) failed=1 ;;
    *) [ "$differing" -le "$tolerance" ] || failed=1 ;;
  esac
done
exit $failed
