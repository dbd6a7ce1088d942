/*
 * Turns RIFF/WAVE bytes into a channel-ready header without copying the samples. ParseWav finds
 * the format chunk, then searches from its end for the data, so a data chunk placed before the
 * format is not found. The output is written only after every check has passed.
 */
#include "Launcher/Ui/Sound/WavSound.h"

#include <cstring>

namespace Aurelis {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// The first chunk of that identifier at or after the offset: its data
// offset and size, false when the walk ends without one.
bool FindChunk(const std::uint8_t* bytes, std::size_t length, std::size_t from, const char* id, std::size_t* dataAt,
               std::size_t* size) {
    std::size_t at = from;
    // The first test stops the subtraction from wrapping when a padding byte has carried the
    // offset past the end.
    while (length >= at && length - at >= 8) {
        std::size_t chunkSize = Le32(bytes + at + 4);
        // An oversized chunk ends the search even if it is the wanted one, so a returned range
        // lies within the buffer.
        if (chunkSize > length - at - 8) return false;
        if (std::memcmp(bytes + at, id, 4) == 0) {
            *dataAt = at + 8;
            *size = chunkSize;
            return true;
        }
        // Chunks are padded to even length: size 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + chunkSize + (chunkSize & 1);
    }
    return false;
}

}  // namespace

bool ParseWav(const std::uint8_t* bytes, std::size_t length, WavSound* out) {
    if (!bytes || length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    std::size_t fmtAt = 0, fmtSize = 0;
    if (!FindChunk(bytes, length, 12, "fmt ", &fmtAt, &fmtSize) || fmtSize < 16) return false;
    WaveFormat format;
    const std::uint8_t* f = bytes + fmtAt;
    format.formatTag = Le16(f);
    format.channels = Le16(f + 2);
    format.samplesPerSecond = Le32(f + 4);
    format.averageBytesPerSecond = Le32(f + 8);
    format.blockAlign = Le16(f + 12);
    format.bitsPerSample = Le16(f + 14);
    std::size_t dataAt = 0, dataSize = 0;
    if (!FindChunk(bytes, length, fmtAt + fmtSize + (fmtSize & 1), "data", &dataAt, &dataSize)) return false;
    // Keeps both divisors of the frame count nonzero.
    if (format.channels == 0 || format.bitsPerSample < 8) return false;

    out->format = format;
    Sound::SoundHeader& h = out->header;
    h.samples = bytes + dataAt;
    h.channels = format.channels;
    h.rateFixed = format.samplesPerSecond << 16;
    // For 16-bit stereo, 4000 data bytes give 4000 / 2 / 2 = 1000 frames.
    h.frames = std::uint32_t(dataSize / format.channels / (format.bitsPerSample / 8));
    h.sampleBits = format.bitsPerSample == 16 ? 16 : 8;
    return true;
}

}  // namespace Aurelis
