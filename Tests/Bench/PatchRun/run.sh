#!/usr/bin/env bash
# A patch run over 1,000 files (5 % of their bytes changed) with
# `tarnwell-installer run` of a file list of patch repacks (the old files in
# one archive, the patches made by Debian's bsdiff in another) into plain
# files, side by side with a loop of `bspatch` over the same files and
# deltas. Each round runs both (order flipped every other round); the
# results are checked once against the new versions. Prints the ratio
# patch run / bspatch loop as min/median/max (goal: at most 1.0).
# Usage: [ROUNDS=3] [PATCH_FILES=1000] [PATCH_KB=256] run.sh BUILD_DIR
set -euo pipefail
build=$1
rounds=${ROUNDS:-3}
files=${PATCH_FILES:-1000}
kilobytes=${PATCH_KB:-256}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$here/../rounds.sh"
installer=$build/tools/tarnwell-installer
writer=$build/Tests/Bench/Archive/bench_archive_write
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-patch-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  TARNWELL_TMP_DIR=$work/tmp
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TARNWELL_TMP_DIR" "$work/old" "$work/new" "$work/deltas" \
  "$work/patches"

# Old and new versions: records with 5 % of the bytes changed in runs.
/usr/bin/python3 - "$work" "$files" "$kilobytes" <<'PY'
import os, random, sys
work, files, kilobytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(44)
for i in range(files):
    size = kilobytes * 1024 // 2 + rng.randrange(kilobytes * 1024)
    old = bytearray(b"".join(b"entry %07d holds %d\n" % (j, rng.randrange(10**6)) for j in range(size // 24 + 1))[:size])
    new = bytearray(old)
    changed = 0
    while changed < len(new) // 20:
        at, run = rng.randrange(len(new)), rng.randrange(1, 64)
        for k in range(at, min(at + run, len(new))):
            new[k] = rng.randrange(256)
        changed += run
    open(os.path.join(work, "old", "f%04d.bin" % i), "wb").write(old)
    open(os.path.join(work, "new", "f%04d.bin" % i), "wb").write(new)
PY
echo "making $files deltas with bsdiff..."
for old in "$work"/old/*.bin; do
  name=$(basename "$old")
  bsdiff "$old" "$work/new/$name" "$work/deltas/$name.bsdiff"
done
# The archive's patch files: each delta in the archive form inside a patch
# with the digests of the old and the new file.
/usr/bin/python3 - "$work" "$root/Tests/Tools" <<'PY'
import hashlib, os, struct, sys
work, tools = sys.argv[1], sys.argv[2]
sys.path.insert(0, tools)
import bsdiff_convert
def chunk(tag, body):
    return tag + struct.pack("<I", len(body) + 8) + body
names = sorted(os.listdir(os.path.join(work, "old")))
with open(os.path.join(work, "list.xml"), "w") as out:
    out.write('<install><target location="user">')
    out.write('<archive origin="root" path="%s/old.kvr"><archive origin="root" channel="1" path="%s/patches.kvr">'
              % (work, work))
    out.write('<repack_into type="file" conflict="replace">')
    for name in names:
        old = open(os.path.join(work, "old", name), "rb").read()
        new = open(os.path.join(work, "new", name), "rb").read()
        delta = bsdiff_convert.to_archive(open(os.path.join(work, "deltas", name + ".bsdiff"), "rb").read())
        patch = chunk(b"PTCH", struct.pack("<II", len(old), len(new)))
        patch += chunk(b"MD5_", hashlib.md5(old).digest() + hashlib.md5(new).digest())
        patch += chunk(b"XFRM", b"BSDP" + delta)
        open(os.path.join(work, "patches", name + ".ptch"), "wb").write(patch)
        out.write('<repack type="patch" input0="%s" input1="%s.ptch" to="%s" size="%d"/>' % (name, name, name, len(new)))
    out.write('</repack_into></archive></archive></target></install>')
PY
"$writer" "$work/old" "$work/old.kvr" compressed > /dev/null
"$writer" "$work/patches" "$work/patches.kvr" stored > /dev/null

ours() {
  local t0 t1
  rm -rf "$work/inst" && mkdir -p "$work/inst"
  t0=$(now); "$installer" run "$work/list.xml" --install "$work/inst" > "$work/run.log"; t1=$(now)
  seconds_between "$t0" "$t1"
}
theirs() {
  local t0 t1 old name
  rm -rf "$work/out" && mkdir -p "$work/out"
  t0=$(now)
  for old in "$work"/old/*.bin; do
    name=$(basename "$old")
    bspatch "$old" "$work/out/$name" "$work/deltas/$name.bsdiff"
  done
  t1=$(now)
  seconds_between "$t0" "$t1"
}

ratios=()
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then a=$(ours); b=$(theirs); else b=$(theirs); a=$(ours); fi
  echo "round $round: patch run $a s, bspatch loop $b s"
  ratios+=("$(ratio "$a" "$b")")
done
for new in "$work"/new/*.bin; do
  cmp "$new" "$work/inst/$(basename "$new")"
  cmp "$new" "$work/out/$(basename "$new")"
done
echo "ratio patch run / bspatch loop (goal: at most 1.0):"
print_spread "whole runs" "${ratios[@]}"
