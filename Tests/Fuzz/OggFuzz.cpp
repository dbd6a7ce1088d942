// Fuzz target: any bytes as an Ogg Vorbis stream decoded to WAV.
#include <cstdint>
#include <vector>

#include "Shared/Shared/OggConverter/OggConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> wav;
    OggConverter::DecodeOggToWav(data, size, &wav);
    return 0;
}
