#!/usr/bin/env bash
# Applies one 100 MB delta made by Debian's bsdiff with ApplyBsdiff (through
# bench_patch_apply, after conversion to the archive form) and with Debian's
# bspatch, and prints both times and their ratio. Usage: run.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
tool=$build/Tests/Bench/Patch/bench_patch_apply
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-patch-XXXXXX")
trap 'rm -rf "$work"' EXIT
size=$((100 * 1024 * 1024))

# A base of mixed content and a next version with scattered edits,
# insertions and a moved region, as a game update has.
/usr/bin/python3 - "$work" "$size" <<'PY'
import os, random, sys
work, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(22)
text = b"".join(b"record %08d value %d\n" % (i, rng.randrange(10**6)) for i in range(size // 48))
base = bytearray(os.urandom(size // 2) + text)[:size]
new = bytearray(base)
for _ in range(20000):
    new[rng.randrange(len(new))] ^= 0x5A
for _ in range(200):
    at = rng.randrange(len(new))
    new[at:at] = os.urandom(rng.randrange(1, 4096))
cut = len(new) // 3
new = new[cut:cut + len(new) // 10] + new[:cut] + new[cut + len(new) // 10:]
open(os.path.join(work, "base"), "wb").write(base)
open(os.path.join(work, "new"), "wb").write(new)
PY
echo "making the delta with bsdiff (about a minute)..."
bsdiff "$work/base" "$work/new" "$work/delta.bsdiff"
/usr/bin/python3 "$root/Tests/Tools/bsdiff_convert.py" to-archive "$work/delta.bsdiff" "$work/delta.archive"
echo "delta: $(stat -c %s "$work/delta.bsdiff") bytes as bsdiff, $(stat -c %s "$work/delta.archive") bytes raw"

now() { date +%s.%N; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
best_ours=999999; best_apply=999999; best_bspatch=999999
for _ in 1 2 3; do
  t0=$(now); apply=$("$tool" "$work/base" "$work/delta.archive" "$work/out.ours"); t1=$(now)
  bspatch "$work/base" "$work/out.bspatch" "$work/delta.bsdiff"; t2=$(now)
  best_ours=$(min "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "$best_ours")
  best_apply=$(min "$apply" "$best_apply")
  best_bspatch=$(min "$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')" "$best_bspatch")
done
cmp "$work/out.ours" "$work/new"
cmp "$work/out.bspatch" "$work/new"
awk -v ours="$best_ours" -v apply="$best_apply" -v theirs="$best_bspatch" 'BEGIN {
  printf "ApplyBsdiff, whole run (read, apply, write): %8.3f s\n", ours
  printf "ApplyBsdiff, apply alone:                    %8.3f s\n", apply
  printf "Debian bspatch, whole run (bzip2 blocks):    %8.3f s\n", theirs
  printf "ratio bspatch / ApplyBsdiff (whole runs):    %8.2f\n", theirs / ours
}'
