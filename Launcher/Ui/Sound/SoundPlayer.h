// The launcher's interface sounds and slideshow music, named by resource
// path (":Hover.wav", ":slideshow/InstallLoop.ogg"). WAV sounds play whole
// from memory (a missing ".wav" resource is made from the ".ogg" of the
// same name); Ogg sounds play as streams. Process-wide state, no object.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Launcher/Ui/Sound/SoundOutput.h"
#include "Tarnwell/Sys/Lock/Event.h"

namespace Aurelis {

class OggMediaStream;
struct WavSound;

enum class SoundKind { kOgg = 0, kWav = 1, kNone = 2 };

// One sound's playback state.
class SoundInstanceData {
public:
    virtual ~SoundInstanceData();
    virtual void SetVolume(int volume) = 0;

    std::atomic<bool> playing{false};
    std::atomic<bool> channelInUse{false};
    std::atomic<bool> inUse{false};
    std::atomic<bool> loop{false};
    std::int64_t startDelay = 0, fadeIn = 0, endDelay = 0, fadeOut = 0;
    int startVolume = 0, middleVolume = 0, endVolume = 0;
    SoundKind kind = SoundKind::kNone;
    Tarnwell::Lock::Event stopEvent;
    std::atomic<bool> eventCreated{false};

    void TakeArguments(bool loop, int startDelay, int fadeIn, int endDelay, int fadeOut, int startVolume,
                       int middleVolume, int endVolume);
    void CreateStopEvent();
    void CloseStopEvent();
    // Sets the stop event when it exists; false when there is none.
    bool SignalStop();

private:
    std::mutex m_eventLock;
};

class WAVInstanceData : public SoundInstanceData {
public:
    explicit WAVInstanceData(WavSound* sound);
    ~WAVInstanceData() override;
    void SetVolume(int volume) override;

    WavSound* sound;
    Sound::Channel* channel = nullptr;
    // Channels for one-shot plays that overlap, reused once idle.
    Sound::Channel* extraChannels[8] = {};
    std::atomic<int> left{0}, right{0};
};

class OGGInstanceData : public SoundInstanceData {
public:
    explicit OGGInstanceData(OggMediaStream* stream);
    ~OGGInstanceData() override;
    void SetVolume(int volume) override;

    OggMediaStream* stream;
    QString name;
    std::atomic<bool> dropped{false};  // its name left the stream cache
};

class SoundPlayer {
public:
    static void Play(const QString& name, int volume);
    static void PlayEx(const QString& name, bool loop, int startDelay, int fadeIn, int endDelay, int fadeOut,
                       int startVolume, int middleVolume, int endVolume);
    static void Stop(const QString& name);
    static void Mute();
    static void Unmute();
    static void ToggleMute();
    static bool IsMuted();
    static void Shutdown();

    static SoundKind SoundKindOf(const QString& name);

    // The channels, for the player's instances and the Ogg streams' outputs.
    static Sound::Channel* AcquireChannel(void* owner, Sound::CompletionRoutine routine, SoundInstanceData* instance);
    static void ReleaseChannel(Sound::Channel* channel);
    static void SetChannelVolume(Sound::Channel* channel, int left, int right);
    static void StopChannel(Sound::Channel* channel);
    static bool QueueBuffer(Sound::Channel* channel, const Sound::SoundHeader& header, bool marker);

    // How many channels are open now (they stay open until Shutdown).
    static std::size_t OpenChannelCount();
};

}  // namespace Aurelis
