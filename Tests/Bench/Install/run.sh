#!/usr/bin/env bash
# Installs a synthetic game (about 1 GiB: 2,000 files of log-normal sizes,
# 60 % compressible and stored compressed, a few above the 20 MiB job size
# limit) out of source archives into plain files with `tarnwell-installer
# copy`, side by side with a peer doing the same work in one timed process:
# `tar -xf` of the stored part and `tar -xzf` of the compressible part (and,
# on a second line, the compressible part by `tar --zstd -xf`). Each round
# runs the sides in turn (order flipped every other round) and prints wall
# and CPU seconds and peak memory of each; then the scaling of the install
# over 2, 4 and 8 compute threads, and the peak memory of the install and of
# the peer on a payload of the same shape an eighth the size (flat memory:
# files above 1 MiB stream in pieces and the reader's byte budget bounds the
# rest).
# Usage: [ROUNDS=3] run.sh BUILD_DIR [MEGABYTES]
set -euo pipefail
build=$1
rounds=${ROUNDS:-3}
megabytes=${2:-1024}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../rounds.sh"
installer=$build/tools/tarnwell-installer
writer=$build/Tests/Bench/Archive/bench_archive_write
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  TARNWELL_TMP_DIR=$work/tmp
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TARNWELL_TMP_DIR"

# game FOLDER MEGABYTES: packed/ (compressible) and stored/ (random bytes).
game() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, random, sys
root, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(41)
budget, files = megabytes << 20, 2000
sizes = [min(int(rng.lognormvariate(12, 1.6)), 60 << 20) for _ in range(files)]
for i in range(4):
    sizes[i * 500] = (21 << 20) + i * 4096  # above the job size limit
big = sum(sizes[i * 500] for i in range(4))
scale = max(budget - big, 0) / (sum(sizes) - big)
text = b"".join(b"unit %d health %d armour %d\n" % (i, i * 7 % 100, i % 13) for i in range(400000))[:8 << 20]
noise = os.urandom(8 << 20)
for i, size in enumerate(sizes):
    size = size if i % 500 == 0 else int(size * scale)
    packed = rng.random() < 0.6
    source = text if packed else noise
    folder = os.path.join(root, "packed" if packed else "stored", "data%02d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%04d.dat" % i), "wb") as out:
        while size > 0:
            piece = min(size, len(source))
            out.write(source[:piece])
            size -= piece
PY
}

prepare() {
  rm -rf "$work/src" "$work/archives"
  mkdir -p "$work/src" "$work/archives"
  game "$work/src" "$1"
  "$writer" "$work/src/packed" "$work/archives/packed.kvr" compressed > /dev/null
  "$writer" "$work/src/stored" "$work/archives/stored.kvr" stored > /dev/null
  tar cf "$work/archives/stored.tar" -C "$work/src" stored
  tar czf "$work/archives/packed.tgz" -C "$work/src" packed
  tar --zstd -cf "$work/archives/packed.tar.zst" -C "$work/src" packed
  sync
}

# side NAME [THREADS]: one side into a fresh folder, its figures.
side() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  case $1 in
    install) measure "$work/install" "$installer" copy "$work/archives/stored.kvr" "$work/archives/packed.kvr" \
               --install "$work/out" --compute-threads "${2:-$(( $(nproc) - 2 ))}" ;;
    tgz) measure "$work/tgz" sh -c 'tar -xf "$1/stored.tar" -C "$2" && tar -xzf "$1/packed.tgz" -C "$2"' - \
           "$work/archives" "$work/out" ;;
    zstd) measure "$work/zstd" sh -c 'tar -xf "$1/stored.tar" -C "$2" && tar --zstd -xf "$1/packed.tar.zst" -C "$2"' - \
            "$work/archives" "$work/out" ;;
  esac
}

prepare "$megabytes"
echo "payload: $(du -sm "$work/src" | cut -f1) MiB in $(find "$work/src" -type f | wc -l) files"
declare -A ratios
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="install tgz zstd"; else order="zstd tgz install"; fi
  declare -A fig
  for s in $order; do fig[$s]=$(side "$s"); done
  read -r iw ic im <<< "${fig[install]}"; read -r gw gc gm <<< "${fig[tgz]}"; read -r zw zc zm <<< "${fig[zstd]}"
  echo "round $round: install ${iw} s wall, ${ic} s CPU, ${im} KiB peak; tar -xf + tar -xzf ${gw} s, ${gc} s CPU," \
       "${gm} KiB peak; tar -xf + tar --zstd -xf ${zw} s, ${zc} s CPU, ${zm} KiB peak"
  ratios[gw]+=" $(ratio "$iw" "$gw")"; ratios[gc]+=" $(ratio "$ic" "$gc")"; ratios[gm]+=" $(ratio "$im" "$gm")"
  ratios[zw]+=" $(ratio "$iw" "$zw")"; ratios[zc]+=" $(ratio "$ic" "$zc")"
done
side install > /dev/null
# The installed tree holds both parts' files byte for byte.
for part in packed stored; do (cd "$work/src/$part" && find . -type f -exec md5sum {} +); done > "$work/sums"
(cd "$work/out" && md5sum -c --quiet "$work/sums")
echo "ratios install / peer (below 1: the install took less):"
# shellcheck disable=SC2086 # the lists are words
{
  print_spread "tar -xf + tar -xzf: wall time" ${ratios[gw]}
  print_spread "tar -xf + tar -xzf: processor time" ${ratios[gc]}
  print_spread "tar -xf + tar -xzf: peak memory" ${ratios[gm]}
  print_spread "tar -xf + tar --zstd -xf: wall time" ${ratios[zw]}
  print_spread "tar -xf + tar --zstd -xf: processor time" ${ratios[zc]}
}
for threads in 2 4 8; do
  read -r w c m <<< "$(side install "$threads")"
  echo "compute threads $threads: ${w} s wall, ${c} s CPU, ${m} KiB peak"
done
read -r _ _ full <<< "$(side install)"
read -r _ _ full_peer <<< "$(side tgz)"
small=$((megabytes / 8))
prepare "$small"
read -r _ _ part <<< "$(side install)"
read -r _ _ part_peer <<< "$(side tgz)"
echo "peak memory, install / tar -xf + tar -xzf: ${full} / ${full_peer} KiB for ${megabytes} MiB," \
     "${part} / ${part_peer} KiB for ${small} MiB; install ${megabytes} MiB / ${small} MiB: $(ratio "$full" "$part")"
