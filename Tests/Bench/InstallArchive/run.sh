#!/usr/bin/env bash
# Installs a synthetic game (about 1 GiB: 2,000 files, 60 % compressible and
# stored compressed in its source archive, the rest random bytes stored as
# they are) out of two source archives into one archive target with
# `tarnwell-installer run` of a file list, side by side with `tar -xf` of the
# same payload. Each round runs both (order flipped every other round); the
# installed archive is checked once with the reference tool. Prints the ratio
# install / tar as min/median/max over the rounds (goal: at most 1.5).
# Usage: [ROUNDS=3] [INSTALL_MB=1024] run.sh BUILD_DIR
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
trap 'rm -rf "$work"' EXIT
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
echo "payload: $(du -sb "$work/game" | cut -f1) bytes in 2000 files"

ours() {
  local t0 t1
  rm -rf "$work/inst" && mkdir -p "$work/inst"
  t0=$(now); "$installer" run "$work/list.xml" --install "$work/inst" > "$work/run.log"; t1=$(now)
  seconds_between "$t0" "$t1"
}
theirs() {
  local t0 t1
  rm -rf "$work/untar" && mkdir -p "$work/untar"
  t0=$(now); tar -xf "$work/game.tar" -C "$work/untar"; t1=$(now)
  seconds_between "$t0" "$t1"
}

ratios=()
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then a=$(ours); b=$(theirs); else b=$(theirs); a=$(ours); fi
  echo "round $round: archive install $a s, tar -xf $b s"
  ratios+=("$(ratio "$a" "$b")")
done
python3 "$root/Tests/Tools/kvrref" verify "$work/inst/game.kvr" > /dev/null
echo "ratio archive install / tar -xf (goal: at most 1.5):"
print_spread "whole runs" "${ratios[@]}"
