#!/bin/sh
# Runs the sound demo into a WAV capture and checks with sox that it is
# heard: a loud sample somewhere, and silence at the end of the fade.
# Usage: run-sound-demo.sh <demo program> <capture file>
set -u
program=$1
capture=$2
rm -f "$capture"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
TARNWELL_SOUND_OUTPUT="wav:$capture" "$program" || { echo "sound demo failed"; exit 1; }
peak=$(sox "$capture" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
tail=$(sox "$capture" -n reverse trim 0 0.2 stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
echo "peak $peak, last 0.2 s $tail"
awk -v p="$peak" -v t="$tail" 'BEGIN { exit !(p > 0.05 && t < 0.001) }'
