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
         installer_media_fuzz installer_file_list_fuzz installer_tables_fuzz uninstall_xml_fuzz patch_lists_fuzz \
         game_config_fuzz setup_options_fuzz fault_report_fuzz json_reader_fuzz info_plist_fuzz \
         agent_http_fuzz agent_answers_fuzz service_answers_fuzz driver_info_fuzz report_credentials_fuzz \
         command_lines_fuzz agent_dat_fuzz prefs_fuzz; do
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
# The forms the patch reader takes around those deltas: the chunked form
# ("PTCH" sizes, "MD5_" digests of base and result, an "XFRM" transform of
# each kind) and the legacy 24-byte header with the base's CRC-32, each
# applying to the target's base, so every decoder runs from the first input.
python3 - "$work" "$out/patch_fuzz" <<'PY'
import hashlib, struct, sys, zlib
w, o = sys.argv[1], sys.argv[2]
base = open(w + "/base", "rb").read()
result = open(w + "/changed", "rb").read()
delta = open(o + "/bsdiff", "rb").read()
def bsd0(data, declared_extra=0):
    out, at = bytearray(struct.pack("<I", len(data) + declared_extra)), 0
    while at < len(data):
        run = data[at:at + 128]
        zeros = len(run) - len(run.lstrip(b"\0"))
        if zeros:
            out.append(zeros - 1)
            at += zeros
        else:
            literal = run.split(b"\0")[0]
            out.append(0x80 | (len(literal) - 1))
            out += literal
            at += len(literal)
    return bytes(out)
def chunked(name, tag, data, made=result, md5_base=base):
    ptch = b"PTCH" + struct.pack("<III", 0, len(base), len(made))
    md5 = b"MD5_" + struct.pack("<I", 40) + hashlib.md5(md5_base).digest() + hashlib.md5(made).digest()
    xfrm = b"XFRM" + struct.pack("<I", 12 + len(data)) + tag + data
    whole = ptch + md5 + xfrm
    open(o + "/" + name, "wb").write(whole[:4] + struct.pack("<I", len(whole)) + whole[8:])
def legacy(name, kind, data, made=result, crc_of=base):
    head = struct.pack("<HBBIII", 24, 4, kind, zlib.crc32(crc_of), len(base), len(made)) + b"\0" * 8
    open(o + "/" + name, "wb").write(head + data)
chunked("chunked_bsdp", b"BSDP", delta)
chunked("chunked_bsd0", b"BSD0", bsd0(delta))
chunked("chunked_copy", b"COPY", b"", made=base)
chunked("chunked_coup", b"COUP", b"")
chunked("chunked_other_base", b"BSDP", delta, md5_base=result)
legacy("legacy_bsdp", 2, delta)
legacy("legacy_bsd0", 4, bsd0(delta, 24))
legacy("legacy_copy", 1, result)
legacy("legacy_cpog", 16, result)
legacy("legacy_other_base", 2, delta, crc_of=result)
PY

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
printf 'http://[::1]:8080/announce?info_hash=%%01%%02&peer_id=x y&port=6881' > "$out/gateway_fuzz/url"
printf 'bytes 100-16483/40000' > "$out/gateway_fuzz/content_range"
printf 'bytes 0-0/*' > "$out/gateway_fuzz/content_range_open"

# Settings and build configuration XML.
printf '<settings><speed>100</speed><tags><tag>enUS</tag></tags><thresholds><threshold red="1" yellow="2" speed="3"/></thresholds></settings>' \
  > "$out/configuration_xml_fuzz/settings"
printf '<config><product code="NDM"><setting name="a" value="b"/><mirror url="http://127.0.0.1:1/"/></product></config>' \
  > "$out/configuration_xml_fuzz/build"

# Installation file lists: a condition byte (all set, none set), then the
# tests' lists and the one the patcher writes.
fix=$root/Tests/Fixtures
l=$out/installer_file_list_fuzz
for list in "$fix/Installer/ConditionalList.xml" "$fix/Installer/Patcher/InstallerFileList.xml"; do
  name=$(basename "$list" .xml)
  { printf '\017'; cat "$list"; } > "$l/${name}_set"
  { printf '\000'; cat "$list"; } > "$l/${name}_clear"
done
printf '\001<install><if true_condition="A"><then><dataset name="d"><log message="{X}"/></dataset></then><else><if false_condition="B"><replace name="X" value="y"/></if></else></if><nonfatal><pass/></nonfatal></install>' \
  > "$l/nested"

# Tables: the tests' localisation files, the text form, a locale setting.
t=$out/installer_tables_fuzz
cp "$fix/Installer/Localization.xml" "$fix/Installer/HostileLocalization.xml" "$t/"
printf 'Name    value of {Other}\r\nOther two # comment\n# only a comment\nName again\n\n' > "$t/text"
printf 'SET locale "deDE"\r\nSET realmList "127.0.0.1"\n' > "$t/config"

# Uninstall files as the installer writes them.
printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<uninstall product="p"><uninstall_file path="/g/a.txt" />\r\n<uninstall_folder path="/g/Data" type="recursive" ><x/></uninstall_folder>\r\n<uninstall_registry key="k" value="&amp;v"/></uninstall>' \
  > "$out/uninstall_xml_fuzz/uninstall"

# Patch archives' lists (the kind byte picks the reader) and command files.
p=$out/patch_lists_fuzz
printf '\000Data\\Readme.txt;Patches\\Readme.txt.ptch;base\r\nData\\Sound\\Intro.kvr;Patches\\Intro.ptch;enUS\\nobackup\r\nData\\music.KVR;Patches\\music.ptch;enUS\\Mods\\Core.NDMMod\r\nInterface\\Frame.txt;Patches\\Frame.ptch;deDE;Interface\\FrameKey.txt\r\nD:Data\\Old.kvr;base\r\nD:Old\\Gone.txt;enUS\\Mods\r\n..\\out.txt;p;base\n' \
  > "$p/patch"
printf '\001Data\\music.KVR;Patches\\m.ptch;ENUS\\Mods\\Core.NDMMod\nData\\Readme.txt;BASE\n' > "$p/revert"
printf '\002Data\\Readme.txt;p;base\nUninstall.exe;u;base\nETF\\RunOnce.etf;Base\n' > "$p/hdfiles"
printf '\003Data\\old.kvr;enUS\nx\nData\\base.kvr;base\n' > "$p/reuse"
printf '\004Data\\new.kvr;enUS;5000000000;KVRCOPY;2\n..\\outside.kvr;enUS;1;copy;0\n' > "$p/migrate"
printf '\005F:..\\..\\\nData\\old.txt\n/abs\nF:Data\\Cache\n' > "$p/delete"
printf '\006FileVersionEqualTo "Test Game.app" 1.0.0.0 255.255.255.255\r\nTargetVersion 1.1\r\nLanguage enUS\nPatchIndex 2\nComponentVersionLessThan "NDM.{Platform}" 1.2.3.4\nPatchType RetailToPTR\nManifestFile m.mfil\n' \
  > "$p/command"
printf '\006Universal\nComponentPatch tools\nMigrationPatch\nFileVersionLessThan $(InstallPath)\\Game.app 2.0.0.0 255.255.0.0\nSetLauncher Launcher.app\nProductCode NDM\n' \
  > "$p/command_switches"

# A game's settings as the launcher writes them.
printf 'SET locale "zhCN"\nSET realmList "127.0.0.1"\r\nSET accountName\tx\nSET\n' > "$out/game_config_fuzz/config"

# Setup options: the control file, then arguments.
printf '\357\273\277agentdir=/tmp/a\npatchurl="http://127.0.0.1:1/patch"\r\ndebug\n\000--mfilurl=http://127.0.0.1:1/m --latestversion=7\000--error=3--killagent' \
  > "$out/setup_options_fuzz/control_and_line"

# Report texts with pairs and blocks.
printf '<Note>\r\n<Probix.Steps:>\r\n1. start\r\n2. play\r\n  <:Probix.Steps>\r\n<b>2\n<Probix.Build> 1.2\n' \
  > "$out/fault_report_fuzz/report"

# JSON: the tests' database, the launcher's client database, and texts at
# the reader's edges (depth bound, duplicate names, escapes, numbers).
j=$out/json_reader_fuzz
cp "$fix/Agent/agent.db" "$j/agent.db"
cp "$root/Launcher/Resources/ClientDatabase.json" "$j/clients.json"
python3 - "$j" <<'PY'
import sys
j = sys.argv[1]
def w(name, text): open(j + "/" + name, "w").write(text)
w("deepest", '{"a":' + "[" * 512 + "]" * 512 + "}")
w("too_deep", '{"a":' + "[" * 513 + "]" * 513 + "}")
w("duplicate", '{"a":{"x":1,"x":2}}')
w("escapes", r'{"s":"a\"b\\c\/\b\f\n\r\t","u":"\u0041"}')
w("numbers", '{"n":[0,-0,1.5,-12.25e3,1E+2,123456789012345678901234567890,1e400,5e-324,01,1.]}')
w("strict", '{"n":[0,1.5,-12.25e3,1E+2,123456789012345678901234567890,5e-324],"s":"x\\ty"}')
w("values", '{"t":true,"f":false,"z":null,"o":{},"a":[],"x":[{"y":[1,"2",{"q":null}]}]}')
PY

# Bundles' property lists.
cp "$fix/Bundle/Hello.app/Contents/Info.plist" "$out/info_plist_fuzz/hello"
cp "$fix/Crash/Fault Reporter.app/Contents/Info.plist" "$out/info_plist_fuzz/fault_reporter"

# Requests to the Agent's server as its clients send them (the first byte:
# how many bytes each receive hands over, 0 for all at once): the first
# contact, a token's request with a query, a form body, a split head, and
# heads it refuses.
h=$out/agent_http_fuzz
printf '\000GET /agent HTTP/1.1\r\nHost: 127.0.0.1:1120\r\nAccept: */*\r\nPID: 4242\r\n\r\n' > "$h/first_contact"
printf '\000GET /game/NDM?locale=enUS&x=1&&y HTTP/1.1\r\nHost: 127.0.0.1:1120\r\nAuthorization: 00112233445566778899AABBccddeeff\r\n\r\n' \
  > "$h/token"
printf '\000POST /install HTTP/1.1\r\nHost: 127.0.0.1:1120\r\nAuthorization: 00112233445566778899AABBCCDDEEFF\r\nContent-Type: application/json\r\nContent-Length: 44\r\n\r\n{"uid":"NDM","priority":1100,"a=b&c":"d=e"}' \
  > "$h/post_body"
printf '\007DELETE /agent HTTP/1.0\r\nContent-Length: 26\r\nauthorization: 0123\r\n\r\n{"forced_shutdown": true}\n' > "$h/split"
printf '\000PUT /option HTTP/1.1\r\n\r\n' > "$h/no_length"
printf '\000POST /install HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n' > "$h/too_large"
printf '\000HEAD / HTTP/1.1\r\n\r\n' > "$h/known_method"
printf '\000GET / HTTP/2.0\r\n\r\n' > "$h/other_version"
printf '\000GET /\001 HTTP/1.1\r\nBad header\r\n\r\n' > "$h/malformed"

# The Agent's answers as the launcher reads them: update progress, a game,
# connection figures, install forms, options, its own record, an error, a
# status reply in the Agent's layout, and the version service's XML.
a=$out/agent_answers_fuzz
printf '{"state": 1004, "progress": 0.5, "playable": true, "thresholds": [0.25, 0.75], "download_current": [1, 2], "download_total": [4, 4], "update_current": [0], "update_total": [1], "system_requirements": {"os": "ok", "ram": "low"}, "download_rate": 1500.9, "authorization": "AB", "update_applied": false, "critical_update": true, "needs_rebase": true}' \
  > "$a/progress"
printf '{"pid": 4242, "current_version": 1682, "install_dir": "/g", "selected_locale": "deDE", "installed_locales": ["deDE", "enUS"], "display_locales": ["deDE", 3], "supports_multibox": false, "patch_url": "http://127.0.0.1:1/patch", "launch_path": "/g/Game.app", "1": {"pid": 1}}' \
  > "$a/game"
printf '{"NDM": {"total": 1.5e10, "completed": 0.25, "local_address": "127.0.0.1", "public_address": "127.0.0.2", "upload_rate": 7.9, "downloaded": 5, "uploaded": 6, "p2p_download": 1, "p2p_download_rate": 2, "direct_download": 3, "direct_download_rate": 4}}' \
  > "$a/connection"
printf '{"response_uri": "/install/NDM", "result_uri": "/game/NDM", "form": {"eula": {"url": "http://127.0.0.1:1/eula", "eula": false}, "tome_path": {"tome_path": "/t", "tome_dir": "/t/d", "tome_torrent": "x"}, "game_dir": {"required_space": 5000000000, "default": "/g", "dirname": "Game", "game_dir": "/g/Game", "replace_install": true, "warning": 1}, "language": {"list": ["enUS", "deDE"], "default": ["enUS"], "language": []}}}' \
  > "$a/install_form"
printf '{"p2penable": true, "ignorespeedtest": false, "backfillwhileplaying": "yes", "backfillafterquitting": true}' > "$a/options"
printf '{"version": "1.0.0.5", "pid": 17, "type": "retail", "authorization": "00112233445566778899AABBCCDDEEFF"}' > "$a/agent"
printf '{"error": 2115, "error_message": "x", "conflict_uri": "/update/NDM", "response_uri": "/r"}' > "$a/error"
printf '{ "version" : "1.2.3.4", "pid" : "99", "type" : "beta", "authorization" : "too long for the buffer of the reader, too long for the buffer of the reader" }' \
  > "$a/status_layout"
printf '<version><record program="Rpnt" component="Mac">1</record><record program="NDM" component="Mac">http://127.0.0.1:1/install&amp;data</record></version>' \
  > "$a/version_xml"

# The patch service's answers: the setup's three records with value texts
# cut at ";", and a streamed product's answer line (configuration address,
# torrent and manifest digests, build).
v=$out/service_answers_fuzz
printf '<version><record program="Rpnt" component="Mac">1</record><record program="Agnt" component="cdn">  http://127.0.0.1:1/agent;  x; y ;42</record><record program="NDM" component="Mac">http://127.0.0.1/setup/manifest.txt;m;;7</record></version>' \
  > "$v/setup"
printf '<version><record program="Rpnt" component="Mac">1</record><record program="NDM" component="enUS">http://127.0.0.1:1/cfg.xml?a=1&amp;b=2;00112233445566778899AABBCCDDEEFF;ffeeddccbbaa99887766554433221100extra;1234</record></version>' \
  > "$v/streamed"
printf '<version><record program="NDM" component="enUS">http://127.0.0.1:1/c;0011;ff</record></version>' > "$v/streamed_short"

# Driver information tables as the version service serves them.
d=$out/driver_info_fuzz
printf 'OSX:VIDEO:RAM:*:256+|GOOD||\nOSX:VIDEO:DRIVER:1002:1.6-|DRIVER_OUT_OF_DATE|http://127.0.0.1:1/d\r\nOSX:VIDEO:DEVICE:10DE:0393_03A0|HARDWARE_UNSUPPORTED||\nOSX:VIDEO:RENDERER:**:21B00|POOR_PERFORMANCE|u\nOSX:VIDEO:SHADER:*:1.2.0.0!|DRIVER_INCOMPATIBLE|u\nWIN32:VIDEO:DRIVER:*:=1.0|GOOD|\nOSX:AUDIO:RAM:*:1|GOOD|\nbroken line\n' \
  > "$d/table"

# Storage credentials files: whole, with blanks and comments, incomplete.
c=$out/report_credentials_fuzz
printf '[reports]\naccess_key_id = AKIDEXAMPLE\nsecret_access_key=wJalrXUtnFEMI/K7MDENG\npublic_key_file=%s\n' \
  "$fix/Agent/agent.db" > "$c/complete"
printf '# comment\naccess_key_id=\n=x\nsecret_access_key\npublic_key_file=/nonexistent\n' > "$c/incomplete"

# Command lines (NUL between arguments) of the Agent, the Fault Reporter and
# the Agent Selector.
l=$out/command_lines_fuzz
printf -- '--port=1200\000--autoclosedelay=60\000--locale=deDE\000--db_path=/tmp/x/agent.db\000--allowgamepost\000--nohttpauth' > "$l/agent"
printf -- '--adminport=1120\000--port=99999\000--betaport=7\000--testagentadmin\000--allowexternip\000--locale=aVeryLongLocaleNameBeyondItsBuffer' > "$l/agent_admin"
printf -- '-attach\000/etc/hostname\000-message\000Hi\000-pid\0007\000-platform\000xbox360\000-locale\000frFR\000-from\000me\000-reopen\000/a b\000\000-x' > "$l/reporter"
printf -- '--switcherbeta\000--switcherptr\000--switcheradmin\000--switcherretail\000--locale=enUS' > "$l/selector"

# Port files as the Agent writes them (the port's digits, no line end), and
# texts a hand or another program may leave.
for port in 1120 1119 65535; do printf '%s' "$port" > "$out/agent_dat_fuzz/port$port"; done
printf '1120\n' > "$out/agent_dat_fuzz/line_end"
printf -- '-1' > "$out/agent_dat_fuzz/negative"
printf 'port' > "$out/agent_dat_fuzz/no_number"

# Prefs files in the store's own layout: per entry a type and registry path
# line, then the value line (a number, or bytes escaped as its writer does:
# '%' doubled, other bytes in runs of hex pairs between two '%'), plus an
# entry without a value (deleted) and a repeated path.
python3 - "$out/prefs_fuzz" "$fix/Agent/agent.db" <<'PY2'
import os, struct, sys
o, aliased = sys.argv[1], sys.argv[2]
def plain(c): return 0x20 <= c <= 0x7F and c != 0x25
def escaped(b):
    out, run = bytearray(), False
    for i, c in enumerate(b):
        if not run:
            if 0x20 <= c <= 0x7F: out += b"%%" if c == 0x25 else bytes([c])
            else: out += b"%%%02X" % c; run = True
        elif plain(c) and (i + 1 == len(b) or plain(b[i + 1])): out += b"%" + bytes([c]); run = False
        else: out += b"%02X" % c
    return bytes(out + (b"%" if run else b""))
def alias(path):
    st = os.stat(path)
    p = os.path.realpath(path).encode()
    return b"TWAL" + struct.pack("<IQQI", 1, st.st_dev, st.st_ino, len(p)) + p
def w(name, entries):
    text = b""
    for kind, path, value in entries:
        text += kind + path + b"\n"
        if kind == b"#": text += b"%d\n" % value
        elif kind in (b"$", b"@"): text += escaped(value) + b"\n"
    open(o + "/" + name, "wb").write(text)
user = b"Current User\\Launcher\\"
w("launcher", [(b"#", user + b"Locale", 7), (b"#", user + b"Offset", -2147483648),
               (b"$", user + b"Path", b"/Applications/Game 100%.app"),
               (b"@", user + b"Blob", bytes(range(256)) + b"ab%c\n"),
               (b"@", user + b"Alias", alias(aliased))])
w("shared", [(b"$", b"Local Machine\\Game\\Install\\Dir", b"/g\tx\x01y"),
             (b"#", b"Rallypoint\\Agent\\Port", 1120), (b"-", b"Rallypoint\\Agent\\Gone", None),
             (b"$", b"Rallypoint\\Agent\\Port", b"again")])
PY2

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
