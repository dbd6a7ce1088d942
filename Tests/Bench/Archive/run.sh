#!/usr/bin/env bash
# Creates archives of a tree of small files (tables written back at the end)
# with bench_archive_write and tar files of the same tree with Debian's tar,
# like with like: the stored archive against `tar cf`, the compressed one
# against `tar czf`. The archive writer syncs its output before it ends, so
# each tar is timed with a `sync` of its output in the same timed process.
# Each round runs the four in turn, the order flipped every other round;
# prints each one's wall and processor time and size and min/median/max of
# the time and size ratios. The archives are checked by the reference tool.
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

# timed SIDE: runs one side into $work/out.SIDE as one timed process and
# prints "wall cpu" seconds.
timed() {
  local out=$work/out.$1 wall cpu
  rm -f "$out"
  case $1 in
    stored|compressed) read -r wall cpu _ < <(measure "$work/log.$1" "$tool" "$work/tree" "$out" "$1") ;;
    tar) read -r wall cpu _ < <(measure "$work/log.$1" sh -c 'tar cf "$1" -C "$2" tree && sync "$1"' - "$out" "$work") ;;
    tgz) read -r wall cpu _ < <(measure "$work/log.$1" sh -c 'tar czf "$1" -C "$2" tree && sync "$1"' - "$out" "$work") ;;
  esac
  echo "$wall $cpu"
}

size() { stat -c %s "$work/out.$1"; }

declare -A wall cpu
declare -A ratios
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="stored tar compressed tgz"; else order="tgz compressed tar stored"; fi
  for side in $order; do read -r "wall[$side]" "cpu[$side]" < <(timed "$side"); done
  ratios[stored_wall]+=" $(ratio "${wall[stored]}" "${wall[tar]}")"
  ratios[stored_cpu]+=" $(ratio "${cpu[stored]}" "${cpu[tar]}")"
  ratios[compressed_wall]+=" $(ratio "${wall[compressed]}" "${wall[tgz]}")"
  ratios[compressed_cpu]+=" $(ratio "${cpu[compressed]}" "${cpu[tgz]}")"
  ratios[stored_size]+=" $(ratio "$(size stored)" "$(size tar)")"
  ratios[compressed_size]+=" $(ratio "$(size compressed)" "$(size tgz)")"
  echo "round $round (wall s / CPU s): stored ${wall[stored]}/${cpu[stored]}, tar cf + sync ${wall[tar]}/${cpu[tar]}," \
       "compressed ${wall[compressed]}/${cpu[compressed]}, tar czf + sync ${wall[tgz]}/${cpu[tgz]}"
done
read -r count _ < "$work/log.stored"
for side in stored compressed; do
  python3 "$root/Tests/Tools/kvrref" verify "$work/out.$side" >/dev/null
done
echo "$count files; sizes of the last round: stored archive $(size stored) bytes, tar cf $(size tar) bytes;" \
     "compressed archive $(size compressed) bytes, tar czf $(size tgz) bytes"
# shellcheck disable=SC2086 # the lists are words
{
  print_spread "wall time stored archive / tar cf + sync" ${ratios[stored_wall]}
  print_spread "processor time stored archive / tar cf + sync" ${ratios[stored_cpu]}
  print_spread "wall time compressed archive / tar czf + sync" ${ratios[compressed_wall]}
  print_spread "processor time compressed archive / tar czf + sync" ${ratios[compressed_cpu]}
  print_spread "size stored archive / tar cf" ${ratios[stored_size]}
  print_spread "size compressed archive / tar czf" ${ratios[compressed_size]}
}
