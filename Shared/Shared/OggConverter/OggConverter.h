// Ogg Vorbis sounds decoded into RIFF/WAVE images of 16-bit signed
// little-endian PCM, for games that want uncompressed sounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace OggConverter {

constexpr size_t kWavHeaderSize = 44;

// The 44-byte header of a PCM WAV with dataLength bytes of samples.
void WriteWavHeader(uint8_t header[kWavHeaderSize], uint32_t sampleRate, uint16_t channels, uint32_t dataLength);

// Decodes a whole Ogg Vorbis file held in memory into a WAV image (header
// and samples). Mono and stereo only; a chained file whose parts differ in
// rate or channels is refused, and so is any decode error but a hole in the
// data, which is skipped as players do.
bool DecodeOggToWav(const uint8_t* ogg, size_t length, std::vector<uint8_t>* out);

}  // namespace OggConverter
