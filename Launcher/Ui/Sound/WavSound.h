// A parsed RIFF/WAVE sound ready for a sound channel: the channel's buffer
// header over the sample data and the file's wave format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Launcher/Ui/Sound/SoundOutput.h"

namespace Aurelis {

struct WaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};

struct WavSound {
    Sound::SoundHeader header;  // samples point into the parsed bytes
    WaveFormat format;
};

// Reads the "fmt " chunk and the "data" chunk after it. False for anything
// that is no playable PCM wave; the bytes must outlive the sound.
bool ParseWav(const std::uint8_t* bytes, std::size_t length, WavSound* out);

}  // namespace Aurelis
