#!/bin/bash
# Writes the seed corpus of every fuzz target into OUT/<target>/, made by the
# project's own tools (the reference archive tool, the Mach-O fixture maker)
# and Debian's (bsdiff, ffmpeg, objcopy).   Tests/Fuzz/make-seeds.sh OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
work=$out/work
rm -rf "$out"
mkdir -p "$work"
kvrref() { python3 "$root/Tests/Tools/kvrref" "$@" > /dev/null; }
for t in kvr_archive_fuzz partial_file_fuzz manifest_fuzz patch_fuzz ogg_fuzz executable_section_fuzz \
         version_xml_fuzz torrent_fuzz priority_file_fuzz gateway_fuzz configuration_xml_fuzz \
         installer_media_fuzz; do
  mkdir -p "$out/$t"
done

# Sources: compressible text, noise, an empty file.
python3 - "$work" <<'PY'
import os, random, sys
w = sys.argv[1]
random.seed(36)
open(os.path.join(w, "text"), "wb").write(b"archive data " * 700)
open(os.path.join(w, "noise"), "wb").write(bytes(random.getrandbits(8) for _ in range(6000)))
open(os.path.join(w, "empty"), "wb").close()
open(os.path.join(w, "result"), "wb").write(b"patched data " * 300)
PY

# Archives: the header versions, packed tables, chunk digests, compressed
# tables, user data, every method, a patch file and a deletion marker.
a=$out/kvr_archive_fuzz
files="$work/text=a/text.bin $work/noise=noise.bin::zlib+bzip2 $work/empty=empty.bin"
kvrref create "$a/v1" $files
kvrref create "$a/v0" --version 0 $files
kvrref create "$a/v3" --version 3 --compress-tables $files "$work/text=s.bin::sparse,scramble"
kvrref create "$a/chunks" --raw-chunk 4096 $files "$work/text=one.bin::lzma,single"
kvrref create "$a/userdata" --user-data "$work/text" --delete-marker gone.bin "$work/text=i.bin::implode"
kvrref create "$a/patch" "$work/noise=p.bin::plain,patch=$work/result" "$work/text=b.bin::bzip2,adjusted"
kvrref create "$a/two" $files && kvrref create "$a/two" --append "$work/text=x.bin"

# Partial files: data, bit field, trailer "ptv3" (format 3, version, data size,
# chunk size), whole and with chunks missing.
python3 - "$out/partial_file_fuzz" <<'PY'
import os, struct, sys
o = sys.argv[1]
def partial(name, data, bits, size=None, chunk=16384):
    size = len(data) if size is None else size
    trailer = b"ptv3" + struct.pack("<IiqI", 3, 1, size, chunk)
    open(os.path.join(o, name), "wb").write(data + bits + trailer)
partial("complete", b"d" * 40000, b"\x07")
partial("missing", b"d" * 40000, b"\x05")
partial("small_chunks", b"d" * 300, b"\xff\x01" * 2, chunk=64)
PY

# Manifests: every item kind.
cat > "$out/manifest_fuzz/all" <<'TXT'
version=2
TRANSPORT = t1
	MD5SIZE=1000
	splitsize=0
server=s1
	location=htxp://127.0.0.1:1/a/
	timeslotid=night
	maxretry=3
timeslot=night
	starttime=22:00
	endtime=6:00
	usage=30
serverpath=p1
	path=x=data/
parameter=region
	value= eu west 
file=Data/one.kvr
	name= one.kvr 
	size=40000
	fileversion=7
	flags=1
	path=p1
	transportitem=t1
	priority=3
	tag=enUS
	validserver=s1
TXT

# Patches: Debian bsdiff deltas in the archive form.
python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
base = bytes((i * 7 + i // 13) & 0xFF for i in range(4096))
open(w + "/base", "wb").write(base)
changed = bytearray(base)
changed[100:200] = b"x" * 100
open(w + "/changed", "wb").write(bytes(changed) + b"tail" * 50)
PY
bsdiff "$work/base" "$work/changed" "$work/delta"
python3 "$root/Tests/Tools/bsdiff_convert.py" to-archive "$work/delta" "$out/patch_fuzz/bsdiff"
bsdiff "$work/base" "$work/result" "$work/delta2"
python3 "$root/Tests/Tools/bsdiff_convert.py" to-archive "$work/delta2" "$out/patch_fuzz/bsdiff_other"

# Ogg Vorbis: a short tone, mono and stereo.
for ch in 1 2; do
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=0.2" -ac $ch -c:a libvorbis \
    "$out/ogg_fuzz/tone$ch.ogg"
done

# The installer's readers: a kind byte and two size bytes, then the input
# (a DXT5 texture whose 240-byte tail exists, a sound, a patch list).
m=$out/installer_media_fuzz
/usr/bin/convert -size 64x64 plasma:fractal -seed 2 -alpha set -define dds:compression=dxt5 \
  -define dds:mipmaps=6 "$work/texture.dds"
{ printf '\000\360\000'; cat "$work/texture.dds"; } > "$m/dds"
{ printf '\001\000\000'; cat "$out/ogg_fuzz/tone1.ogg"; } > "$m/ogg"
{ printf '\002\000\000'; printf '00112233445566778899aabbccddeeff;;;ffeeddccbbaa99887766554433221100;p\\a.ptch\r\nx\n'; } > "$m/list"

# Executables: each Mach-O layout, and an ELF object with the section.
e=$out/executable_section_fuzz
for bits in 32 64; do
  for order in le be; do
    python3 "$root/Tests/Tools/machofixture.py" "$e/thin$bits$order" thin $bits $order __TEXT TARNWELLCOMPONENT 3c632f3e00
  done
done
python3 "$root/Tests/Tools/machofixture.py" "$e/fat" fat ppc:32:be:41 x86:32:le:42
printf x > "$work/payload"
objcopy -I binary -O elf64-x86-64 "$work/payload" "$work/payload.o"
objcopy --add-section TARNWELLCOMPONENT="$work/payload" "$work/payload.o" "$e/elf64"

# Version texts: a patch service reply and component XML.
printf '<version><record program="ND" component="base">a&amp;b\n</record></version>' \
  > "$out/version_xml_fuzz/reply"
printf '<c><component><product>NDM</product><name>Mac</name><version>1</version></component></c>' \
  > "$out/version_xml_fuzz/component"


# Torrents: one file and a folder, by mktorrent.
mkdir -p "$work/game/Data"
cp "$work/text" "$work/game/Data/a.kvr"
cp "$work/noise" "$work/game/b.kvr"
mktorrent -a http://127.0.0.1:1/announce -l 15 -o "$out/torrent_fuzz/folder.torrent" "$work/game" > /dev/null
mktorrent -a http://127.0.0.1:1/announce -l 15 -o "$out/torrent_fuzz/single.torrent" "$work/text" > /dev/null

# Priority files: ranges, a comment, files without ranges.
printf '[FileName=Data/a.kvr]\r\n[FileSizeBytes=100000]\n[ChunkSizeBytes=16384]\n[PriorityCount=2]\n<0;4>:1;\n<5;6>:0;\n[Comment]\n[FileName=b.kvr]\n[PriorityCount=0]\n' \
  > "$out/priority_file_fuzz/two_files"

# Gateway request heads and tracker answers (bencoded).
printf 'GET /token/seed/Data/a.kvr HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\n\r\n' > "$out/gateway_fuzz/seed"
printf 'GET http://127.0.0.1:1/announce?info_hash=%%01&no_peer_id=1 HTTP/1.0\r\n\r\n' > "$out/gateway_fuzz/announce"
printf 'd8:intervali900e5:peers0:3:url24:http://127.0.0.1:2/seed/|9:thresholdi3e2:ip9:127.0.0.1e' \
  > "$out/gateway_fuzz/answer"

# Settings and build configuration XML.
printf '<settings><speed>100</speed><tags><tag>enUS</tag></tags><thresholds><threshold red="1" yellow="2" speed="3"/></thresholds></settings>' \
  > "$out/configuration_xml_fuzz/settings"
printf '<config><product code="NDM"><setting name="a" value="b"/><mirror url="http://127.0.0.1:1/"/></product></config>' \
  > "$out/configuration_xml_fuzz/build"

# Reproducer of a failed raw patch open that kept its archive: a patch file
# whose patch information does not read.
python3 - "$out/kvr_archive_fuzz" <<'PY'
import sys
d = sys.argv[1]
b = bytearray(open(d + "/patch", "rb").read())
at = b.find(bytes([28, 0, 0, 0, 0, 0, 0, 0x80]))
b[at + 4:at + 8] = b"\x7f\x7f\x7f\x7f"
open(d + "/patch_information_damaged", "wb").write(bytes(b))
PY
rm -rf "$work"
