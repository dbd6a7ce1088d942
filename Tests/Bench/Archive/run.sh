#!/usr/bin/env bash
# Creates archives of a tree of small files (tables written back at the end)
# with bench_archive_write and tar files of the same tree with Debian's tar,
# like with like: the stored archive against `tar cf`, the compressed one
# against `tar czf`. The archive writer syncs its output before it ends, so
# each tar is timed with a `sync` of its output in the same timed process.
# For each tree size, each round runs the four in turn, the order flipped
# every other round; prints each one's wall and processor time, peak memory
# and size, and min/median/max of the time and size ratios. Memory is set
# against the size of the archive's own tables (everything after the last
# file's bytes: name list, attributes, hash and block tables), both as the
# whole peak and as the peak above that of an archive of no files (the
# program's libraries and an empty archive): against one such archive made
# before the rounds, and against one made in each round, whose own peak
# moves by a few hundred KiB from run to run. Each round also runs the
# archive writer once more on each tree, untimed, for its private memory
# (anonymous pages, sampled): the steady measure, which the shared library
# pages a process maps do not move. The archives are checked by the
# reference tool. Processor time is the kernel's account to the microsecond
# (bench_rusage), as the runs at 10k files take a few tens of milliseconds;
# each round prints the load average. BUSY_DISK=MB adds a steady writer
# beside the timed sides (rounds.sh).
# Usage: [ROUNDS=3] [FILES="10000 50000 200000"] [BUSY_DISK=MB] run.sh BUILD_DIR [FILES]
set -euo pipefail
build=$1
sizes=${2:-${FILES:-10000 50000 200000}}
rounds=${ROUNDS:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$here/../rounds.sh"
tool=$build/Tests/Bench/Archive/bench_archive_write
kvrref=$root/Tests/Tools/kvrref
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-archive-XXXXXX")
trap 'busy_disk_stop; rm -rf "$work"' EXIT

# make_tree COUNT: game-like small files in $work/tree: text, tables and some
# incompressible bytes, in folders of 100.
make_tree() {
  rm -rf "$work/tree"
  /usr/bin/python3 - "$work/tree" "$1" <<'PY'
import os, random, sys
tree, count = sys.argv[1], int(sys.argv[2])
os.makedirs(tree)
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
}

# timed SIDE: runs one side into $work/out.SIDE as one timed process and
# prints "wall cpu peak" (seconds, seconds, KiB).
timed() {
  local out=$work/out.$1
  rm -f "$out"
  case $1 in
    stored|compressed) measure "$work/log.$1" "$tool" "$work/tree" "$out" "$1" ;;
    empty) measure "$work/log.$1" "$tool" "$work/empty" "$out" stored ;;
    tar) measure "$work/log.$1" sh -c 'tar cf "$1" -C "$2" tree && sync "$1"' - "$out" "$work" ;;
    tgz) measure "$work/log.$1" sh -c 'tar czf "$1" -C "$2" tree && sync "$1"' - "$out" "$work" ;;
  esac
}

size() { stat -c %s "$work/out.$1"; }

# private SIDE: the peak private memory (KiB) of one more, untimed run of
# the archive writer.
private() {
  local tree=$work/tree mode=$1
  if [ "$1" = empty ]; then tree=$work/empty mode=stored; fi
  rm -f "$work/private.kvr"
  python3 "$here/../private_peak.py" "$work/log.private" "$tool" "$tree" "$work/private.kvr" "$mode"
  rm -f "$work/private.kvr"
}

# tables SIDE: bytes of the archive after the end of its last file's bytes.
tables() {
  local end total
  end=$(python3 "$kvrref" ls -l "$work/out.$1" | awk '{ e = $4 + $5; if (e > m) m = e } END { printf "%d\n", m }')
  total=$(python3 "$kvrref" info "$work/out.$1" | awk -F= '$1 == "archive_size" { print $2 }')
  echo $((total - end))
}

# The fixed part of the writer's memory: an archive of no files.
make_tree 0
timed stored > "$work/fig"
read -r _ _ empty_peak < "$work/fig"
mkdir -p "$work/empty"

# above_tables PEAKS EMPTIES KIB: each round's peak above its archive of no
# files, in sizes of the tables.
above_tables() {
  local peaks empties i
  read -r -a peaks <<<"$1"
  read -r -a empties <<<"$2"
  for i in "${!peaks[@]}"; do
    awk -v p="${peaks[$i]}" -v e="${empties[$i]}" -v t="$3" 'BEGIN { printf "%.4f\n", (p - e) / t }'
  done
}

run_size() {
  local files=$1 round side order count
  local -A wall cpu peak anon ratios
  make_tree "$files"
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) = 1 ]; then order="empty stored tar compressed tgz"; else order="tgz compressed tar stored empty"; fi
    busy_disk_start "$work"
    for side in $order; do
      timed "$side" > "$work/fig"
      read -r "wall[$side]" "cpu[$side]" "peak[$side]" < "$work/fig"
    done
    busy_disk_stop
    for side in $order; do
      case $side in empty|stored|compressed) anon[$side]=$(private "$side") ;; esac
    done
    ratios[stored_wall]+=" $(ratio "${wall[stored]}" "${wall[tar]}")"
    ratios[stored_cpu]+=" $(ratio "${cpu[stored]}" "${cpu[tar]}")"
    ratios[compressed_wall]+=" $(ratio "${wall[compressed]}" "${wall[tgz]}")"
    ratios[compressed_cpu]+=" $(ratio "${cpu[compressed]}" "${cpu[tgz]}")"
    ratios[stored_size]+=" $(ratio "$(size stored)" "$(size tar)")"
    ratios[compressed_size]+=" $(ratio "$(size compressed)" "$(size tgz)")"
    ratios[stored_peak]+=" ${peak[stored]}"
    ratios[compressed_peak]+=" ${peak[compressed]}"
    ratios[empty_peak]+=" ${peak[empty]}"
    ratios[stored_anon]+=" ${anon[stored]}"
    ratios[compressed_anon]+=" ${anon[compressed]}"
    ratios[empty_anon]+=" ${anon[empty]}"
    echo "round $round (load $(load); wall s / CPU s / peak KiB): stored ${wall[stored]}/${cpu[stored]}/${peak[stored]}," \
         "tar cf + sync ${wall[tar]}/${cpu[tar]}/${peak[tar]}," \
         "compressed ${wall[compressed]}/${cpu[compressed]}/${peak[compressed]}," \
         "tar czf + sync ${wall[tgz]}/${cpu[tgz]}/${peak[tgz]}, no files -/-/${peak[empty]};" \
         "private KiB: stored ${anon[stored]}, compressed ${anon[compressed]}, no files ${anon[empty]}"
  done
  read -r count _ < "$work/log.stored"
  for side in stored compressed; do
    python3 "$kvrref" verify "$work/out.$side" >/dev/null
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
  for side in stored compressed; do
    local kib lo mid hi
    kib=$(( ($(tables "$side") + 1023) / 1024 ))
    read -r lo mid hi < <(spread ${ratios[${side}_peak]} | awk '{ printf "%d %d %d\n", $1, $2, $3 }')
    echo "$side archive: tables $kib KiB; peak memory $lo / $mid / $hi KiB," \
         "$(awk -v p="$hi" -v t="$kib" 'BEGIN { printf "%.2f", p / t }') x the tables;" \
         "above an archive of no files ($empty_peak KiB)" \
         "$(awk -v p="$hi" -v e="$empty_peak" -v t="$kib" 'BEGIN { printf "%.2f", (p - e) / t }') x the tables"
    read -r lo mid hi < <(spread ${ratios[empty_peak]} | awk '{ printf "%d %d %d\n", $1, $2, $3 }')
    print_spread "$side peak above the round's no files / tables" \
      $(above_tables "${ratios[${side}_peak]}" "${ratios[empty_peak]}" "$kib")
    if [ "$side" = stored ]; then echo "  (an archive of no files in the rounds: $lo / $mid / $hi KiB)"; fi
    print_spread "$side private memory above no files / tables" \
      $(above_tables "${ratios[${side}_anon]}" "${ratios[empty_anon]}" "$kib")
  done
}

echo "disk: $(disk_state)"
for files in $sizes; do
  echo "-- $files files"
  run_size "$files"
done
