#!/usr/bin/env bash
# Creates archives of a tree of small files (tables written back at the end)
# with bench_archive_write and tar files of the same tree with Debian's tar,
# like with like: the stored archive against `tar cf`, the compressed one
# against `tar czf`. Each round runs the four in turn, the order flipped every
# other round; prints each one's time and size and min/median/max of the time
# and size ratios. The archives are checked by the reference tool.
# Usage: [ROUNDS=3] run.sh BUILD_DIR [FILES]
set -euo pipefail
build=$1
files=${2:-50000}
rounds=${ROUNDS:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$here/../rounds.sh"
tool=$build/Tests/Bench/Archive/bench_archive_write
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-archive-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Game-like small files: text, tables and some incompressible bytes, in
# folders of 100.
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
sync

# timed SIDE: runs one side into $work/out.SIDE and prints its seconds, the
# whole process timed for each.
timed() {
  local t0 t1
  rm -f "$work/out.$1"
  t0=$(now)
  case $1 in
    stored|compressed) "$tool" "$work/tree" "$work/out.$1" "$1" > "$work/count" ;;
    tar) tar cf "$work/out.tar" -C "$work" tree ;;
    tgz) tar czf "$work/out.tgz" -C "$work" tree ;;
  esac
  t1=$(now)
  seconds_between "$t0" "$t1"
}

size() { stat -c %s "$work/out.$1"; }

declare -A secs
stored_ratios=(); compressed_ratios=(); stored_sizes=(); compressed_sizes=()
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="stored tar compressed tgz"; else order="tgz compressed tar stored"; fi
  for side in $order; do secs[$side]=$(timed "$side"); done
  stored_ratios+=("$(ratio "${secs[stored]}" "${secs[tar]}")")
  compressed_ratios+=("$(ratio "${secs[compressed]}" "${secs[tgz]}")")
  stored_sizes+=("$(ratio "$(size stored)" "$(size tar)")")
  compressed_sizes+=("$(ratio "$(size compressed)" "$(size tgz)")")
  echo "round $round: stored ${secs[stored]} s, tar cf ${secs[tar]} s, compressed ${secs[compressed]} s, tar czf ${secs[tgz]} s"
done
read -r count _ < "$work/count"
for side in stored compressed; do
  python3 "$root/Tests/Tools/kvrref" verify "$work/out.$side" >/dev/null
done
echo "$count files; sizes of the last round: stored archive $(size stored) bytes, tar cf $(size tar) bytes;" \
     "compressed archive $(size compressed) bytes, tar czf $(size tgz) bytes"
print_spread "time ratio stored archive / tar cf" "${stored_ratios[@]}"
print_spread "time ratio compressed archive / tar czf" "${compressed_ratios[@]}"
print_spread "size ratio stored archive / tar cf" "${stored_sizes[@]}"
print_spread "size ratio compressed archive / tar czf" "${compressed_sizes[@]}"
