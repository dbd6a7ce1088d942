#!/usr/bin/env bash
# Applies one delta made by Debian's bsdiff with ApplyBsdiff (through
# bench_patch_apply, after conversion to the archive form, whose blocks are
# raw) and with Debian's bspatch (whose blocks are bzip2), alternating the two
# for several rounds. Prints two comparisons, each as min/median/max of its
# ratio over the rounds:
#  - each tool on its own format of the same delta (whole runs: bspatch also
#    decompresses its blocks, ApplyBsdiff reads them raw);
#  - the apply step alone on the same bytes: ApplyBsdiff's whole run against
#    bspatch's whole run less the time bzip2 takes to decompress its three
#    blocks (both then read the base, apply and write the result), and
#    ApplyBsdiff's in-process apply time beside it.
# Usage: [ROUNDS=3] run.sh BUILD_DIR [MB]
set -euo pipefail
build=$1
mb=${2:-100}
rounds=${ROUNDS:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$here/../rounds.sh"
tool=$build/Tests/Bench/Patch/bench_patch_apply
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-patch-XXXXXX")
trap 'rm -rf "$work"' EXIT
size=$((mb * 1024 * 1024))

# A base of mixed content and a next version with scattered edits,
# insertions and a moved region, as a game update has.
/usr/bin/python3 - "$work" "$size" <<'PY'
import os, random, sys
work, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(22)
text = b"".join(b"record %08d value %d\n" % (i, rng.randrange(10**6)) for i in range(size // 48))
base = bytearray(os.urandom(size // 2) + text)[:size]
new = bytearray(base)
full = 100 * 1024 * 1024  # the edit counts are those of a 100 MB base, scaled
for _ in range(max(1, 20000 * size // full)):
    new[rng.randrange(len(new))] ^= 0x5A
for _ in range(max(1, 200 * size // full)):
    at = rng.randrange(len(new))
    new[at:at] = os.urandom(rng.randrange(1, 4096))
cut = len(new) // 3
new = new[cut:cut + len(new) // 10] + new[:cut] + new[cut + len(new) // 10:]
open(os.path.join(work, "base"), "wb").write(base)
open(os.path.join(work, "new"), "wb").write(new)
PY
echo "making the delta with bsdiff (about a minute at 100 MB)..."
bsdiff "$work/base" "$work/new" "$work/delta.bsdiff"
/usr/bin/python3 "$root/Tests/Tools/bsdiff_convert.py" to-archive "$work/delta.bsdiff" "$work/delta.archive"
# bspatch's three bzip2 blocks on their own, to time their decompression.
/usr/bin/python3 - "$work/delta.bsdiff" "$work/block" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
control, diff = struct.unpack("<qq", data[8:24])
parts = [data[32:32 + control], data[32 + control:32 + control + diff], data[32 + control + diff:]]
for i, part in enumerate(parts):
    open("%s.%d.bz2" % (sys.argv[2], i), "wb").write(part)
PY
echo "delta: $(stat -c %s "$work/delta.bsdiff") bytes as bsdiff (bzip2), $(stat -c %s "$work/delta.archive") bytes raw"

ours_whole() {
  local t0 t1
  t0=$(now); "$tool" "$work/base" "$work/delta.archive" "$work/out.ours" > "$work/apply"; t1=$(now)
  seconds_between "$t0" "$t1"
}
theirs_whole() {
  local t0 t1
  t0=$(now); bspatch "$work/base" "$work/out.bspatch" "$work/delta.bsdiff"; t1=$(now)
  seconds_between "$t0" "$t1"
}
theirs_bzip2() {
  local t0 t1
  t0=$(now); bzip2 -dc "$work"/block.*.bz2 > /dev/null; t1=$(now)
  seconds_between "$t0" "$t1"
}

own_format=(); same_bytes=(); in_process=()
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then
    ours=$(ours_whole); theirs=$(theirs_whole); unzip=$(theirs_bzip2)
  else
    unzip=$(theirs_bzip2); theirs=$(theirs_whole); ours=$(ours_whole)
  fi
  apply=$(cat "$work/apply")
  theirs_apply=$(awk -v a="$theirs" -v b="$unzip" 'BEGIN { printf "%.3f\n", a - b }')
  echo "round $round: ApplyBsdiff whole $ours s (apply alone $apply s); bspatch whole $theirs s," \
       "of which bzip2 $unzip s, so apply step $theirs_apply s"
  own_format+=("$(ratio "$ours" "$theirs")")
  same_bytes+=("$(ratio "$ours" "$theirs_apply")")
  in_process+=("$(ratio "$apply" "$theirs_apply")")
done
cmp "$work/out.ours" "$work/new"
cmp "$work/out.bspatch" "$work/new"
echo "ratios ApplyBsdiff / bspatch (below 1: ApplyBsdiff is faster):"
print_spread "own formats, whole runs (raw against bzip2 blocks)" "${own_format[@]}"
print_spread "same bytes, apply step (bspatch less bzip2)" "${same_bytes[@]}"
print_spread "same bytes, ApplyBsdiff in-process apply alone" "${in_process[@]}"
