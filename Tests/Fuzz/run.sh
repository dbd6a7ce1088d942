#!/bin/bash
# Builds the fuzz targets as libFuzzer programs with clang in build-fuzz/ and
# runs each for the given number of seconds (default 60), starting from its
# seed corpus (make-seeds.sh) and reproducers. Every other build replays the
# same inputs under CTest.   Tests/Fuzz/run.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
work=$root/build-fuzz
targets="kvr_archive_fuzz partial_file_fuzz manifest_fuzz patch_fuzz ogg_fuzz executable_section_fuzz version_xml_fuzz
  torrent_fuzz priority_file_fuzz gateway_fuzz configuration_xml_fuzz"
cmake -S "$root" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNWELL_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DTARNWELL_FUZZ=ON >/dev/null
cmake --build "$work" -j 6 --target $targets
bash "$root/Tests/Fuzz/make-seeds.sh" "$work/fuzz-seeds"
export LSAN_OPTIONS=suppressions=$root/Tests/Fuzz/lsan.supp
for target in $targets; do
  corpus=$work/fuzz-seeds/$target
  reproducers=$root/Tests/Fuzz/Reproducers/$target
  [ -d "$reproducers" ] && cp "$reproducers"/* "$corpus"/
  "$work/Tests/Fuzz/$target" -max_total_time="$seconds" -max_len=65536 "$corpus"
done
