#!/usr/bin/env bash
# Creates an archive of a 50,000-file tree (files compressed, tables written
# back at the end) with bench_archive_write and a tar file of the same tree
# with Debian's tar, and prints files per second for both and their ratio.
# The archive is checked by the reference tool. Usage: run.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
tool=$build/Tests/Bench/Archive/bench_archive_write
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-archive-XXXXXX")
trap 'rm -rf "$work"' EXIT
files=50000

# Game-like small files: text, tables and some incompressible bytes, in
# 500 folders of 100.
/usr/bin/python3 - "$work/tree" "$files" <<'PY'
import os, random, sys
tree, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(21)
for i in range(count):
    folder = os.path.join(tree, "data%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    size = rng.randrange(200, 6000)
    if i % 5 == 0:
        body = os.urandom(size)
    else:
        body = b"".join(b"entry %d value %d\n" % (i, rng.randrange(1000)) for _ in range(size // 20))
    open(os.path.join(folder, "file%05d.dat" % i), "wb").write(body)
PY

now() { date +%s.%N; }
sync
read -r count ours < <("$tool" "$work/tree" "$work/tree.kvr")
t0=$(now); tar cf "$work/tree.tar" -C "$work" tree; t1=$(now)
python3 "$root/Tests/Tools/kvrref" verify "$work/tree.kvr" >/dev/null
kvr_bytes=$(stat -c %s "$work/tree.kvr")
tar_bytes=$(stat -c %s "$work/tree.tar")
awk -v n="$count" -v ours="$ours" -v t0="$t0" -v t1="$t1" -v kb="$kvr_bytes" -v tb="$tar_bytes" 'BEGIN {
  tar = t1 - t0
  printf "archive writer (compressed, with write-back): %9.0f files/s (%d files, %.2f s)\n", n / ours, n, ours
  printf "tar cf (uncompressed):                        %9.0f files/s (%.2f s)\n", n / tar, tar
  printf "ratio archive / tar (time):                   %9.2f\n", ours / tar
  printf "ratio archive / tar (size):                   %9.2f (%d and %d bytes)\n", kb / tb, kb, tb
}'
