#!/usr/bin/env bash
# A 1 GiB torrent seeded on loopback by three seeders (aria2c from 127.0.0.2,
# transmission-cli from 127.0.0.3, aria2c from 127.0.0.4) behind opentracker
# on 127.0.0.1, downloaded once by the Agent's download task and once by
# aria2c from 127.0.0.5; prints both times and their ratio.
# Usage: run.sh BUILD_DIR
set -euo pipefail
build=$1
tool=$build/Tests/Bench/Download/bench_download
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-download-XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
no_discovery=(--enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false)

mkdir -p "$work/Game"
mib=${BENCH_MIB:-1024}  # a smaller size only to try the script
head -c $((mib * 3 / 4 * 1024 * 1024)) /dev/urandom > "$work/Game/base.kvr"
head -c $((mib / 4 * 1024 * 1024)) /dev/urandom > "$work/Game/locale.kvr"
tracker=$(port)
mktorrent -a "http://127.0.0.1:$tracker/announce" -l 20 -o "$work/game.torrent" "$work/Game" >/dev/null
hash=$(transmission-show "$work/game.torrent" | awk '/Hash:/ { print $2; exit }')
mkdir -p "$work/tracker" && echo "$hash" > "$work/tracker/whitelist" && chmod 644 "$work/tracker/whitelist"
opentracker -i 127.0.0.1 -p "$tracker" -P "$tracker" -d "$work/tracker" -w whitelist >"$work/tracker.log" 2>&1 &
pids+=($!)
for s in a b c; do mkdir -p "$work/seed-$s" && cp -a "$work/Game" "$work/seed-$s/"; done
aria2c --interface=127.0.0.2 --listen-port="$(port)" "${no_discovery[@]}" --seed-ratio=0.0 \
  --check-integrity=true --dir="$work/seed-a" --quiet=true "$work/game.torrent" >"$work/seed-a.log" 2>&1 &
pids+=($!)
mkdir -p "$work/transmission"
cat > "$work/transmission/settings.json" <<JSON
{"bind-address-ipv4": "127.0.0.3", "bind-address-ipv6": "::1", "dht-enabled": false, "lpd-enabled": false,
 "pex-enabled": false, "port-forwarding-enabled": false, "utp-enabled": false, "rpc-enabled": false,
 "peer-port": $(port), "download-dir": "$work/seed-b"}
JSON
transmission-cli -g "$work/transmission" -w "$work/seed-b" "$work/game.torrent" >"$work/seed-b.log" 2>&1 &
pids+=($!)
aria2c --interface=127.0.0.4 --listen-port="$(port)" "${no_discovery[@]}" --seed-ratio=0.0 \
  --check-integrity=true --dir="$work/seed-c" --quiet=true "$work/game.torrent" >"$work/seed-c.log" 2>&1 &
pids+=($!)
echo "waiting for the three seeders to check their copies..."
scrape="http://127.0.0.1:$tracker/scrape?info_hash=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(bytes.fromhex(sys.argv[1])))' "$hash")"
for _ in $(seq 300); do
  curl -s "$scrape" | grep -q 'completei3e' && break
  sleep 1
done

mkdir -p "$work/ours" "$work/aria2c"
ours=$("$tool" "$work/game.torrent" "$work/ours" 2>&1 >/dev/null | awk '/^RESULT/ { print $2 }')
t0=$(date +%s.%N)
aria2c --interface=127.0.0.5 --listen-port="$(port)" "${no_discovery[@]}" --seed-time=0 \
  --dir="$work/aria2c" --quiet=true --file-allocation=none "$work/game.torrent"
t1=$(date +%s.%N)
theirs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
(cd "$work/ours/Game" && sha1sum base.kvr locale.kvr) | cmp - <(cd "$work/Game" && sha1sum base.kvr locale.kvr)
awk -v mib="$mib" -v ours="$ours" -v theirs="$theirs" 'BEGIN {
  printf "Agent download task, %d MiB from three seeders: %8.3f s\n", mib, ours
  printf "aria2c, %d MiB from the same seeders:           %8.3f s\n", mib, theirs
  printf "ratio aria2c / Agent:                          %8.2f\n", theirs / ours
}'
