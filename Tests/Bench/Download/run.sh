#!/usr/bin/env bash
# A torrent of two files (1 GiB by default) seeded on loopback by three aria2c
# seeders (127.0.0.2, .3 and .4) behind opentracker on 127.0.0.1, downloaded
# by the Agent's download task (bench_download) and by aria2c from 127.0.0.5,
# taking turns for several rounds after one untimed download each, the order
# flipped every round. Each is timed as a whole process until its files are
# complete on disk (each file at its full size, then compared with `cmp`
# against the source, outside the timing); prints each round's wall and
# processor times and peak memory, and min/median/max of the ratios
# Agent / aria2c. The main figure is the Agent as it ships (its default
# settings, outgoing uTP first, against seeders that speak TCP only, as
# aria2c does); the second line is the Agent with outgoing uTP off, which
# compares the two TCP data paths alone. The third line, "uTP-capable
# seeders", is a phase of its own: a torrent of UTP_MIB (256 by default)
# seeded by three transmission-cli seeders (127.0.0.6, .7 and .8; they speak
# uTP and TCP, no speed limits) behind a second opentracker, downloaded the
# same way by the Agent with its default settings and by aria2c (TCP only);
# beside it, labelled, the Agent with uTP off (outgoing and incoming) from
# the same seeders, which shows what uTP itself costs there.
# transmission drops a peer whose address it has already seen finish, so the
# seeders start anew before each download of that phase and each download
# listens on an address of its own (127.0.1.N for the Agent, 127.0.2.N for
# aria2c).
# UTP_ONLY=1 runs the uTP phase alone.
# Usage: [ROUNDS=3] [UTP_MIB=256] [UTP_ONLY=1] run.sh BUILD_DIR [MIB]
set -euo pipefail
build=$1
mib=${2:-${BENCH_MIB:-1024}}
rounds=${ROUNDS:-3}
utp_mib=${UTP_MIB:-256}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../rounds.sh"
tool=$build/Tests/Bench/Download/bench_download
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-download-XXXXXX")
chmod 755 "$work"
pids=() utp_pids=()
cleanup() {
  for p in "${pids[@]}" "${utp_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" "${utp_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
no_discovery=(--enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false)
# The download task keeps nothing in the real home.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  XDG_CACHE_HOME=$work/home/.cache TARNWELL_TMP_DIR=$work/home/tmp
mkdir -p "$HOME" "$TARNWELL_TMP_DIR"

names=(base.kvr locale.kvr)
# swarm DIR MIB: a payload of MIB MiB in DIR/Game, its DIR/game.torrent and
# an opentracker on 127.0.0.1 that knows only it; sets $scrape, the URL that
# shows how many seeders are complete.
swarm() {
  local dir=$1 size=$2 tracker hash
  mkdir -p "$dir/Game" "$dir/tracker"
  head -c $((size * 3 / 4 * 1024 * 1024)) /dev/urandom > "$dir/Game/base.kvr"
  head -c $((size / 4 * 1024 * 1024)) /dev/urandom > "$dir/Game/locale.kvr"
  tracker=$(port)
  mktorrent -a "http://127.0.0.1:$tracker/announce" -l 20 -o "$dir/game.torrent" "$dir/Game" >/dev/null
  hash=$(transmission-show "$dir/game.torrent" | awk '/Hash:/ { print $2; exit }')
  echo "$hash" > "$dir/tracker/whitelist" && chmod 644 "$dir/tracker/whitelist"
  opentracker -i 127.0.0.1 -p "$tracker" -P "$tracker" -d "$dir/tracker" -w whitelist >"$dir/tracker.log" 2>&1 &
  pids+=($!)
  scrape="http://127.0.0.1:$tracker/scrape?info_hash=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(bytes.fromhex(sys.argv[1])))' "$hash")"
}
# seeded: waits (bounded) until the tracker counts the three seeders complete.
seeded() {
  for _ in $(seq 300); do
    curl -s "$scrape" | grep -q 'completei3e' && return 0
    sleep 1
  done
}
# The payload and torrent the downloads fetch; the uTP phase sets its own.
source_dir=$work
torrent=$work/game.torrent

# complete FOLDER: waits (bounded) until each file in FOLDER/Game has its full
# size; fails if one does not get there.
complete() {
  local name want
  for name in "${names[@]}"; do
    want=$(stat -c %s "$source_dir/Game/$name")
    for _ in $(seq 600); do
      [ "$(stat -c %s "$1/Game/$name" 2>/dev/null || echo -1)" = "$want" ] && continue 2
      sleep 0.05
    done
    echo "$1/Game/$name is not complete 30 s after its downloader ended" >&2
    return 1
  done
}

# timed SIDE [N]: downloads into a fresh $work/SIDE and prints "wall cpu
# peak": seconds until the files are complete, the process's user and system
# seconds together, and its peak resident memory in KiB. N numbers the
# download's own address in the uTP phase.
timed() {
  local side=$1 fresh=${2:-0} dir=$work/$1 t0 t1
  rm -rf "$dir" && mkdir -p "$dir"
  local command=()
  case $side in
    Agent) command=("$tool" "$torrent" "$dir") ;;
    Agent-TCP) command=("$tool" "$torrent" "$dir" EnableOutgoingUTP=0) ;;
    aria2c) command=(aria2c --interface=127.0.0.5 --listen-port="$(port)" "${no_discovery[@]}" --seed-time=0
                     --dir="$dir" --quiet=true --file-allocation=none "$torrent") ;;
    Agent-uTP-seeders) command=("$tool" "$torrent" "$dir" "ListenInterface=127.0.1.$fresh") ;;
    Agent-uTP-off)
      command=("$tool" "$torrent" "$dir" "ListenInterface=127.0.1.$fresh" EnableOutgoingUTP=0 EnableIncomingUTP=0) ;;
    aria2c-uTP-seeders)
      command=(aria2c --interface="127.0.2.$fresh" --listen-port="$(port)" "${no_discovery[@]}" --seed-time=0
               --dir="$dir" --quiet=true --file-allocation=none "$torrent") ;;
  esac
  t0=$(now)
  /usr/bin/time -f '%U %S %M' -o "$work/$side.cpu" "${command[@]}" >"$work/$side.log" 2>&1 ||
    { echo "$side failed:" >&2; cat "$work/$side.log" >&2; return 1; }
  complete "$dir"
  t1=$(now)
  for name in "${names[@]}"; do cmp "$dir/Game/$name" "$source_dir/Game/$name"; done
  awk -v wall="$(seconds_between "$t0" "$t1")" '{ printf "%s %.3f %d\n", wall, $1 + $2, $3 }' "$work/$side.cpu"
}

# aria_seeders: the first phase's swarm, the MIB payload seeded by three
# aria2c seeders (TCP only) on 127.0.0.2, .3 and .4.
aria_seeders() {
  local s
  swarm "$work" "$mib"
  for s in 2 3 4; do
    mkdir -p "$work/seed-$s" && cp -a "$work/Game" "$work/seed-$s/"
    aria2c --interface=127.0.0.$s --listen-port="$(port)" "${no_discovery[@]}" --seed-ratio=0.0 \
      --check-integrity=true --dir="$work/seed-$s" --quiet=true "$work/game.torrent" >"$work/seed-$s.log" 2>&1 &
    pids+=($!)
  done
  echo "waiting for the three seeders to check their copies..."
  seeded
}

# tcp_phase: the first phase's rounds against the aria2c seeders and its two
# labelled lines.
tcp_phase() {
  local side round order line label
  local -A walls cpus peaks
  aria_seeders
  # One untimed download by each side first: the first process to fill 1 GiB
  # of page cache on a fresh machine pays for memory nothing has used yet
  # (several seconds of system time here), and that would fall on whichever
  # side the first round starts with.
  for side in Agent Agent-TCP aria2c; do timed "$side" > /dev/null; done
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) = 1 ]; then order="Agent Agent-TCP aria2c"; else order="aria2c Agent-TCP Agent"; fi
    for side in $order; do read -r "wall[$side]" "cpu[$side]" "peak[$side]" < <(timed "$side"); done
    line="round $round:"
    for side in Agent Agent-TCP aria2c; do
      line+=" $side ${wall[$side]} s (CPU ${cpu[$side]} s, peak ${peak[$side]} KiB)"
    done
    echo "$line"
    for side in Agent Agent-TCP; do
      walls[$side]+=" $(ratio "${wall[$side]}" "${wall[aria2c]}")"
      cpus[$side]+=" $(ratio "${cpu[$side]}" "${cpu[aria2c]}")"
      peaks[$side]+=" $(ratio "${peak[$side]}" "${peak[aria2c]}")"
    done
  done
  echo "$mib MiB from three aria2c seeders; ratios Agent / aria2c (below 1: the Agent took less):"
  for side in Agent Agent-TCP; do
    label="default settings (uTP first)"
    [ "$side" = Agent-TCP ] && label="outgoing uTP off"
    # shellcheck disable=SC2086 # the lists are words
    {
      print_spread "$label: wall time" ${walls[$side]}
      print_spread "$label: processor time" ${cpus[$side]}
      print_spread "$label: peak memory" ${peaks[$side]}
    }
  done
}

declare -A wall cpu peak
[ "${UTP_ONLY:-0}" = 1 ] || tcp_phase

# The uTP phase: its own payload, tracker and seeders, so nothing of the
# first phase's swarm is in it.
rm -rf "$work/Agent" "$work/Agent-TCP" "$work/aria2c"
source_dir=$work/utp
torrent=$source_dir/game.torrent
swarm "$source_dir" "$utp_mib"
# fresh_seeders: (re)starts the three transmission-cli seeders with no memory
# of earlier peers and waits until each has checked its copy and seeds.
# transmission keeps a finished peer's address as taken (its connection
# lingers half-closed) and drops every later connection from it, and the
# Agent's TCP connections leave from 127.0.0.1 whatever address it listens
# on; so every timed download in this phase meets seeders of its own.
fresh_seeders() {
  local s seed p
  for p in "${utp_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${utp_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  utp_pids=()
  for s in 6 7 8; do
    seed=$source_dir/seed-$s
    rm -rf "$seed/config" && mkdir -p "$seed/config" && cp "$source_dir/settings-$s.json" "$seed/config/settings.json"
    transmission-cli -g "$seed/config" -w "$seed" "$torrent" >"$work/utp-seed-$s.log" 2>&1 </dev/null &
    utp_pids+=($!)
  done
  for s in 6 7 8; do
    for _ in $(seq 600); do
      grep -q Seeding "$work/utp-seed-$s.log" && continue 2
      sleep 0.1
    done
    echo "transmission-cli seeder $s did not start seeding" >&2
    return 1
  done
  seeded
}
for s in 6 7 8; do
  mkdir -p "$source_dir/seed-$s" && cp -a "$source_dir/Game" "$source_dir/seed-$s/"
  # Seeds until it is stopped: no ratio or idle limit, no speed limits.
  cat > "$source_dir/settings-$s.json" <<EOF
{"bind-address-ipv4": "127.0.0.$s", "peer-port": $(port), "utp-enabled": true,
 "dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "port-forwarding-enabled": false,
 "speed-limit-up-enabled": false, "speed-limit-down-enabled": false, "alt-speed-enabled": false,
 "ratio-limit-enabled": false, "idle-seeding-limit-enabled": false, "message-level": 1}
EOF
done
fresh=0
sides=(Agent-uTP-seeders aria2c-uTP-seeders Agent-uTP-off)
echo "starting the three transmission-cli seeders anew before each download..."
for side in "${sides[@]}"; do
  fresh=$((fresh + 1))
  fresh_seeders
  timed "$side" "$fresh" > /dev/null
done
utp_walls="" utp_cpus="" utp_peaks="" off_walls="" off_cpus="" off_peaks=""
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="${sides[*]}"; else order="${sides[2]} ${sides[1]} ${sides[0]}"; fi
  for side in $order; do
    fresh=$((fresh + 1))
    fresh_seeders
    read -r "wall[$side]" "cpu[$side]" "peak[$side]" < <(timed "$side" "$fresh")
  done
  line="uTP phase round $round:"
  for side in "${sides[@]}"; do
    line+=" $side ${wall[$side]} s (CPU ${cpu[$side]} s, peak ${peak[$side]} KiB)"
  done
  echo "$line"
  utp_walls+=" $(ratio "${wall[${sides[0]}]}" "${wall[${sides[1]}]}")"
  utp_cpus+=" $(ratio "${cpu[${sides[0]}]}" "${cpu[${sides[1]}]}")"
  utp_peaks+=" $(ratio "${peak[${sides[0]}]}" "${peak[${sides[1]}]}")"
  off_walls+=" $(ratio "${wall[${sides[2]}]}" "${wall[${sides[1]}]}")"
  off_cpus+=" $(ratio "${cpu[${sides[2]}]}" "${cpu[${sides[1]}]}")"
  off_peaks+=" $(ratio "${peak[${sides[2]}]}" "${peak[${sides[1]}]}")"
done
echo "$utp_mib MiB from three transmission-cli seeders (uTP and TCP); ratios Agent / aria2c:"
# shellcheck disable=SC2086 # the lists are words
{
  print_spread "uTP-capable seeders: wall time" $utp_walls
  print_spread "uTP-capable seeders: processor time" $utp_cpus
  print_spread "uTP-capable seeders: peak memory" $utp_peaks
  print_spread "uTP-capable seeders, uTP off: wall time" $off_walls
  print_spread "uTP-capable seeders, uTP off: processor time" $off_cpus
  print_spread "uTP-capable seeders, uTP off: peak memory" $off_peaks
}
