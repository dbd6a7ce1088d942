#!/bin/bash
# Builds the libFuzzer targets of the version readers with clang in
# build-fuzz/ and runs each for the given number of seconds (default 60).
# Not part of CTest.   Tests/Fuzz/run.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
work=$root/build-fuzz
cmake -S "$root" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNWELL_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DTARNWELL_FUZZ=ON >/dev/null
cmake --build "$work" -j 6 --target executable_section_fuzz version_xml_fuzz
# Seeds: one file of each executable layout, one reply and one component text.
seeds=$work/executable_section_fuzz.corpus
mkdir -p "$seeds" "$work/version_xml_fuzz.corpus"
fixture=$root/Tests/Tools/machofixture.py
for bits in 32 64; do
  for order in le be; do
    python3 "$fixture" "$seeds/thin$bits$order" thin $bits $order __TEXT TARNWELLCOMPONENT 3c632f3e00
  done
done
python3 "$fixture" "$seeds/fat" fat ppc:32:be:41 x86:32:le:42
printf x > "$work/payload"
objcopy -I binary -O elf64-x86-64 "$work/payload" "$work/payload.o"
objcopy --add-section TARNWELLCOMPONENT="$work/payload" "$work/payload.o" "$seeds/elf64"
printf '<version><record program="ND" component="base">a&amp;b\n</record></version>' \
  > "$work/version_xml_fuzz.corpus/reply"
printf '<c><component><product>NDM</product><name>Mac</name><version>1</version></component></c>' \
  > "$work/version_xml_fuzz.corpus/component"

for target in executable_section_fuzz version_xml_fuzz; do
  "$work/Tests/Fuzz/$target" -max_total_time="$seconds" -max_len=65536 "$work/$target.corpus"
done
