#!/usr/bin/env bash
# Installs a synthetic game (about 1 GiB: 2,000 files of log-normal sizes,
# 60 % compressible and stored compressed, a few above the 20 MiB job size
# limit) out of source archives into plain files with `tarnwell-installer
# copy`, side by side with `tar -xf` of the same payload and `tar -xzf` of its
# compressible part. Each round runs the sides in turn (order flipped every
# other round) and prints wall and CPU seconds and peak memory; then the
# scaling of the install over 2, 4 and 8 compute threads, and the peak memory
# of a payload half the size (flat memory: the water marks bound it).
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
scale = budget / sum(sizes)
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

# measure OUT COMMAND...: runs it under /usr/bin/time; "wall cpu rss_kib".
measure() {
  local out=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$out.log" 2>&1
  awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

prepare() {
  rm -rf "$work/src" "$work/archives"
  mkdir -p "$work/src" "$work/archives"
  game "$work/src" "$1"
  "$writer" "$work/src/packed" "$work/archives/packed.kvr" compressed > /dev/null
  "$writer" "$work/src/stored" "$work/archives/stored.kvr" stored > /dev/null
  tar cf "$work/archives/all.tar" -C "$work/src" packed stored
  tar czf "$work/archives/packed.tgz" -C "$work/src" packed
  sync
}

# side NAME [THREADS]: one side into a fresh folder, its figures.
side() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  case $1 in
    install) measure "$work/install" "$installer" copy "$work/archives/stored.kvr" "$work/archives/packed.kvr" \
               --install "$work/out" --compute-threads "${2:-$(( $(nproc) - 2 ))}" ;;
    tar) measure "$work/tar" tar -xf "$work/archives/all.tar" -C "$work/out" ;;
    tgz) measure "$work/tgz" tar -xzf "$work/archives/packed.tgz" -C "$work/out" ;;
  esac
}

prepare "$megabytes"
echo "payload: $(du -sm "$work/src" | cut -f1) MiB in $(find "$work/src" -type f | wc -l) files"
ratios=(); tgz_ratios=()
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="install tar tgz"; else order="tgz tar install"; fi
  declare -A fig
  for s in $order; do fig[$s]=$(side "$s"); done
  read -r iw ic im <<< "${fig[install]}"; read -r tw tc tm <<< "${fig[tar]}"; read -r gw gc gm <<< "${fig[tgz]}"
  echo "round $round: install ${iw} s wall, ${ic} s CPU, ${im} KiB peak; tar -xf ${tw} s, ${tc} s CPU;" \
       "tar -xzf (compressible part) ${gw} s, ${gc} s CPU"
  ratios+=("$(ratio "$iw" "$tw")"); tgz_ratios+=("$(ratio "$iw" "$gw")")
done
side install > /dev/null
# The installed tree holds both parts' files byte for byte.
for part in packed stored; do (cd "$work/src/$part" && find . -type f -exec md5sum {} +); done > "$work/sums"
(cd "$work/out" && md5sum -c --quiet "$work/sums")
print_spread "wall time ratio install / tar -xf" "${ratios[@]}"
print_spread "wall time ratio install / tar -xzf (compressible)" "${tgz_ratios[@]}"
for threads in 2 4 8; do
  read -r w c m <<< "$(side install "$threads")"
  echo "compute threads $threads: ${w} s wall, ${c} s CPU, ${m} KiB peak"
done
read -r _ _ full <<< "$(side install)"
prepare $((megabytes / 2))
read -r _ _ half <<< "$(side install)"
echo "peak memory: ${full} KiB for ${megabytes} MiB, ${half} KiB for $((megabytes / 2)) MiB"
