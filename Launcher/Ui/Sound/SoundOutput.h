// The launcher's sound output: sampled-sound channels mixed on one output
// thread into one sink (ALSA, a WAV file, or nothing). A channel plays the
// buffers queued on it in order; a completion marker queued after a buffer
// calls the channel's completion routine on the output thread once the
// buffer before it has played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Aurelis {
namespace Sound {

// One buffer of PCM: 16-bit signed little-endian or 8-bit unsigned samples,
// interleaved when stereo. The sample data stays the caller's and must live
// until the buffer has played or the channel was quieted.
struct SoundHeader {
    const std::uint8_t* samples = nullptr;
    std::uint32_t channels = 0;   // 1 or 2
    std::uint32_t rateFixed = 0;  // samples per second, 16.16 fixed point
    std::uint32_t frames = 0;
    std::uint32_t sampleBits = 16;  // 16 or 8
};

class Channel;
using CompletionRoutine = void (*)(Channel* channel);

// Which sink the output writes to, from the launcher's settings
// (TARNWELL_SOUND_OUTPUT): "alsa" or "alsa:<device>" (the default), "null",
// "wav:<file>".
struct OutputSettings {
    enum class Sink { kAlsa, kNull, kWavFile };
    Sink sink = Sink::kAlsa;
    std::string target;  // ALSA device name or WAV file path

    static OutputSettings FromSettings();
};

constexpr std::uint32_t kFullVolume = 256;

class Output {
public:
    // The process-wide output, opened with the environment's settings on
    // first use.
    static Output& Instance();

    // Closes the sink and opens it anew; open channels stay usable.
    void Reopen(const OutputSettings& settings);
    // Stops the output thread and closes the sink (a WAV file is complete).
    // Open channels are quieted but stay their opener's: while closed they
    // take no buffers.
    void Close();

    // A channel lives until its opener disposes of it; the output never
    // frees one before.
    Channel* OpenChannel(CompletionRoutine routine);
    void Dispose(Channel* channel);

    // Fails at once when the channel's queue is full.
    bool QueueBuffer(Channel* channel, const SoundHeader& header);
    // Waits a bounded time for queue space.
    bool QueueMarker(Channel* channel);
    void SetVolume(Channel* channel, std::uint32_t left, std::uint32_t right);
    void Quiet(Channel* channel);
    void Flush(Channel* channel);
    bool IsBusy(Channel* channel);

    // Forgets the channel's owner and drops its queue; once this returns no
    // completion routine of the channel runs any more.
    void DetachOwner(Channel* channel);
    static void* OwnerOf(Channel* channel);
    static void SetOwner(Channel* channel, void* owner);

    struct State;

private:
    Output();
    ~Output() = delete;
    State* m_state;
};

}  // namespace Sound
}  // namespace Aurelis
