#!/usr/bin/env bash
# Installs a synthetic game (about 1 GiB: 2,000 files, 60 % compressible and
# stored compressed in its source archive, the rest random bytes stored as
# they are) out of two source archives into one archive target with
# `tarnwell-installer run` of a file list, side by side with two peers of
# the same payload, each one timed process: the equal-work peer (peer.py:
# every file read from its source, the compressible part inflated from a
# gzip'd tar and deflated again at the installer's level, each file's MD5,
# all written into one file that is synced before it ends), the main
# comparison; and `tar -xf` of the plain tar, the second line, which syncs
# nothing: beside it, for reference, the same with every file and folder
# it wrote synced, as the installer's archive is. Each round
# runs the four in turn (order flipped every other round) and prints the
# load average and each one's wall and processor seconds and peak memory;
# then min/median/max of the ratios install / peer. The installed archive
# is checked once with the reference tool, the peer's output against the
# payload. BUSY_DISK=MB adds a steady writer beside every side (rounds.sh).
# Usage: [ROUNDS=3] [INSTALL_MB=1024] [BUSY_DISK=MB] run.sh BUILD_DIR
set -euo pipefail
build=$1
rounds=${ROUNDS:-3}
megabytes=${INSTALL_MB:-1024}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$here/../rounds.sh"
installer=$build/tools/tarnwell-installer
writer=$build/Tests/Bench/Archive/bench_archive_write
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-install-archive-XXXXXX")
trap 'busy_disk_stop; rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  TARNWELL_TMP_DIR=$work/tmp
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TARNWELL_TMP_DIR"

# The game's files and the file list that repacks every one into game.kvr.
/usr/bin/python3 - "$work" "$megabytes" <<'PY'
import os, random, sys
work, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(43)
total = megabytes * 1024 * 1024
sizes = [min(int(rng.lognormvariate(12, 1.3)), 40 * 1024 * 1024) for _ in range(2000)]
scale = total / sum(sizes)
words = b"the game keeps its levels, sounds and textures in archives of its own "
entries = []
for i, size in enumerate(sizes):
    size = max(1, int(size * scale))
    kind = "packed" if i % 5 < 3 else "stored"
    name = "Data%d/file%04d.%s" % (i % 7, i, "txt" if kind == "packed" else "dat")
    path = os.path.join(work, "game", kind, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        if kind == "packed":
            f.write((words * (size // len(words) + 1))[:size])
        else:
            f.write(os.urandom(size))
    entries.append((kind, name.replace("/", "\\"), size))
with open(os.path.join(work, "list.xml"), "w") as out:
    out.write('<install><target location="user">')
    out.write('<archive origin="root" path="%s/packed.kvr"><archive origin="root" path="%s/stored.kvr">' % (work, work))
    out.write('<repack_into type="kvr" container="game.kvr" conflict="replace">')
    for kind, name, size in entries:
        out.write('<repack input0="%s" size="%d"/>' % (name, size))
    out.write('</repack_into></archive></archive></target></install>')
PY
"$writer" "$work/game/packed" "$work/packed.kvr" compressed > /dev/null
"$writer" "$work/game/stored" "$work/stored.kvr" stored > /dev/null
tar -cf "$work/game.tar" -C "$work/game" .
tar -czf "$work/packed.tgz" -C "$work/game/packed" .
tar -cf "$work/stored.tar" -C "$work/game/stored" .
sync
echo "payload: $(du -sb "$work/game" | cut -f1) bytes in 2000 files"

# side NAME: one side into a fresh folder, its "wall cpu peak".
side() {
  case $1 in
    install) rm -rf "$work/inst" && mkdir -p "$work/inst"
             measure "$work/run" "$installer" run "$work/list.xml" --install "$work/inst" ;;
    peer) rm -rf "$work/peer" && mkdir -p "$work/peer"
          measure "$work/peer-run" python3 "$here/peer.py" run "$work/packed.tgz" "$work/stored.tar" "$work/peer/game.out" ;;
    tar) rm -rf "$work/untar" && mkdir -p "$work/untar"
         measure "$work/tar" tar -xf "$work/game.tar" -C "$work/untar" ;;
    tarsync) rm -rf "$work/untar" && mkdir -p "$work/untar"
             measure "$work/tarsync" sh -c 'tar -xf "$1" -C "$2" && find "$2" -exec sync {} +' - "$work/game.tar" \
               "$work/untar" ;;
  esac
}

echo "disk: $(disk_state)"
declare -A ratios fig
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="install peer tar tarsync"; else order="tarsync tar peer install"; fi
  busy_disk_start "$work"
  for s in $order; do side "$s" > "$work/fig"; fig[$s]=$(cat "$work/fig"); done
  busy_disk_stop
  read -r iw ic im <<< "${fig[install]}"; read -r pw pc pm <<< "${fig[peer]}"; read -r tw tc tm <<< "${fig[tar]}"
  read -r sw sc _ <<< "${fig[tarsync]}"
  echo "round $round (load $(load)): archive install ${iw} s wall, ${ic} s CPU, ${im} KiB peak;" \
       "equal-work peer ${pw} s, ${pc} s CPU, ${pm} KiB; tar -xf ${tw} s, ${tc} s CPU, ${tm} KiB;" \
       "tar -xf + sync ${sw} s, ${sc} s CPU"
  ratios[pw]+=" $(ratio "$iw" "$pw")"; ratios[pc]+=" $(ratio "$ic" "$pc")"; ratios[pm]+=" $(ratio "$im" "$pm")"
  ratios[tw]+=" $(ratio "$iw" "$tw")"; ratios[tc]+=" $(ratio "$ic" "$tc")"; ratios[tm]+=" $(ratio "$im" "$tm")"
  ratios[sw]+=" $(ratio "$iw" "$sw")"
done
python3 "$root/Tests/Tools/kvrref" verify "$work/inst/game.kvr" > /dev/null
python3 "$here/peer.py" check "$work/peer/game.out" "$work/game/packed" "$work/game/stored"
echo "ratios archive install / peer, disk $(disk_state) (below 1: the install took less):"
# shellcheck disable=SC2086 # the lists are words
{
  print_spread "equal-work peer: wall time (goal: at most 1.0)" ${ratios[pw]}
  print_spread "equal-work peer: processor time" ${ratios[pc]}
  print_spread "equal-work peer: peak memory" ${ratios[pm]}
  print_spread "tar -xf: wall time (goal: at most 1.5)" ${ratios[tw]}
  print_spread "tar -xf: processor time" ${ratios[tc]}
  print_spread "tar -xf: peak memory" ${ratios[tm]}
  print_spread "tar -xf + sync of its files: wall time" ${ratios[sw]}
}
