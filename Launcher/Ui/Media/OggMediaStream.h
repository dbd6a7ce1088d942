// One Ogg file played as a stream: Vorbis audio decoded as it plays into a
// two-half buffer that a feeder thread keeps full, and Theora video decoded
// into a 32-bit RGBA frame kept in step with the audio or, without audio,
// with the clock. The sound player drives it by pumping it.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Tarnwell/Sys/Lock/Event.h"

namespace Aurelis {

namespace Sound {
class Channel;
}

class OggMediaStream;

struct OggLogicalStream {
    explicit OggLogicalStream(int serial);
    ~OggLogicalStream();
    int serial;
    ogg_stream_state state;
    int kind = 0;  // 0 unknown, 1 Theora, 2 Vorbis
    bool active = false;
};

// A decoded frame's three planes, each packed row by row.
struct VideoPlanes {
    int width[3] = {0, 0, 0};
    int height[3] = {0, 0, 0};
    std::vector<std::uint8_t> plane[3];
};

class OggAudioOutput {
public:
    enum State : int { kStopped = 0, kDataEnded = 1, kFinished = 2, kPlaying = 3 };

    OggAudioOutput(OggMediaStream* stream, int channels, long rate);
    // Stops the feeder and waits for it, then gives the channel back.
    ~OggAudioOutput();

    void Start();
    void Stop();
    int GetState() const { return state_.load(); }
    void SetVolume(int volume) { volume_ = volume; }
    void ApplyVolume();

private:
    static void OnBufferDone(Sound::Channel* channel);
    void Feed();
    void QueueAt(std::uint32_t offset);

    OggMediaStream* stream_;
    int channels_;
    long rate_;
    Tarnwell::Lock::Event refill_;
    Tarnwell::Lock::Event stopped_;
    std::recursive_mutex bufferLock_;
    std::atomic<std::uint32_t> nextHalf_{0};
    std::uint32_t bufferSize_;
    std::vector<std::uint8_t> buffer_;
    std::atomic<int> state_{kFinished};
    std::atomic<int> volume_{100};
    std::atomic<std::uint32_t> bytesFed_{0};
    std::thread feeder_;
    std::atomic<Sound::Channel*> channel_{nullptr};

    friend class OggMediaStream;
};

class OggMediaStream {
public:
    enum AudioState : int { kNotStarted = 0, kAudioStopped = 1, kAudioStarted = 2 };

    static OggMediaStream* Create(const QString& name);
    ~OggMediaStream();

    bool Pump();
    bool IsFinished();
    void Rewind();
    void SetVolume(int volume);
    void MuteAudio();
    void RestoreVolume();
    void StopAudio();
    void SetLoop(bool loop) { loop_ = loop; }
    bool Loops() const { return loop_; }

    bool HasAudio() const { return hasAudio_; }
    bool HasVideo() const { return hasVideo_; }
    int Channels() const;
    long Rate() const;
    std::int64_t FramesPerSecond() const { return framesPerSecond_; }
    std::uint32_t FrameDurationMs() const { return frameDuration_; }

    // The video frame: rows of RGBA pixels without padding.
    int Width() const { return frameWidth_; }
    int Height() const { return frameHeight_; }
    int BitsPerPixel() const { return 32; }
    const std::uint8_t* Pixels() const { return frame_.data(); }
    const VideoPlanes& Planes() const { return planes_; }
    bool TestAndSetPresented() { return !presented_.exchange(true); }
    void ClearPresented() { presented_ = false; }
    bool NextVideoFrame();

    // YCbCr 4:2:0 to RGBA with the studio-range matrix.
    static void ConvertPlanes(const VideoPlanes& planes, int width, int height, std::uint8_t* rgba);
    static std::int16_t FloatToPcm16(float x);

private:
    OggMediaStream() = default;
    bool Open(const QString* name);
    bool ReadHeaders();
    bool SetUpVideo();
    bool ReadPage(ogg_page* page);
    bool NextPacketOf(OggLogicalStream* stream, ogg_packet* packet);
    bool DecodeVideoFrame();
    void CopyFrame();
    std::size_t FillPcm(std::size_t bytes);
    bool ReadAudio(std::size_t bytes);
    void CatchUpVideo();
    void Reset();
    void Close(bool closeFile);
    void DeleteOutput();
    bool PumpVideo();
    std::uint32_t PlayedVolume() const;

    std::atomic<std::int64_t> videoGranule_{-1};
    OggAudioOutput* output_ = nullptr;
    OggLogicalStream* vorbis_ = nullptr;
    OggLogicalStream* theora_ = nullptr;
    vorbis_dsp_state vorbisState_{};
    vorbis_comment vorbisComment_{};
    vorbis_info vorbisInfo_{};
    vorbis_block vorbisBlock_{};
    bool vorbisReady_ = false;
    std::vector<std::uint8_t> pcm_;
    std::atomic<std::uint32_t> lastFill_{0};
    ogg_sync_state sync_{};
    bool syncReady_ = false;
    th_dec_ctx* theoraDecoder_ = nullptr;
    th_setup_info* theoraSetup_ = nullptr;
    th_comment theoraComment_{};
    th_info theoraInfo_{};
    bool theoraReady_ = false;
    std::unique_ptr<QFile> file_;
    std::atomic<bool> open_{false};
    bool hasAudio_ = false;
    bool hasVideo_ = false;
    std::vector<std::uint8_t> frame_;
    VideoPlanes planes_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    std::atomic<bool> presented_{false};
    std::atomic<bool> atEnd_{false};
    std::atomic<bool> loop_{false};
    std::int64_t lastFrameTime_ = 0;
    bool frameTimeSet_ = false;
    std::int64_t framesPerSecond_ = 0;
    // Over the sync state, the logical streams and the PCM buffer.
    std::recursive_mutex streamLock_;
    // Serialises the operations of the playback and main threads.
    std::recursive_mutex controlLock_;
    std::map<int, std::unique_ptr<OggLogicalStream>> streams_;
    std::atomic<int> requestedVolume_{100};
    std::atomic<int> appliedVolume_{100};
    std::atomic<bool> volumeDirty_{true};
    std::uint32_t frameDuration_ = 0;
    std::atomic<std::uint32_t> lastVideoTick_{0};
    bool videoTickSet_ = false;
    std::atomic<int> audioState_{kNotStarted};

    friend class OggAudioOutput;
};

}  // namespace Aurelis
