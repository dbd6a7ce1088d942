/*
 * Plays an Ogg file holding Theora video, Vorbis sound or both. Pages read from the file are
 * sorted into logical streams, whose packets become an RGBA frame and a queue of 16-bit samples.
 * With sound, Pump() creates an output whose thread refills a two-part buffer and moves the
 * picture along with the audio; without sound, Pump() itself advances the frames by the clock.
 * m_controlLock guards control calls, m_streamLock the decoding shared between threads. Closing or
 * rewinding first deletes the output, which joins its thread, so neither may happen on that
 * thread.
 */
#include "Launcher/Ui/Media/OggMediaStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Aurelis {

namespace {
constexpr int kReadBlock = 262144;
// Also the interval at which the feeder looks after the video while it waits for an event.
constexpr std::uint32_t kFeederStepMs = 20;

std::uint32_t NowMs() { return Tarnwell::Time::GetTickMs(); }
}  // namespace

OggLogicalStream::OggLogicalStream(int serialNumber) : serial(serialNumber) { ogg_stream_init(&state, serial); }
OggLogicalStream::~OggLogicalStream() { ogg_stream_clear(&state); }

// ---------------------------------------------------------------- output

OggAudioOutput::OggAudioOutput(OggMediaStream* stream, int channels, long rate)
    : m_stream(stream),
      m_channels(channels),
      m_rate(rate),
      m_bufferSize(std::uint32_t(channels) * std::uint32_t(rate) * 4),
      m_buffer(m_bufferSize) {
    // m_bufferSize is two seconds of 16-bit sound: stereo at 44100 Hz takes 352800 bytes, so each
    // half lasts one second.
    Tarnwell::Lock::Event::Init(&m_refill);
    Tarnwell::Lock::Event::Init(&m_stopped);
}

OggAudioOutput::~OggAudioOutput() {
    Stop();
    // The thread uses the channel, the buffer and both events, so it has to end before they are
    // released.
    if (m_feeder.joinable()) m_feeder.join();
    if (Sound::Channel* channel = m_channel.exchange(nullptr)) SoundPlayer::ReleaseChannel(channel);
    Tarnwell::Lock::Event::Close(&m_refill);
    Tarnwell::Lock::Event::Close(&m_stopped);
}

void OggAudioOutput::Start() {
    // The state is set first because Feed() leaves its loop as soon as it sees anything but
    // kPlaying.
    m_state = kPlaying;
    m_feeder = std::thread([this] { Feed(); });
}

// Quieting the channel also drops the marker whose routine would wake the
// feeder, so both events are set here.
void OggAudioOutput::Stop() {
    m_state = kStopped;
    SoundPlayer::StopChannel(m_channel.load());
    Tarnwell::Lock::Event::Set(&m_refill);
    Tarnwell::Lock::Event::Set(&m_stopped);
}

void OggAudioOutput::ApplyVolume() { SoundPlayer::SetChannelVolume(m_channel.load(), m_volume, m_volume); }

void OggAudioOutput::QueueAt(std::uint32_t offset) {
    Sound::SoundHeader header;
    header.samples = m_buffer.data() + offset;
    header.channels = std::uint32_t(m_channels);
    header.rateFixed = (std::uint32_t(m_rate) & 0xFFFF) << 16;
    header.frames = m_bufferSize / 2 / (2 * std::uint32_t(m_channels));
    header.sampleBits = 16;
    SoundPlayer::QueueBuffer(m_channel.load(), header, true);
}

void OggAudioOutput::OnBufferDone(Sound::Channel* channel) {
    auto* self = static_cast<OggAudioOutput*>(Sound::Output::OwnerOf(channel));
    if (!self) return;
    if (self->m_state != kPlaying) {
        // Nothing more is queued once kPlaying is over; this ends the last wait in Feed().
        Tarnwell::Lock::Event::Set(&self->m_stopped);
        return;
    }
    {
        // The feeder holds the same lock while it refills a half, so none is queued in the middle
        // of that write.
        std::lock_guard<std::recursive_mutex> guard(self->m_bufferLock);
        std::uint32_t half = self->m_bufferSize / 2;
        self->QueueAt(self->m_nextHalf);
        self->m_nextHalf = self->m_nextHalf == 0 ? half : 0;
    }
    Tarnwell::Lock::Event::Set(&self->m_refill);
}

void OggAudioOutput::Feed() {
    const std::uint32_t half = m_bufferSize / 2;
    m_channel = SoundPlayer::AcquireChannel(this, &OggAudioOutput::OnBufferDone, nullptr);
    // Both halves are filled before the first is queued, so the second is ready when the callback
    // asks for it.
    m_stream->ReadAudio(m_bufferSize);
    m_bytesFed = m_stream->m_lastFill.load();
    {
        std::lock_guard<std::recursive_mutex> pcmGuard(m_stream->m_streamLock);
        std::size_t n = std::min<std::size_t>(m_bufferSize, m_stream->m_pcm.size());
        std::memcpy(m_buffer.data(), m_stream->m_pcm.data(), n);
        m_stream->m_pcm.erase(m_stream->m_pcm.begin(), m_stream->m_pcm.begin() + std::ptrdiff_t(n));
    }
    m_nextHalf = half;
    // A new channel plays at full volume: a quiet or muted sound must not
    // start at it.
    ApplyVolume();
    QueueAt(0);
    m_stream->m_lastVideoTick = NowMs();

    std::uint32_t handled = 0;
    while (m_state == kPlaying) {
        if (!Tarnwell::Lock::Event::WaitTimeout(kFeederStepMs, &m_refill)) {
            m_stream->CatchUpVideo();
            continue;
        }
        if (m_state != kPlaying) break;
        std::uint32_t next = m_nextHalf;
        if (next == handled) continue;
        handled = next;
        m_stream->ReadAudio(half);
        std::uint32_t fill = m_stream->m_lastFill;
        m_bytesFed += fill;
        if (fill != 0) {
            std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
            std::lock_guard<std::recursive_mutex> pcmGuard(m_stream->m_streamLock);
            std::size_t n = std::min<std::size_t>(half, m_stream->m_pcm.size());
            std::memcpy(m_buffer.data() + next, m_stream->m_pcm.data(), n);
            m_stream->m_pcm.erase(m_stream->m_pcm.begin(), m_stream->m_pcm.begin() + std::ptrdiff_t(n));
        }
        if (fill < half) {
            int playing = kPlaying;
            // Fewer bytes than asked for means the file has no more sound. The exchange succeeds
            // only from kPlaying, so a Stop() at the same moment is not overwritten.
            m_state.compare_exchange_strong(playing, kDataEnded);
            break;
        }
    }
    // Video goes on while the channel finishes, until the callback or Stop() sets the event.
    while (m_state != kStopped && !Tarnwell::Lock::Event::WaitTimeout(kFeederStepMs, &m_stopped))
        m_stream->CatchUpVideo();
    int current = m_state;
    if (current != kStopped) m_state.compare_exchange_strong(current, kFinished);
}

// ---------------------------------------------------------------- stream

OggMediaStream* OggMediaStream::Create(const QString& name) {
    std::unique_ptr<OggMediaStream> stream(new OggMediaStream);
    if (!stream->Open(&name)) return nullptr;
    return stream.release();
}

OggMediaStream::~OggMediaStream() {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    // Must come before the members go: it joins the feeder, which still reads m_streams.
    Close(true);
    m_streams.clear();
}

// Hands out the next whole page, reading up to 256 KB at a time until libogg has one. False means
// the end of the file or a read error.
bool OggMediaStream::ReadPage(ogg_page* page) {
    while (ogg_sync_pageout(&m_sync, page) != 1) {
        char* buffer = ogg_sync_buffer(&m_sync, kReadBlock);
        qint64 n = m_file ? m_file->read(buffer, kReadBlock) : -1;
        if (n <= 0) return false;
        ogg_sync_wrote(&m_sync, long(n));
    }
    return true;
}

// A name opens a new file; null starts the file already held again from its beginning, which is
// how Reset() rewinds. Either way the codec headers are read anew.
bool OggMediaStream::Open(const QString* name) {
    if (name) {
        m_file.reset(new QFile(*name));
        if (!m_file->open(QIODevice::ReadOnly)) {
            m_file.reset();
            return false;
        }
    } else if (!m_file || !m_file->seek(0)) {
        m_file.reset();
        return false;
    }
    ogg_sync_init(&m_sync);
    // Flags like this one tell Close() which library structures were set up, since Open() can fail
    // at several points.
    m_syncReady = true;
    th_comment_init(&m_theoraComment);
    th_info_init(&m_theoraInfo);
    vorbis_info_init(&m_vorbisInfo);
    vorbis_comment_init(&m_vorbisComment);
    m_theoraReady = true;
    ReadHeaders();

    m_hasAudio = m_vorbis != nullptr;
    m_hasVideo = m_theora != nullptr;
    if (m_hasAudio) {
        if (vorbis_synthesis_init(&m_vorbisState, &m_vorbisInfo) != 0) return false;
        vorbis_block_init(&m_vorbisState, &m_vorbisBlock);
        m_vorbisReady = true;
    }
    // Sound alone is enough, so a video that cannot be set up is dropped rather than failing the
    // file.
    if (m_hasVideo && !SetUpVideo()) m_hasVideo = false;
    if (!m_hasAudio && !m_hasVideo) return false;
    m_open = true;
    return true;
}

// Sorts streams by trying their first packets: kind 0 is undecided, 1 is Theora, 2 is Vorbis.
// Packets are peeked at and taken out only after a look, so the first data packet of a decided
// stream remains queued for the decoder.
bool OggMediaStream::ReadHeaders() {
    int theoraHeaders = 0, vorbisHeaders = 0;
    ogg_page page;
    while (ReadPage(&page)) {
        int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page) && !m_streams.count(serial))
            m_streams[serial] = std::make_unique<OggLogicalStream>(serial);
        auto found = m_streams.find(serial);
        if (found == m_streams.end() || ogg_stream_pagein(&found->second->state, &page) != 0) continue;
        OggLogicalStream* stream = found->second.get();
        ogg_packet packet;
        while (ogg_stream_packetpeek(&stream->state, &packet) == 1) {
            bool header = false;
            if (stream->kind == 0 || stream->kind == 1) {
                // Positive for a Theora header, 0 for the first data packet, negative for anything
                // else, in which case an undecided stream is offered to Vorbis.
                int r = th_decode_headerin(&m_theoraInfo, &m_theoraComment, &m_theoraSetup, &packet);
                if (r > 0) {
                    stream->kind = 1;
                    stream->active = true;
                    m_theora = stream;
                    ++theoraHeaders;
                    header = true;
                } else if (stream->kind == 1) {
                    return true;  // the first video packet stays for decoding
                }
            }
            if (!header && (stream->kind == 0 || stream->kind == 2)) {
                int r = vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &packet);
                if (r == 0) {
                    stream->kind = 2;
                    stream->active = true;
                    m_vorbis = stream;
                    ++vorbisHeaders;
                    header = true;
                } else if (stream->kind == 2 && r == OV_ENOTVORBIS) {
                    return true;  // the first audio packet stays for decoding
                }
            }
            ogg_stream_packetout(&stream->state, &packet);
            // Both formats have three headers; with both sets complete there is no need to meet a
            // data packet.
            if (theoraHeaders >= 3 && vorbisHeaders >= 3) return true;
        }
    }
    return false;
}

// A zero denominator or numerator is no video; a frame lasts 1 ms at least.
bool OggMediaStream::SetUpVideo() {
    if (m_theoraInfo.fps_denominator == 0 || m_theoraInfo.fps_numerator == 0) return false;
    m_theoraDecoder = th_decode_alloc(&m_theoraInfo, m_theoraSetup);
    if (!m_theoraDecoder) return false;
    m_frameWidth = int(m_theoraInfo.frame_width);
    m_frameHeight = int(m_theoraInfo.frame_height);
    m_frame.assign(std::size_t(m_frameWidth) * std::size_t(m_frameHeight) * 4, 0);
    // The whole-number rate comes first: 30000/1001 becomes 29 and 34 ms per frame. Below one
    // frame a second it is 0, so the fraction is used: 1/2 gives 2000 ms.
    m_framesPerSecond = std::int64_t(m_theoraInfo.fps_numerator / m_theoraInfo.fps_denominator);
    std::uint64_t duration = m_framesPerSecond > 0
                                 ? 1000u / std::uint64_t(m_framesPerSecond)
                                 : 1000ull * m_theoraInfo.fps_denominator / m_theoraInfo.fps_numerator;
    m_frameDuration = std::uint32_t(std::max<std::uint64_t>(1, std::min<std::uint64_t>(duration, 3600000)));
    if (DecodeVideoFrame()) ConvertPlanes(m_planes, m_frameWidth, m_frameHeight, m_frame.data());
    return true;
}

bool OggMediaStream::NextPacketOf(OggLogicalStream* stream, ogg_packet* packet) {
    if (!stream) return false;
    for (;;) {
        if (ogg_stream_packetout(&stream->state, packet) == 1) return true;
        ogg_page page;
        if (!ReadPage(&page)) return false;
        auto found = m_streams.find(ogg_page_serialno(&page));
        // Pages of the other active stream are queued there on the way, so looking for video does
        // not lose sound, nor the reverse.
        if (found != m_streams.end() && found->second->active) ogg_stream_pagein(&found->second->state, &page);
    }
}

void OggMediaStream::CopyFrame() {
    th_ycbcr_buffer buffer;
    th_decode_ycbcr_out(m_theoraDecoder, buffer);
    for (int p = 0; p < 3; ++p) {
        m_planes.width[p] = buffer[p].width;
        m_planes.height[p] = buffer[p].height;
        m_planes.plane[p].resize(std::size_t(buffer[p].width) * std::size_t(buffer[p].height));
        // The decoder's rows are stride bytes apart, which may differ from the width; here they
        // are packed without gaps, as ConvertPlanes() expects.
        for (int row = 0; row < buffer[p].height; ++row)
            std::memcpy(m_planes.plane[p].data() + std::size_t(row) * std::size_t(buffer[p].width),
                        buffer[p].data + std::ptrdiff_t(row) * buffer[p].stride, std::size_t(buffer[p].width));
    }
}

bool OggMediaStream::DecodeVideoFrame() {
    if (!m_theoraDecoder || !m_theora) return false;
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    ogg_packet packet;
    ogg_int64_t granule = 0;
    if (!m_hasAudio) {
        for (;;) {
            while (ogg_stream_packetout(&m_theora->state, &packet) == 1) {
                if (th_decode_packetin(m_theoraDecoder, &packet, &granule) == 0) {
                    m_videoGranule = granule;
                    CopyFrame();
                    return true;
                }
            }
            ogg_page page;
            if (!ReadPage(&page)) return false;
            auto found = m_streams.find(ogg_page_serialno(&page));
            if (found != m_streams.end() && found->second->active) ogg_stream_pagein(&found->second->state, &page);
        }
    }
    if (!NextPacketOf(m_theora, &packet)) return false;
    if (th_decode_packetin(m_theoraDecoder, &packet, &granule) == 0) {
        m_videoGranule = granule;
        CopyFrame();
        return true;
    }
    return false;
}

// With audio the sound decides when the stream starts again, so running out
// of frames there never rewinds (that would end the feeder from itself).
bool OggMediaStream::NextVideoFrame() {
    if (!m_file) return false;
    if (DecodeVideoFrame()) {
        ConvertPlanes(m_planes, m_frameWidth, m_frameHeight, m_frame.data());
        return true;
    }
    if (m_loop && !m_hasAudio) {
        // Reopens the stream and decodes its first frame. The result is still false, which stops
        // the catch-up loop of the caller, whose times have just been reset.
        Rewind();
    } else {
        m_atEnd = true;
    }
    return false;
}

void OggMediaStream::ConvertPlanes(const VideoPlanes& planes, int width, int height, std::uint8_t* rgba) {
    const int lumaStride = planes.width[0];
    const int chromaStride = planes.width[1];
    auto clamp = [](int v) { return std::uint8_t(std::clamp(v, 0, 255)); };
    for (int i = 0; i < height && i < planes.height[0]; ++i) {
        for (int j = 0; j < width && j < lumaStride; ++j) {
            // Chroma is taken at half size both ways: the four pixels in rows 0-1 and columns 0-1
            // share sample 0.
            std::size_t chroma = std::size_t(i / 2) * std::size_t(chromaStride) + std::size_t(j / 2);
            int c = planes.plane[0][std::size_t(i) * std::size_t(lumaStride) + std::size_t(j)] - 16;
            // A missing sample counts as neutral, which adds no colour and avoids a read past the
            // plane.
            int d = chroma < planes.plane[1].size() ? planes.plane[1][chroma] - 128 : 0;
            int e = chroma < planes.plane[2].size() ? planes.plane[2][chroma] - 128 : 0;
            std::uint8_t* out = rgba + (std::size_t(i) * std::size_t(width) + std::size_t(j)) * 4;
            // Fixed point with 8 fractional bits, 128 for rounding: luma 235 with neutral chroma
            // gives (298 * 219 + 128) >> 8 = 255, and luma 16 gives 0.
            out[0] = clamp((298 * c + 409 * e + 128) >> 8);
            out[1] = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
            out[2] = clamp((298 * c + 516 * d + 128) >> 8);
            out[3] = 255;
        }
    }
}

std::int16_t OggMediaStream::FloatToPcm16(float x) {
    // Rounds to nearest: 0.5 becomes 16384, and 1.5 is clipped to 32767.
    long v = long(std::floor(double(x) * 32767.0 + 0.5));
    return std::int16_t(std::clamp<long>(v, -32768, 32767));
}

// Decodes until m_pcm holds at least the bytes asked for. At the end of the file the rest is
// filled with silence, but the return value counts only real sound: 176400 asked with 50000 left
// returns 50000, which Feed() takes as the end.
std::size_t OggMediaStream::FillPcm(std::size_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    if (m_pcm.size() >= bytes) return m_pcm.size();
    const int channels = m_vorbisInfo.channels;
    for (;;) {
        float** samples = nullptr;
        int frames = 0;
        while (m_pcm.size() < bytes && (frames = vorbis_synthesis_pcmout(&m_vorbisState, &samples)) > 0) {
            std::size_t at = m_pcm.size();
            m_pcm.resize(at + std::size_t(frames) * std::size_t(channels) * 2);
            std::uint8_t* out = m_pcm.data() + at;
            for (int f = 0; f < frames; ++f) {
                for (int c = 0; c < channels; ++c) {
                    std::int16_t v = FloatToPcm16(samples[c][f]);
                    std::memcpy(out, &v, 2);
                    out += 2;
                }
            }
            // Tells libvorbis the frames were used; otherwise pcmout would offer them again.
            vorbis_synthesis_read(&m_vorbisState, frames);
        }
        if (m_pcm.size() >= bytes) return m_pcm.size();
        ogg_packet packet;
        if (!NextPacketOf(m_vorbis, &packet)) {
            std::size_t real = m_pcm.size();
            m_pcm.resize(bytes, 0);
            return real;
        }
        if (vorbis_synthesis(&m_vorbisBlock, &packet) == 0) vorbis_synthesis_blockin(&m_vorbisState, &m_vorbisBlock);
    }
}

bool OggMediaStream::ReadAudio(std::size_t bytes) {
    m_lastFill = std::uint32_t(FillPcm(bytes));
    if (m_hasVideo && m_theoraDecoder && m_output) {
        const double perSecond = double(m_vorbisInfo.rate) * double(m_vorbisInfo.channels);
        // Seconds of sound handed over; 0.5 because a sample has two bytes: 352800 / 88200 * 0.5 =
        // 2.
        double audioTime = double(m_output->m_bytesFed.load()) / perSecond * 0.5;
        double videoTime = th_granule_time(m_theoraDecoder, m_videoGranule);
        // Sound is the clock: frames are decoded until the picture reaches it. -1 is a time
        // libtheora cannot give, and a time that does not move ends the loop.
        while (videoTime != -1 && audioTime > videoTime) {
            if (!NextVideoFrame()) break;
            m_lastVideoTick = NowMs();
            double next = th_granule_time(m_theoraDecoder, m_videoGranule);
            if (next == videoTime) break;
            videoTime = next;
        }
    }
    return m_lastFill > 0;
}

void OggMediaStream::CatchUpVideo() {
    if (!m_hasVideo) return;
    if (!m_videoTickSet) {
        m_videoTickSet = true;
        m_lastVideoTick = NowMs();
        return;
    }
    // The signed difference survives the wrap of the tick counter: a last tick of 4294967280 with
    // 34 ms frames is due at 18, and tick 20 gives 2. Adding the duration instead of taking the
    // current time keeps the average rate.
    while (std::int32_t(NowMs() - (m_lastVideoTick + m_frameDuration)) > 0) {
        m_lastVideoTick += m_frameDuration;
        if (!NextVideoFrame()) break;
    }
}

std::uint32_t OggMediaStream::PlayedVolume() const {
    return SoundPlayer::IsMuted() ? 0u : std::uint32_t(m_appliedVolume.load());
}

bool OggMediaStream::PumpVideo() {
    std::int64_t now = std::int64_t(Tarnwell::Time::GetTickNs() / 1000000u);
    if (!m_frameTimeSet) {
        m_frameTimeSet = true;
        // Set back far enough that the first pump finds a frame due at once.
        m_lastFrameTime = now - std::int64_t(m_frameDuration) - 1;
    }
    if (m_lastFrameTime + std::int64_t(m_frameDuration) > now) return false;
    // A late pump catches up: 100 ms after the last frame, with 40 ms frames, it decodes two and
    // keeps the remaining 20 ms.
    while (m_lastFrameTime + std::int64_t(m_frameDuration) <= now) {
        m_lastFrameTime += m_frameDuration;
        if (!NextVideoFrame()) break;
    }
    return true;
}

bool OggMediaStream::Pump() {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    if (!m_open) return true;
    if (m_hasAudio) {
        if (m_output) {
            if (m_volumeDirty.exchange(false)) {
                m_output->SetVolume(int(PlayedVolume()));
                m_output->ApplyVolume();
            }
            // The loop restarts here, on the pumping thread, because Rewind() joins the feeder.
            if (m_loop && m_output->GetState() == OggAudioOutput::kFinished) Rewind();
            return true;
        }
        if (m_audioState == kAudioStopped) return true;
        // The output is made only when a pump finds none, and gets its volume before Start(),
        // since the thread applies it to the channel it acquires.
        m_output = new OggAudioOutput(this, m_vorbisInfo.channels, m_vorbisInfo.rate);
        if (m_volumeDirty.exchange(false)) m_output->SetVolume(int(PlayedVolume()));
        m_output->Start();
        m_audioState = kAudioStarted;
        return true;
    }
    if (m_hasVideo) return PumpVideo();
    return true;
}

bool OggMediaStream::IsFinished() {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    if (m_atEnd || (!m_hasAudio && !m_hasVideo)) return true;
    if (!m_hasAudio) return false;
    // A stream stopped before its output was made never gets one.
    if (!m_output) return m_audioState == kAudioStopped;
    int state = m_output->GetState();
    // A looping stream that has finished is merely waiting for the next Pump() to rewind it.
    return state == OggAudioOutput::kStopped || (state == OggAudioOutput::kFinished && !m_loop);
}

void OggMediaStream::Rewind() {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    if (!m_file) return;
    Reset();
    // Lifts an earlier StopAudio(), so Pump() may create a new output.
    m_audioState = kAudioStarted;
    m_volumeDirty = true;
    Pump();
}

void OggMediaStream::SetVolume(int volume) {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    m_requestedVolume = volume;
    // While muted the wish is only remembered; RestoreVolume() applies it later.
    if (SoundPlayer::IsMuted()) return;
    m_appliedVolume = volume;
    m_volumeDirty = true;
}

void OggMediaStream::MuteAudio() {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    m_appliedVolume = 0;
    if (m_output) {
        m_output->SetVolume(0);
        m_output->ApplyVolume();
    }
    m_volumeDirty = true;
}

void OggMediaStream::RestoreVolume() {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    m_appliedVolume = m_requestedVolume.load();
    if (m_output) {
        m_output->SetVolume(m_appliedVolume);
        m_output->ApplyVolume();
    }
    m_volumeDirty = true;
}

void OggMediaStream::StopAudio() {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    // Set even without an output, so that Pump() will not create one afterwards.
    m_audioState = kAudioStopped;
    if (m_output && m_output->GetState() == OggAudioOutput::kPlaying) m_output->Stop();
}

void OggMediaStream::DeleteOutput() {
    delete m_output;
    m_output = nullptr;
}

void OggMediaStream::Reset() {
    // The file stays open, since Open(nullptr) goes back to its start.
    if (m_open) Close(false);
    // Both point into m_streams, so they go before it is cleared.
    m_vorbis = nullptr;
    m_theora = nullptr;
    m_streams.clear();
    m_videoGranule = -1;
    m_lastFill = 0;
    m_pcm.clear();
    m_atEnd = false;
    m_presented = false;
    m_frameTimeSet = false;
    m_videoTickSet = false;
    m_hasAudio = m_hasVideo = false;
    Open(nullptr);
}

void OggMediaStream::Close(bool closeFile) {
    // The output's feeder reads this stream: it ends before anything goes.
    DeleteOutput();
    if (closeFile) m_file.reset();
    if (m_theoraDecoder) th_decode_free(m_theoraDecoder);
    m_theoraDecoder = nullptr;
    if (m_theoraSetup) th_setup_free(m_theoraSetup);
    m_theoraSetup = nullptr;
    if (m_theoraReady) {
        th_info_clear(&m_theoraInfo);
        th_comment_clear(&m_theoraComment);
        m_theoraReady = false;
    }
    if (m_vorbisReady) {
        // libvorbis wants the block cleared before the decoder state, and the info last, because
        // the state refers to it.
        vorbis_block_clear(&m_vorbisBlock);
        vorbis_dsp_clear(&m_vorbisState);
        m_vorbisReady = false;
    }
    vorbis_comment_clear(&m_vorbisComment);
    vorbis_info_clear(&m_vorbisInfo);
    if (m_syncReady) ogg_sync_clear(&m_sync);
    m_syncReady = false;
    m_frame.clear();
    m_open = false;
}

}  // namespace Aurelis
