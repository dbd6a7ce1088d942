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
    int GetState() const { return m_state.load(); }
    void SetVolume(int volume) { m_volume = volume; }
    void ApplyVolume();

private:
    static void OnBufferDone(Sound::Channel* channel);
    void Feed();
    void QueueAt(std::uint32_t offset);

    OggMediaStream* m_stream;
    int m_channels;
    long m_rate;
    Tarnwell::Lock::Event m_refill;
    Tarnwell::Lock::Event m_stopped;
    std::recursive_mutex m_bufferLock;
    std::atomic<std::uint32_t> m_nextHalf{0};
    std::uint32_t m_bufferSize;
    std::vector<std::uint8_t> m_buffer;
    std::atomic<int> m_state{kFinished};
    std::atomic<int> m_volume{100};
    std::atomic<std::uint32_t> m_bytesFed{0};
    std::thread m_feeder;
    std::atomic<Sound::Channel*> m_channel{nullptr};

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
    void SetLoop(bool loop) { m_loop = loop; }
    bool Loops() const { return m_loop; }

    bool HasAudio() const { return m_hasAudio; }
    bool HasVideo() const { return m_hasVideo; }
    std::int64_t FramesPerSecond() const { return m_framesPerSecond; }
    std::uint32_t FrameDurationMs() const { return m_frameDuration; }

    // The video frame: rows of RGBA pixels without padding.
    int Width() const { return m_frameWidth; }
    int Height() const { return m_frameHeight; }
    int BitsPerPixel() const { return 32; }
    const std::uint8_t* Pixels() const { return m_frame.data(); }
    const VideoPlanes& Planes() const { return m_planes; }
    bool TestAndSetPresented() { return !m_presented.exchange(true); }
    void ClearPresented() { m_presented = false; }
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

    std::atomic<std::int64_t> m_videoGranule{-1};
    OggAudioOutput* m_output = nullptr;
    OggLogicalStream* m_vorbis = nullptr;
    OggLogicalStream* m_theora = nullptr;
    vorbis_dsp_state m_vorbisState{};
    vorbis_comment m_vorbisComment{};
    vorbis_info m_vorbisInfo{};
    vorbis_block m_vorbisBlock{};
    bool m_vorbisReady = false;
    std::vector<std::uint8_t> m_pcm;
    std::atomic<std::uint32_t> m_lastFill{0};
    ogg_sync_state m_sync{};
    bool m_syncReady = false;
    th_dec_ctx* m_theoraDecoder = nullptr;
    th_setup_info* m_theoraSetup = nullptr;
    th_comment m_theoraComment{};
    th_info m_theoraInfo{};
    bool m_theoraReady = false;
    std::unique_ptr<QFile> m_file;
    std::atomic<bool> m_open{false};
    bool m_hasAudio = false;
    bool m_hasVideo = false;
    std::vector<std::uint8_t> m_frame;
    VideoPlanes m_planes;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    std::atomic<bool> m_presented{false};
    std::atomic<bool> m_atEnd{false};
    std::atomic<bool> m_loop{false};
    std::int64_t m_lastFrameTime = 0;
    bool m_frameTimeSet = false;
    std::int64_t m_framesPerSecond = 0;
    // Over the sync state, the logical streams and the PCM buffer.
    std::recursive_mutex m_streamLock;
    // Serialises the operations of the playback and main threads.
    std::recursive_mutex m_controlLock;
    std::map<int, std::unique_ptr<OggLogicalStream>> m_streams;
    std::atomic<int> m_requestedVolume{100};
    std::atomic<int> m_appliedVolume{100};
    std::atomic<bool> m_volumeDirty{true};
    std::uint32_t m_frameDuration = 0;
    std::atomic<std::uint32_t> m_lastVideoTick{0};
    bool m_videoTickSet = false;
    std::atomic<int> m_audioState{kNotStarted};

    friend class OggAudioOutput;
};

}  // namespace Aurelis
