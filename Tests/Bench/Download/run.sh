#!/usr/bin/env bash
# A torrent of two files (1 GiB by default, beside the small installer
# data of a game) seeded on loopback by three aria2c seeders (127.0.0.2, .3
# and .4) behind opentracker on 127.0.0.1, downloaded by the Agent and by
# aria2c from 127.0.0.5, taking turns for several rounds after one untimed
# download each, the order flipped every round. The Agent is the whole
# program as a player's machine runs it: its bundle copied into a root
# folder of its own, started anew for each download, and asked through its
# interface to install the game from the torrent's URL, as the launcher
# asks it (download_driver.py); its download is complete when the task
# leaves its download state, its processor time and peak memory are its
# whole process's (its own 15 MB included). aria2c is timed as a whole
# process until its files are complete on disk. Each download's files are
# compared with `cmp` against the source, outside the timing. Prints each
# round's load average, wall and processor times, peak memory and the
# seconds until the first block was on disk, and min/median/max of the
# ratios Agent / aria2c (of the first block: the Agent's seconds less
# aria2c's). The main figure is the Agent as it ships (its default
# settings, outgoing uTP first, against seeders that speak TCP only, as
# aria2c does); the second line is the download task alone
# (bench_download, no service around it) with outgoing uTP off, which
# compares the two TCP data paths alone. The third line, "uTP-capable
# seeders", is a phase of its own: a torrent of UTP_MIB (256 by default)
# seeded by three transmission-cli seeders (127.0.0.6, .7 and .8; they speak
# uTP and TCP, no speed limits) behind a second opentracker, downloaded the
# same way by the Agent with its default settings and by aria2c (TCP only);
# beside it, labelled, the download task alone with uTP off (outgoing and
# incoming) from the same seeders, which shows what uTP itself costs there.
# transmission drops a peer whose address it has already seen finish, so the
# seeders start anew before each download of that phase and each download
# task and aria2c listens on an address of its own (127.0.1.N and 127.0.2.N).
# A wait for seeders that passes its bound fails the run.
# UTP_ONLY=1 runs the uTP phase alone; BUSY_DISK=MB adds a steady writer of
# MB MB/s beside every download (rounds.sh).
# Usage: [ROUNDS=3] [UTP_MIB=256] [UTP_ONLY=1] [BUSY_DISK=MB] run.sh BUILD_DIR [MIB]
set -euo pipefail
build=$1
mib=${2:-${BENCH_MIB:-1024}}
rounds=${ROUNDS:-3}
utp_mib=${UTP_MIB:-256}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../rounds.sh"
tool=$build/Tests/Bench/Download/bench_download
driver=$here/download_driver.py
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-download-XXXXXX")
chmod 755 "$work"
bench=$work
source "$here/../agent-common.sh"
pids=() utp_pids=()
cleanup() {
  busy_disk_stop
  stop_agent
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
# installer_data FOLDER: the few files the Agent installs a game from (its
# tables and a file list that only makes a folder), so the Agent's task
# downloads the torrent as it downloads a game's.
installer_data() {
  : > "$1/Installer"
  echo '<product_defs>ProductCode av
</product_defs>' > "$1/ProductDefs.xml"
  echo '<localization>InstallSuccessful Installation complete.
</localization>' > "$1/Localization.xml"
  echo '<product_data>ProductName Benchmark Game
LogFileName Install Log
</product_data>' > "$1/ProductData.xml"
  echo '<multipass_install><pass><target location="user"><create_folder path="Saves"/></target></pass></multipass_install>' \
    > "$1/InstallerFileList.xml"
}
# swarm DIR MIB: a payload of MIB MiB in DIR/Game, its DIR/game.torrent and
# an opentracker on 127.0.0.1 that knows only it; sets $scrape, the URL that
# shows how many seeders are complete.
swarm() {
  local dir=$1 size=$2 tracker hash
  mkdir -p "$dir/Game" "$dir/tracker"
  head -c $((size * 3 / 4 * 1024 * 1024)) /dev/urandom > "$dir/Game/base.kvr"
  head -c $((size / 4 * 1024 * 1024)) /dev/urandom > "$dir/Game/locale.kvr"
  installer_data "$dir/Game"
  tracker=$(port)
  mktorrent -a "http://127.0.0.1:$tracker/announce" -l 20 -o "$dir/game.torrent" "$dir/Game" >/dev/null
  hash=$(transmission-show "$dir/game.torrent" | awk '/Hash:/ { print $2; exit }')
  echo "$hash" > "$dir/tracker/whitelist" && chmod 644 "$dir/tracker/whitelist"
  opentracker -i 127.0.0.1 -p "$tracker" -P "$tracker" -d "$dir/tracker" -w whitelist >"$dir/tracker.log" 2>&1 &
  pids+=($!)
  scrape="http://127.0.0.1:$tracker/scrape?info_hash=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(bytes.fromhex(sys.argv[1])))' "$hash")"
}
# seeded: waits (bounded) until the tracker counts the three seeders
# complete; fails past the bound, so no run goes on with fewer seeders.
seeded() {
  for _ in $(seq 300); do
    curl -s "$scrape" | grep -q 'completei3e' && return 0
    sleep 1
  done
  echo "the tracker did not count three complete seeders within 300 s; its last answer:" >&2
  curl -s "$scrape" | od -c | head -5 >&2
  return 1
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

# agent_download DIR: the Agent, started anew in a root folder of its own,
# downloads the torrent through its interface; its files are linked into
# DIR/Game. Writes the driver's "wall cpu peak first" to $bench/agent.fig.
agent_download() {
  local dir=$1 work=$bench/agent-run port
  stop_agent
  rm -rf "$work" && mkdir -p "$work/home/tmp" "$work/games"
  start_agent "$(free_port)"
  port=$(sed -n 's/.*Agent started on port #\([0-9]*\).*/\1/p' "$work/agent.out" | head -1)
  python3 "$driver" agent "$port" "$agent_pid" "$work/home/tmp" "$torrent" "$work/games/Tav" "$dir/Game" \
    "${names[@]}" > "$bench/agent.fig" || { cat "$work/agent.out" "$work/agent.err" >&2; stop_agent; return 1; }
  stop_agent
}

# timed SIDE [N]: downloads into a fresh $work/SIDE and prints "wall cpu
# peak first": seconds until the files are complete, the process's user and
# system seconds together, its peak resident memory in KiB and the seconds
# until its first block was on disk. N numbers the download's own address
# in the uTP phase.
timed() {
  local side=$1 fresh=${2:-0} dir=$work/$1 figures
  rm -rf "$dir" && mkdir -p "$dir"
  local command=()
  case $side in
    Agent|Agent-uTP-seeders) agent_download "$dir"; figures=$(cat "$bench/agent.fig") ;;
    Agent-TCP) command=("$tool" "$torrent" "$dir" EnableOutgoingUTP=0) ;;
    aria2c) command=(aria2c --interface=127.0.0.5 --listen-port="$(port)" "${no_discovery[@]}" --seed-time=0
                     --dir="$dir" --quiet=true --file-allocation=none "$torrent") ;;
    Agent-uTP-off)
      command=("$tool" "$torrent" "$dir" "ListenInterface=127.0.1.$fresh" EnableOutgoingUTP=0 EnableIncomingUTP=0) ;;
    aria2c-uTP-seeders)
      command=(aria2c --interface="127.0.2.$fresh" --listen-port="$(port)" "${no_discovery[@]}" --seed-time=0
               --dir="$dir" --quiet=true --file-allocation=none "$torrent") ;;
  esac
  if [ ${#command[@]} -gt 0 ]; then
    figures=$(python3 "$driver" process "$dir" "$work/$side.cpu" "${names[@]}" -- \
                "$build/Tests/Bench/Rusage/bench_rusage" "$work/$side.cpu" "${command[@]}") ||
      { echo "$side failed" >&2; return 1; }
    complete "$dir"
  fi
  for name in "${names[@]}"; do cmp "$dir/Game/$name" "$source_dir/Game/$name"; done
  echo "$figures"
}

# round_of SIDE...: each side's download in turn, its figures in the arrays
# wall, cpu, peak and first; the busy disk's writer (when asked) beside all.
round_of() {
  local side
  busy_disk_start "$work"
  for side in "$@"; do
    if [ "${side#Agent-uTP}" != "$side" ] || [ "${side#aria2c-uTP}" != "$side" ]; then
      fresh=$((fresh + 1))
      fresh_seeders
    fi
    timed "$side" "$fresh" > "$work/figures"
    read -r "wall[$side]" "cpu[$side]" "peak[$side]" "first[$side]" < "$work/figures"
  done
  busy_disk_stop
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

# round_line LABEL SIDE...: one round's figures, with the load average.
round_line() {
  local line="$1 (load $(load)):" side
  shift
  for side in "$@"; do
    line+=" $side ${wall[$side]} s (CPU ${cpu[$side]} s, peak ${peak[$side]} KiB, first block ${first[$side]} s)"
  done
  echo "$line"
}

# tcp_phase: the first phase's rounds against the aria2c seeders and its two
# labelled lines.
tcp_phase() {
  local side round label
  local -A walls cpus peaks firsts
  aria_seeders
  # One untimed download by each side first: the first process to fill 1 GiB
  # of page cache on a fresh machine pays for memory nothing has used yet
  # (several seconds of system time here), and that would fall on whichever
  # side the first round starts with.
  for side in Agent Agent-TCP aria2c; do timed "$side" > /dev/null; done
  echo "disk: $(disk_state)"
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) = 1 ]; then round_of Agent Agent-TCP aria2c; else round_of aria2c Agent-TCP Agent; fi
    round_line "round $round" Agent Agent-TCP aria2c
    for side in Agent Agent-TCP; do
      walls[$side]+=" $(ratio "${wall[$side]}" "${wall[aria2c]}")"
      cpus[$side]+=" $(ratio "${cpu[$side]}" "${cpu[aria2c]}")"
      peaks[$side]+=" $(ratio "${peak[$side]}" "${peak[aria2c]}")"
      firsts[$side]+=" $(seconds_between "${first[aria2c]}" "${first[$side]}")"
    done
  done
  echo "$mib MiB from three aria2c seeders, disk $(disk_state); ratios Agent / aria2c (below 1: the Agent took less):"
  for side in Agent Agent-TCP; do
    label="default settings (uTP first)"
    [ "$side" = Agent-TCP ] && label="download task alone, outgoing uTP off"
    # shellcheck disable=SC2086 # the lists are words
    {
      print_spread "$label: wall time" ${walls[$side]}
      print_spread "$label: processor time" ${cpus[$side]}
      print_spread "$label: peak memory" ${peaks[$side]}
      print_spread "$label: first block, s after aria2c's" ${firsts[$side]}
    }
  done
}

declare -A wall cpu peak first
fresh=0
[ "${UTP_ONLY:-0}" = 1 ] || tcp_phase

# The uTP phase: its own payload, tracker and seeders, so nothing of the
# first phase's swarm is in it.
rm -rf "$work/Agent" "$work/Agent-TCP" "$work/aria2c"
source_dir=$work/utp
torrent=$source_dir/game.torrent
swarm "$source_dir" "$utp_mib"
# fresh_seeders: (re)starts the three transmission-cli seeders with no memory
# of earlier peers and waits (bounded) until each has checked its copy and
# seeds. Not the tracker's count: a seeder restarted while the machine is
# busy may announce before its check ends and is then counted incomplete
# until its next announce, half an hour on; its peers still find it a seed.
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
sides=(Agent-uTP-seeders aria2c-uTP-seeders Agent-uTP-off)
echo "starting the three transmission-cli seeders anew before each download..."
for side in "${sides[@]}"; do
  fresh=$((fresh + 1))
  fresh_seeders
  timed "$side" "$fresh" > /dev/null
done
echo "disk: $(disk_state)"
utp_walls="" utp_cpus="" utp_peaks="" utp_firsts="" off_walls="" off_cpus="" off_peaks=""
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then round_of "${sides[@]}"; else round_of "${sides[2]}" "${sides[1]}" "${sides[0]}"; fi
  round_line "uTP phase round $round" "${sides[@]}"
  utp_walls+=" $(ratio "${wall[${sides[0]}]}" "${wall[${sides[1]}]}")"
  utp_cpus+=" $(ratio "${cpu[${sides[0]}]}" "${cpu[${sides[1]}]}")"
  utp_peaks+=" $(ratio "${peak[${sides[0]}]}" "${peak[${sides[1]}]}")"
  utp_firsts+=" $(seconds_between "${first[${sides[1]}]}" "${first[${sides[0]}]}")"
  off_walls+=" $(ratio "${wall[${sides[2]}]}" "${wall[${sides[1]}]}")"
  off_cpus+=" $(ratio "${cpu[${sides[2]}]}" "${cpu[${sides[1]}]}")"
  off_peaks+=" $(ratio "${peak[${sides[2]}]}" "${peak[${sides[1]}]}")"
done
echo "$utp_mib MiB from three transmission-cli seeders (uTP and TCP), disk $(disk_state); ratios Agent / aria2c:"
# shellcheck disable=SC2086 # the lists are words
{
  print_spread "uTP-capable seeders: wall time" $utp_walls
  print_spread "uTP-capable seeders: processor time" $utp_cpus
  print_spread "uTP-capable seeders: peak memory" $utp_peaks
  print_spread "uTP-capable seeders: first block, s after aria2c's" $utp_firsts
  print_spread "uTP-capable seeders, task alone, uTP off: wall time" $off_walls
  print_spread "uTP-capable seeders, task alone, uTP off: processor time" $off_cpus
  print_spread "uTP-capable seeders, task alone, uTP off: peak memory" $off_peaks
}
