#include "Launcher/Ui/Media/OggMediaStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Aurelis {

namespace {
constexpr int kReadBlock = 262144;
constexpr std::uint32_t kFeederStepMs = 20;

std::uint32_t NowMs() { return Tarnwell::Time::GetTickMs(); }
}  // namespace

OggLogicalStream::OggLogicalStream(int serialNumber) : serial(serialNumber) { ogg_stream_init(&state, serial); }
OggLogicalStream::~OggLogicalStream() { ogg_stream_clear(&state); }

// ---------------------------------------------------------------- output

OggAudioOutput::OggAudioOutput(OggMediaStream* stream, int channels, long rate)
    : stream_(stream),
      channels_(channels),
      rate_(rate),
      bufferSize_(std::uint32_t(channels) * std::uint32_t(rate) * 4),
      buffer_(bufferSize_) {
    Tarnwell::Lock::Event::Init(&refill_);
    Tarnwell::Lock::Event::Init(&stopped_);
}

OggAudioOutput::~OggAudioOutput() {
    Stop();
    if (feeder_.joinable()) feeder_.join();
    if (Sound::Channel* channel = channel_.exchange(nullptr)) SoundPlayer::ReleaseChannel(channel);
    Tarnwell::Lock::Event::Close(&refill_);
    Tarnwell::Lock::Event::Close(&stopped_);
}

void OggAudioOutput::Start() {
    state_ = kPlaying;
    feeder_ = std::thread([this] { Feed(); });
}

// Quieting the channel also drops the marker whose routine would wake the
// feeder, so both events are set here.
void OggAudioOutput::Stop() {
    state_ = kStopped;
    SoundPlayer::StopChannel(channel_.load());
    Tarnwell::Lock::Event::Set(&refill_);
    Tarnwell::Lock::Event::Set(&stopped_);
}

void OggAudioOutput::ApplyVolume() { SoundPlayer::SetChannelVolume(channel_.load(), volume_, volume_); }

void OggAudioOutput::QueueAt(std::uint32_t offset) {
    Sound::SoundHeader header;
    header.samples = buffer_.data() + offset;
    header.channels = std::uint32_t(channels_);
    header.rateFixed = (std::uint32_t(rate_) & 0xFFFF) << 16;
    header.frames = bufferSize_ / 2 / (2 * std::uint32_t(channels_));
    header.sampleBits = 16;
    SoundPlayer::QueueBuffer(channel_.load(), header, true);
}

void OggAudioOutput::OnBufferDone(Sound::Channel* channel) {
    auto* self = static_cast<OggAudioOutput*>(Sound::Output::OwnerOf(channel));
    if (!self) return;
    if (self->state_ != kPlaying) {
        Tarnwell::Lock::Event::Set(&self->stopped_);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(self->bufferLock_);
        std::uint32_t half = self->bufferSize_ / 2;
        self->QueueAt(self->nextHalf_);
        self->nextHalf_ = self->nextHalf_ == 0 ? half : 0;
    }
    Tarnwell::Lock::Event::Set(&self->refill_);
}

void OggAudioOutput::Feed() {
    const std::uint32_t half = bufferSize_ / 2;
    channel_ = SoundPlayer::AcquireChannel(this, &OggAudioOutput::OnBufferDone, nullptr);
    stream_->ReadAudio(bufferSize_);
    bytesFed_ = stream_->lastFill_.load();
    {
        std::lock_guard<std::recursive_mutex> pcmGuard(stream_->streamLock_);
        std::size_t n = std::min<std::size_t>(bufferSize_, stream_->pcm_.size());
        std::memcpy(buffer_.data(), stream_->pcm_.data(), n);
        stream_->pcm_.erase(stream_->pcm_.begin(), stream_->pcm_.begin() + std::ptrdiff_t(n));
    }
    nextHalf_ = half;
    QueueAt(0);
    ApplyVolume();
    stream_->lastVideoTick_ = NowMs();

    std::uint32_t handled = 0;
    while (state_ == kPlaying) {
        if (!Tarnwell::Lock::Event::WaitTimeout(kFeederStepMs, &refill_)) {
            stream_->CatchUpVideo();
            continue;
        }
        if (state_ != kPlaying) break;
        std::uint32_t next = nextHalf_;
        if (next == handled) continue;
        handled = next;
        stream_->ReadAudio(half);
        std::uint32_t fill = stream_->lastFill_;
        bytesFed_ += fill;
        if (fill != 0) {
            std::lock_guard<std::recursive_mutex> guard(bufferLock_);
            std::lock_guard<std::recursive_mutex> pcmGuard(stream_->streamLock_);
            std::size_t n = std::min<std::size_t>(half, stream_->pcm_.size());
            std::memcpy(buffer_.data() + next, stream_->pcm_.data(), n);
            stream_->pcm_.erase(stream_->pcm_.begin(), stream_->pcm_.begin() + std::ptrdiff_t(n));
        }
        if (fill < half) {
            int playing = kPlaying;
            state_.compare_exchange_strong(playing, kDataEnded);
            break;
        }
    }
    while (state_ != kStopped && !Tarnwell::Lock::Event::WaitTimeout(kFeederStepMs, &stopped_)) stream_->CatchUpVideo();
    int current = state_;
    if (current != kStopped) state_.compare_exchange_strong(current, kFinished);
}

// ---------------------------------------------------------------- stream

OggMediaStream* OggMediaStream::Create(const QString& name) {
    std::unique_ptr<OggMediaStream> stream(new OggMediaStream);
    if (!stream->Open(&name)) return nullptr;
    return stream.release();
}

OggMediaStream::~OggMediaStream() {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    Close(true);
    streams_.clear();
}

int OggMediaStream::Channels() const { return vorbisInfo_.channels; }
long OggMediaStream::Rate() const { return vorbisInfo_.rate; }

bool OggMediaStream::ReadPage(ogg_page* page) {
    while (ogg_sync_pageout(&sync_, page) != 1) {
        char* buffer = ogg_sync_buffer(&sync_, kReadBlock);
        qint64 n = file_ ? file_->read(buffer, kReadBlock) : -1;
        if (n <= 0) return false;
        ogg_sync_wrote(&sync_, long(n));
    }
    return true;
}

bool OggMediaStream::Open(const QString* name) {
    if (name) {
        file_.reset(new QFile(*name));
        if (!file_->open(QIODevice::ReadOnly)) {
            file_.reset();
            return false;
        }
    } else if (!file_ || !file_->seek(0)) {
        file_.reset();
        return false;
    }
    ogg_sync_init(&sync_);
    syncReady_ = true;
    th_comment_init(&theoraComment_);
    th_info_init(&theoraInfo_);
    vorbis_info_init(&vorbisInfo_);
    vorbis_comment_init(&vorbisComment_);
    theoraReady_ = true;
    ReadHeaders();

    hasAudio_ = vorbis_ != nullptr;
    hasVideo_ = theora_ != nullptr;
    if (hasAudio_) {
        if (vorbis_synthesis_init(&vorbisState_, &vorbisInfo_) != 0) return false;
        vorbis_block_init(&vorbisState_, &vorbisBlock_);
        vorbisReady_ = true;
    }
    if (hasVideo_ && !SetUpVideo()) hasVideo_ = false;
    if (!hasAudio_ && !hasVideo_) return false;
    open_ = true;
    return true;
}

bool OggMediaStream::ReadHeaders() {
    int theoraHeaders = 0, vorbisHeaders = 0;
    ogg_page page;
    while (ReadPage(&page)) {
        int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page) && !streams_.count(serial))
            streams_[serial] = std::make_unique<OggLogicalStream>(serial);
        auto found = streams_.find(serial);
        if (found == streams_.end() || ogg_stream_pagein(&found->second->state, &page) != 0) continue;
        OggLogicalStream* stream = found->second.get();
        ogg_packet packet;
        while (ogg_stream_packetpeek(&stream->state, &packet) == 1) {
            bool header = false;
            if (stream->kind == 0 || stream->kind == 1) {
                int r = th_decode_headerin(&theoraInfo_, &theoraComment_, &theoraSetup_, &packet);
                if (r > 0) {
                    stream->kind = 1;
                    stream->active = true;
                    theora_ = stream;
                    ++theoraHeaders;
                    header = true;
                } else if (stream->kind == 1) {
                    return true;  // the first video packet stays for decoding
                }
            }
            if (!header && (stream->kind == 0 || stream->kind == 2)) {
                int r = vorbis_synthesis_headerin(&vorbisInfo_, &vorbisComment_, &packet);
                if (r == 0) {
                    stream->kind = 2;
                    stream->active = true;
                    vorbis_ = stream;
                    ++vorbisHeaders;
                    header = true;
                } else if (stream->kind == 2 && r == OV_ENOTVORBIS) {
                    return true;  // the first audio packet stays for decoding
                }
            }
            ogg_stream_packetout(&stream->state, &packet);
            if (theoraHeaders >= 3 && vorbisHeaders >= 3) return true;
        }
    }
    return false;
}

// A zero denominator or numerator is no video; a frame lasts 1 ms at least.
bool OggMediaStream::SetUpVideo() {
    if (theoraInfo_.fps_denominator == 0 || theoraInfo_.fps_numerator == 0) return false;
    theoraDecoder_ = th_decode_alloc(&theoraInfo_, theoraSetup_);
    if (!theoraDecoder_) return false;
    frameWidth_ = int(theoraInfo_.frame_width);
    frameHeight_ = int(theoraInfo_.frame_height);
    frame_.assign(std::size_t(frameWidth_) * std::size_t(frameHeight_) * 4, 0);
    framesPerSecond_ = std::int64_t(theoraInfo_.fps_numerator / theoraInfo_.fps_denominator);
    std::uint64_t duration = framesPerSecond_ > 0 ? 1000u / std::uint64_t(framesPerSecond_)
                                                  : 1000ull * theoraInfo_.fps_denominator / theoraInfo_.fps_numerator;
    frameDuration_ = std::uint32_t(std::max<std::uint64_t>(1, std::min<std::uint64_t>(duration, 3600000)));
    if (DecodeVideoFrame()) ConvertPlanes(planes_, frameWidth_, frameHeight_, frame_.data());
    return true;
}

bool OggMediaStream::NextPacketOf(OggLogicalStream* stream, ogg_packet* packet) {
    if (!stream) return false;
    for (;;) {
        if (ogg_stream_packetout(&stream->state, packet) == 1) return true;
        ogg_page page;
        if (!ReadPage(&page)) return false;
        auto found = streams_.find(ogg_page_serialno(&page));
        if (found != streams_.end() && found->second->active) ogg_stream_pagein(&found->second->state, &page);
    }
}

void OggMediaStream::CopyFrame() {
    th_ycbcr_buffer buffer;
    th_decode_ycbcr_out(theoraDecoder_, buffer);
    for (int p = 0; p < 3; ++p) {
        planes_.width[p] = buffer[p].width;
        planes_.height[p] = buffer[p].height;
        planes_.plane[p].resize(std::size_t(buffer[p].width) * std::size_t(buffer[p].height));
        for (int row = 0; row < buffer[p].height; ++row)
            std::memcpy(planes_.plane[p].data() + std::size_t(row) * std::size_t(buffer[p].width),
                        buffer[p].data + std::ptrdiff_t(row) * buffer[p].stride, std::size_t(buffer[p].width));
    }
}

bool OggMediaStream::DecodeVideoFrame() {
    if (!theoraDecoder_ || !theora_) return false;
    std::lock_guard<std::recursive_mutex> guard(streamLock_);
    ogg_packet packet;
    ogg_int64_t granule = 0;
    if (!hasAudio_) {
        for (;;) {
            while (ogg_stream_packetout(&theora_->state, &packet) == 1) {
                if (th_decode_packetin(theoraDecoder_, &packet, &granule) == 0) {
                    videoGranule_ = granule;
                    CopyFrame();
                    return true;
                }
            }
            ogg_page page;
            if (!ReadPage(&page)) return false;
            auto found = streams_.find(ogg_page_serialno(&page));
            if (found != streams_.end() && found->second->active) ogg_stream_pagein(&found->second->state, &page);
        }
    }
    if (!NextPacketOf(theora_, &packet)) return false;
    if (th_decode_packetin(theoraDecoder_, &packet, &granule) == 0) {
        videoGranule_ = granule;
        CopyFrame();
        return true;
    }
    return false;
}

// With audio the sound decides when the stream starts again, so running out
// of frames there never rewinds (that would end the feeder from itself).
bool OggMediaStream::NextVideoFrame() {
    if (!file_) return false;
    if (DecodeVideoFrame()) {
        ConvertPlanes(planes_, frameWidth_, frameHeight_, frame_.data());
        return true;
    }
    if (loop_ && !hasAudio_) {
        Rewind();
    } else {
        atEnd_ = true;
    }
    return false;
}

void OggMediaStream::ConvertPlanes(const VideoPlanes& planes, int width, int height, std::uint8_t* rgba) {
    const int lumaStride = planes.width[0];
    const int chromaStride = planes.width[1];
    auto clamp = [](int v) { return std::uint8_t(std::clamp(v, 0, 255)); };
    for (int i = 0; i < height && i < planes.height[0]; ++i) {
        for (int j = 0; j < width && j < lumaStride; ++j) {
            std::size_t chroma = std::size_t(i / 2) * std::size_t(chromaStride) + std::size_t(j / 2);
            int c = planes.plane[0][std::size_t(i) * std::size_t(lumaStride) + std::size_t(j)] - 16;
            int d = chroma < planes.plane[1].size() ? planes.plane[1][chroma] - 128 : 0;
            int e = chroma < planes.plane[2].size() ? planes.plane[2][chroma] - 128 : 0;
            std::uint8_t* out = rgba + (std::size_t(i) * std::size_t(width) + std::size_t(j)) * 4;
            out[0] = clamp((298 * c + 409 * e + 128) >> 8);
            out[1] = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
            out[2] = clamp((298 * c + 516 * d + 128) >> 8);
            out[3] = 255;
        }
    }
}

std::int16_t OggMediaStream::FloatToPcm16(float x) {
    long v = long(std::floor(double(x) * 32767.0 + 0.5));
    return std::int16_t(std::clamp<long>(v, -32768, 32767));
}

std::size_t OggMediaStream::FillPcm(std::size_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(streamLock_);
    if (pcm_.size() >= bytes) return pcm_.size();
    const int channels = vorbisInfo_.channels;
    for (;;) {
        float** samples = nullptr;
        int frames = 0;
        while (pcm_.size() < bytes && (frames = vorbis_synthesis_pcmout(&vorbisState_, &samples)) > 0) {
            std::size_t at = pcm_.size();
            pcm_.resize(at + std::size_t(frames) * std::size_t(channels) * 2);
            std::uint8_t* out = pcm_.data() + at;
            for (int f = 0; f < frames; ++f) {
                for (int c = 0; c < channels; ++c) {
                    std::int16_t v = FloatToPcm16(samples[c][f]);
                    std::memcpy(out, &v, 2);
                    out += 2;
                }
            }
            vorbis_synthesis_read(&vorbisState_, frames);
        }
        if (pcm_.size() >= bytes) return pcm_.size();
        ogg_packet packet;
        if (!NextPacketOf(vorbis_, &packet)) {
            std::size_t real = pcm_.size();
            pcm_.resize(bytes, 0);
            return real;
        }
        if (vorbis_synthesis(&vorbisBlock_, &packet) == 0) vorbis_synthesis_blockin(&vorbisState_, &vorbisBlock_);
    }
}

bool OggMediaStream::ReadAudio(std::size_t bytes) {
    lastFill_ = std::uint32_t(FillPcm(bytes));
    if (hasVideo_ && theoraDecoder_ && output_) {
        const double perSecond = double(vorbisInfo_.rate) * double(vorbisInfo_.channels);
        double audioTime = double(output_->bytesFed_.load()) / perSecond * 0.5;
        double videoTime = th_granule_time(theoraDecoder_, videoGranule_);
        while (videoTime != -1 && audioTime > videoTime) {
            if (!NextVideoFrame()) break;
            lastVideoTick_ = NowMs();
            double next = th_granule_time(theoraDecoder_, videoGranule_);
            if (next == videoTime) break;
            videoTime = next;
        }
    }
    return lastFill_ > 0;
}

void OggMediaStream::CatchUpVideo() {
    if (!hasVideo_) return;
    if (!videoTickSet_) {
        videoTickSet_ = true;
        lastVideoTick_ = NowMs();
        return;
    }
    while (std::int32_t(NowMs() - (lastVideoTick_ + frameDuration_)) > 0) {
        lastVideoTick_ += frameDuration_;
        if (!NextVideoFrame()) break;
    }
}

std::uint32_t OggMediaStream::PlayedVolume() const {
    return SoundPlayer::IsMuted() ? 0u : std::uint32_t(appliedVolume_.load());
}

bool OggMediaStream::PumpVideo() {
    std::int64_t now = std::int64_t(Tarnwell::Time::GetTickNs() / 1000000u);
    if (!frameTimeSet_) {
        frameTimeSet_ = true;
        lastFrameTime_ = now - std::int64_t(frameDuration_) - 1;
    }
    if (lastFrameTime_ + std::int64_t(frameDuration_) > now) return false;
    while (lastFrameTime_ + std::int64_t(frameDuration_) <= now) {
        lastFrameTime_ += frameDuration_;
        if (!NextVideoFrame()) break;
    }
    return true;
}

bool OggMediaStream::Pump() {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    if (!open_) return true;
    if (hasAudio_) {
        if (output_) {
            if (volumeDirty_.exchange(false)) {
                output_->SetVolume(int(PlayedVolume()));
                output_->ApplyVolume();
            }
            if (loop_ && output_->GetState() == OggAudioOutput::kFinished) Rewind();
            return true;
        }
        if (audioState_ == kAudioStopped) return true;
        output_ = new OggAudioOutput(this, vorbisInfo_.channels, vorbisInfo_.rate);
        if (volumeDirty_.exchange(false)) output_->SetVolume(int(PlayedVolume()));
        output_->Start();
        audioState_ = kAudioStarted;
        return true;
    }
    if (hasVideo_) return PumpVideo();
    return true;
}

bool OggMediaStream::IsFinished() {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    if (atEnd_ || (!hasAudio_ && !hasVideo_)) return true;
    if (!hasAudio_) return false;
    // A stream stopped before its output was made never gets one.
    if (!output_) return audioState_ == kAudioStopped;
    int state = output_->GetState();
    return state == OggAudioOutput::kStopped || (state == OggAudioOutput::kFinished && !loop_);
}

void OggMediaStream::Rewind() {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    if (!file_) return;
    Reset();
    audioState_ = kAudioStarted;
    volumeDirty_ = true;
    Pump();
}

void OggMediaStream::SetVolume(int volume) {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    requestedVolume_ = volume;
    if (SoundPlayer::IsMuted()) return;
    appliedVolume_ = volume;
    volumeDirty_ = true;
}

void OggMediaStream::MuteAudio() {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    appliedVolume_ = 0;
    if (output_) {
        output_->SetVolume(0);
        output_->ApplyVolume();
    }
    volumeDirty_ = true;
}

void OggMediaStream::RestoreVolume() {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    appliedVolume_ = requestedVolume_.load();
    if (output_) {
        output_->SetVolume(appliedVolume_);
        output_->ApplyVolume();
    }
    volumeDirty_ = true;
}

void OggMediaStream::StopAudio() {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    audioState_ = kAudioStopped;
    if (output_ && output_->GetState() == OggAudioOutput::kPlaying) output_->Stop();
}

void OggMediaStream::DeleteOutput() {
    delete output_;
    output_ = nullptr;
}

void OggMediaStream::Reset() {
    if (open_) Close(false);
    vorbis_ = nullptr;
    theora_ = nullptr;
    streams_.clear();
    videoGranule_ = -1;
    lastFill_ = 0;
    pcm_.clear();
    atEnd_ = false;
    presented_ = false;
    frameTimeSet_ = false;
    videoTickSet_ = false;
    hasAudio_ = hasVideo_ = false;
    Open(nullptr);
}

void OggMediaStream::Close(bool closeFile) {
    // The output's feeder reads this stream: it ends before anything goes.
    DeleteOutput();
    if (closeFile) file_.reset();
    if (theoraDecoder_) th_decode_free(theoraDecoder_);
    theoraDecoder_ = nullptr;
    if (theoraSetup_) th_setup_free(theoraSetup_);
    theoraSetup_ = nullptr;
    if (theoraReady_) {
        th_info_clear(&theoraInfo_);
        th_comment_clear(&theoraComment_);
        theoraReady_ = false;
    }
    if (vorbisReady_) {
        vorbis_block_clear(&vorbisBlock_);
        vorbis_dsp_clear(&vorbisState_);
        vorbisReady_ = false;
    }
    vorbis_comment_clear(&vorbisComment_);
    vorbis_info_clear(&vorbisInfo_);
    if (syncReady_) ogg_sync_clear(&sync_);
    syncReady_ = false;
    frame_.clear();
    open_ = false;
}

}  // namespace Aurelis
