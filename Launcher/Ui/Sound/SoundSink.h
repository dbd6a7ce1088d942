// Where the mixed sound goes: 16-bit stereo frames at the output's rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Launcher/Ui/Sound/SoundOutput.h"

namespace Aurelis {
namespace Sound {

constexpr std::uint32_t kOutputRate = 44100;
constexpr std::uint32_t kOutputChannels = 2;

class Sink {
public:
    virtual ~Sink() = default;
    // Blocks as long as playing the frames takes (a real device paces the
    // writer; the other sinks keep time with the clock).
    virtual void Write(const std::int16_t* frames, std::size_t count) = 0;
    // Time passed without sound: a capture records it as silence.
    virtual void Idle(std::size_t frames) = 0;
};

// The sink of the settings; an ALSA device that cannot be opened gives the
// null sink (logged).
std::unique_ptr<Sink> MakeSink(const OutputSettings& settings);

}  // namespace Sound
}  // namespace Aurelis
