#!/usr/bin/env bash
# Installs a synthetic game (about 1 GiB: 2,000 files of log-normal sizes,
# 60 % compressible and stored compressed, a few above the 20 MiB job size
# limit) out of source archives into plain files with `tarnwell-installer
# copy`, side by side with a peer doing the same work in one timed process:
# `tar -xf` of the stored part and `tar -xzf` of the compressible part (and,
# on a second line, the compressible part by `tar --zstd -xf`), then, as the
# installer syncs each file it writes, every written file and folder synced
# (`sync` of each, one process for all). Each round runs the sides in turn
# (order flipped every other round) and prints the load average and wall and
# CPU seconds and peak memory of each; both sides' outputs are checked
# against the payload; the system calls of each side per file
# (`strace -f -c`, one untimed run each) are printed; then the scaling of the install
# over 2, 4 and 8 compute threads, and the peak memory of the install and of
# the peer on a payload of the same shape an eighth the size (flat memory:
# files above 1 MiB stream in pieces and the reader's byte budget bounds the
# rest).
# BUSY_DISK=MB adds a steady writer beside every side (rounds.sh).
# Usage: [ROUNDS=3] [BUSY_DISK=MB] run.sh BUILD_DIR [MEGABYTES]
set -euo pipefail
build=$1
rounds=${ROUNDS:-3}
megabytes=${2:-1024}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../rounds.sh"
installer=$build/tools/tarnwell-installer
writer=$build/Tests/Bench/Archive/bench_archive_write
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-install-XXXXXX")
trap 'busy_disk_stop; rm -rf "$work"' EXIT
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
  # As the installer lays them out: both parts' files side by side.
  tar cf "$work/archives/stored.tar" -C "$work/src/stored" .
  tar czf "$work/archives/packed.tgz" -C "$work/src/packed" .
  tar --zstd -cf "$work/archives/packed.tar.zst" -C "$work/src/packed" .
  sync
}

# side NAME [THREADS]: one side into a fresh folder, its figures.
side() { fresh_out; command_of "$@"; measure "$work/$1" "${cmd[@]}"; }

fresh_out() { rm -rf "$work/out" && mkdir -p "$work/out"; }

# command_of NAME [THREADS]: the side's command in cmd.
command_of() {
  case $1 in
    install) cmd=("$installer" copy "$work/archives/stored.kvr" "$work/archives/packed.kvr"
                  --install "$work/out" --compute-threads "${2:-$(( $(nproc) - 2 ))}") ;;
    tgz) cmd=(sh -c 'tar -xf "$1/stored.tar" -C "$2" && tar -xzf "$1/packed.tgz" -C "$2" && find "$2" -exec sync {} +'
              - "$work/archives" "$work/out") ;;
    zstd) cmd=(sh -c 'tar -xf "$1/stored.tar" -C "$2" && tar --zstd -xf "$1/packed.tar.zst" -C "$2" &&
                      find "$2" -exec sync {} +' - "$work/archives" "$work/out") ;;
  esac
}

# check: the last side's tree holds both parts' files byte for byte.
check() {
  (cd "$work/out" && md5sum -c --quiet "$work/sums")
}

# calls NAME: the system calls of one more, untimed run of a side (strace).
calls() {
  fresh_out
  command_of "$1"
  strace -f -c -o "$work/strace.$1" "${cmd[@]}" > /dev/null
  check
  awk '$NF == "total" { print $4 }' "$work/strace.$1"
}

prepare "$megabytes"
files=$(find "$work/src" -type f | wc -l)
echo "payload: $(du -sm "$work/src" | cut -f1) MiB in $files files"
for part in packed stored; do (cd "$work/src/$part" && find . -type f -exec md5sum {} +); done > "$work/sums"
echo "disk: $(disk_state)"
declare -A ratios fig
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="install tgz zstd"; else order="zstd tgz install"; fi
  busy_disk_start "$work"
  for s in $order; do
    side "$s" > "$work/fig"
    fig[$s]=$(cat "$work/fig")
    if [ "$round" = 1 ]; then check; fi
  done
  busy_disk_stop
  read -r iw ic im <<< "${fig[install]}"; read -r gw gc gm <<< "${fig[tgz]}"; read -r zw zc zm <<< "${fig[zstd]}"
  echo "round $round (load $(load)): install ${iw} s wall, ${ic} s CPU, ${im} KiB peak; tar -xf + tar -xzf + sync" \
       "${gw} s, ${gc} s CPU, ${gm} KiB peak; tar -xf + tar --zstd -xf + sync ${zw} s, ${zc} s CPU, ${zm} KiB peak"
  ratios[gw]+=" $(ratio "$iw" "$gw")"; ratios[gc]+=" $(ratio "$ic" "$gc")"; ratios[gm]+=" $(ratio "$im" "$gm")"
  ratios[zw]+=" $(ratio "$iw" "$zw")"; ratios[zc]+=" $(ratio "$ic" "$zc")"
done
echo "ratios install / peer, disk $(disk_state) (below 1: the install took less):"
# shellcheck disable=SC2086 # the lists are words
{
  print_spread "tar -xf + tar -xzf + sync: wall time" ${ratios[gw]}
  print_spread "tar -xf + tar -xzf + sync: processor time" ${ratios[gc]}
  print_spread "tar -xf + tar -xzf + sync: peak memory" ${ratios[gm]}
  print_spread "tar -xf + tar --zstd -xf + sync: wall time" ${ratios[zw]}
  print_spread "tar -xf + tar --zstd -xf + sync: processor time" ${ratios[zc]}
}
install_calls=$(calls install) peer_calls=$(calls tgz)
echo "system calls per file (strace -f -c, $files files): install $(ratio "$install_calls" "$files")" \
     "($install_calls), tar -xf + tar -xzf + sync $(ratio "$peer_calls" "$files") ($peer_calls)"
for threads in 2 4 8; do
  side install "$threads" > "$work/fig"; read -r w c m < "$work/fig"
  echo "compute threads $threads: ${w} s wall, ${c} s CPU, ${m} KiB peak"
done
side install > "$work/fig"; read -r _ _ full < "$work/fig"
side tgz > "$work/fig"; read -r _ _ full_peer < "$work/fig"
small=$((megabytes / 8))
prepare "$small"
side install > "$work/fig"; read -r _ _ part < "$work/fig"
side tgz > "$work/fig"; read -r _ _ part_peer < "$work/fig"
echo "peak memory, install / tar -xf + tar -xzf: ${full} / ${full_peer} KiB for ${megabytes} MiB," \
     "${part} / ${part_peer} KiB for ${small} MiB; install ${megabytes} MiB / ${small} MiB: $(ratio "$full" "$part")"
