/*
 * Plays sounds from the program's resources by name, picking the WAV or the Ogg path by file
 * extension. A play looks up the sound in a cache, finds or makes its instance in a 16-slot table,
 * and then either queues the samples at once or starts a detached thread that runs the delays,
 * fades and stop event. Public calls that touch the table hold tableLock, while playback threads
 * report back through the instance's flags. Clearing playing is the last thing a thread does, and
 * Shutdown waits for it before freeing the instance.
 */
#include "Launcher/Ui/Sound/SoundPlayer.h"

#include <QFileInfo>
#include <QResource>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Launcher/Ui/Media/OggMediaStream.h"
#include "Launcher/Ui/Sound/WavSound.h"
#include "Shared/Shared/OggConverter/OggConverter.h"
#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Aurelis {

namespace {

constexpr int kSlotCount = 16;
// Together with kBusyPollMs this is about 100 ms of patience for a one-shot sound to run out.
constexpr int kBusyPolls = 10;
constexpr int kBusyPollMs = 10;
constexpr int kStopPauses = 10;
constexpr int kStopPauseMs = 50;

// Sound names compare without regard to case.
struct NameHash {
    // Equal keys must have equal hashes, so the name is upper-cased first: a.wav and A.WAV land in
    // the same bucket. The loop is 32-bit FNV-1a over the UTF-8 bytes.
    std::size_t operator()(const QString& name) const {
        std::uint32_t hash = 0x811C9DC5u;
        for (char c : name.toUpper().toUtf8()) {
            hash ^= std::uint8_t(c);
            hash *= 16777619u;
        }
        return hash | 0x80000000u;
    }
};
struct NameEqual {
    bool operator()(const QString& a, const QString& b) const { return a.compare(b, Qt::CaseInsensitive) == 0; }
};
template <typename T>
using NameMap = std::unordered_map<QString, T, NameHash, NameEqual>;

// The table owns its instances and wavSounds the parsed WAVs; the caches and channels hold plain
// pointers. Where both locks are needed, tableLock is taken before channelLock.
struct PlayerState {
    // Plays come from the main thread and the flow controller's thread.
    std::recursive_mutex tableLock;
    std::array<SoundInstanceData*, kSlotCount> table{};
    // A null entry records a name that could not be loaded.
    NameMap<WavSound*> wavCache;
    NameMap<OggMediaStream*> oggCache;
    std::vector<std::unique_ptr<WavSound>> wavSounds;
    std::vector<QByteArray> buffers;  // sample bytes the WAV sounds point into
    std::recursive_mutex channelLock;
    std::vector<Sound::Channel*> channels;
    // Atomic because playback threads read it without tableLock, which a stopping thread may hold
    // while it waits for them.
    std::atomic<bool> muted{false};
};

PlayerState& State() {
    // Never destroyed: detached playback threads may outlive main.
    static PlayerState* state = new PlayerState;
    return *state;
}

void Sleep(std::int64_t ms) {
    // Zero and negative delays return at once, so callers pass their settings unchecked; very long
    // ones are cut to fit the 32-bit argument.
    if (ms > 0) Tarnwell::Thread::Sleep(std::uint32_t(std::min<std::int64_t>(ms, 0x7FFFFFFF)));
}

// Walks a fade of `steps` volume steps; the step reached follows the clock,
// so on a busy machine steps are skipped and the fade still ends on time.
template <class Instance, class Pause>
void PacedFade(Instance* instance, std::int64_t duration, std::int64_t steps, int from, int to, Pause pause) {
    // Fading from 0 to 50 over 1000 ms in 100 steps gives a step of 0.5; 500 ms in, d is 50 and
    // the volume 25. Neither steps nor duration may be 0, as both are divisors.
    float step = float(to - from) / float(steps);
    // Equal volumes end the fade at once, without waiting for duration to pass.
    if (step == 0) return;
    const auto start = std::chrono::steady_clock::now();
    int previous = from;
    for (std::int64_t d = 0; d < steps && instance->playing;) {
        pause();
        std::int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        d = std::min(steps, elapsed * steps / duration);
        int v = int(float(from) + float(d) * step);
        if (v != previous) instance->SetVolume(v);
        previous = v;
    }
}

// 100 becomes 99 while 0 stays 0. Plays run by a thread get their volumes from here, by way of
// TakeArguments; PlayOneShot uses the volume as given.
int Reduced(int volume) { return volume > 0 ? volume - 1 : volume; }

void StartDetached(std::int32_t (*entry)(void*), void* argument) {
    Tarnwell::Thread::ThreadRecord* record = nullptr;
    if (Tarnwell::Thread::Create(entry, argument, &record, nullptr, false, 0)) Tarnwell::Thread::Release(record);
}

// ---- loading

bool ResourceBytes(const QString& name, QByteArray* out) {
    QResource resource(name);
    if (!resource.isValid() || QFileInfo(name).isDir()) return false;
    *out = resource.uncompressedData();
    return true;
}

QString OggNameFor(const QString& wavName) {
    // click.wav gives click.ogg; a name without .wav gets .ogg added to its end.
    int at = wavName.indexOf(QLatin1String(".wav"), 0, Qt::CaseSensitive);
    return (at < 0 ? wavName : wavName.left(at)) + QLatin1String(".ogg");
}

bool ConvertOggResource(const QString& name, QByteArray* out) {
    QByteArray ogg;
    if (!ResourceBytes(OggNameFor(name), &ogg)) return false;
    std::vector<std::uint8_t> wav;
    OggConverter::DecodeOggToWav(reinterpret_cast<const std::uint8_t*>(ogg.constData()), std::size_t(ogg.size()), &wav);
    *out = QByteArray(reinterpret_cast<const char*>(wav.data()), int(wav.size()));
    return true;
}

WavSound* LoadWav(const QString& name) {
    PlayerState& s = State();
    auto cached = s.wavCache.find(name);
    if (cached != s.wavCache.end()) return cached->second;
    QByteArray bytes;
    WavSound* result = nullptr;
    // A WAV name can be served by an Ogg resource of the same base name, decoded in full here.
    if (ResourceBytes(name, &bytes) || ConvertOggResource(name, &bytes)) {
        s.buffers.push_back(bytes);
        // The parsed header points into these bytes. When the vector grows it moves the QByteArray
        // objects but not their data, so the pointers hold.
        const QByteArray& kept = s.buffers.back();
        auto sound = std::make_unique<WavSound>();
        if (ParseWav(reinterpret_cast<const std::uint8_t*>(kept.constData()), std::size_t(kept.size()), sound.get())) {
            result = sound.get();
            s.wavSounds.push_back(std::move(sound));
        }
    }
    // A failure is stored as null, so the name is not tried again until StopAll clears the cache.
    s.wavCache[name] = result;
    return result;
}

WAVInstanceData* FindWavInstance(WavSound* sound) {
    for (SoundInstanceData* instance : State().table)
        if (instance && instance->kind == SoundKind::kWav && static_cast<WAVInstanceData*>(instance)->sound == sound)
            return static_cast<WAVInstanceData*>(instance);
    return nullptr;
}

OGGInstanceData* FindOggInstance(OggMediaStream* stream) {
    for (SoundInstanceData* instance : State().table)
        if (instance && instance->kind == SoundKind::kOgg && static_cast<OGGInstanceData*>(instance)->stream == stream)
            return static_cast<OGGInstanceData*>(instance);
    return nullptr;
}

// A name whose play ended left the cache then; its instance only marked it.
void ForgetDroppedStreams() {
    PlayerState& s = State();
    for (SoundInstanceData* instance : s.table) {
        if (!instance || instance->kind != SoundKind::kOgg) continue;
        auto* ogg = static_cast<OGGInstanceData*>(instance);
        // Set by the playback thread, which stays out of the cache because it does not hold
        // tableLock; the erasing is left to the next Ogg play or stop.
        if (!ogg->dropped) continue;
        auto cached = s.oggCache.find(ogg->name);
        // The name may by now lead to a newer stream, whose entry must stay.
        if (cached != s.oggCache.end() && cached->second == ogg->stream) s.oggCache.erase(cached);
    }
}

OggMediaStream* OpenOggStream(const QString& name) {
    PlayerState& s = State();
    ForgetDroppedStreams();
    auto cached = s.oggCache.find(name);
    if (cached != s.oggCache.end()) return cached->second;
    OggMediaStream* stream = OggMediaStream::Create(name);
    s.oggCache[name] = stream;
    return stream;
}

// A slot is free, holds an instance that never got under way, or holds an
// Ogg play that has ended and left the cache (so one-shot Ogg sounds do not
// use up the table).
bool Reusable(SoundInstanceData* instance) {
    if (!instance->inUse) return true;
    // A WAV instance in use keeps its slot until StopAll, ready with its channels for the sound's
    // next play.
    if (instance->kind != SoundKind::kOgg || instance->playing) return false;
    auto* ogg = static_cast<OGGInstanceData*>(instance);
    return ogg->dropped && ogg->stream->IsFinished();
}

// Empty slots are used up before an old instance is deleted to make room. A result of -1 means
// that all are held, and the callers then drop the play.
int TakeSlot() {
    PlayerState& s = State();
    for (int i = 0; i < kSlotCount; ++i)
        if (!s.table[std::size_t(i)]) return i;
    for (int i = 0; i < kSlotCount; ++i) {
        SoundInstanceData*& slot = s.table[std::size_t(i)];
        if (Reusable(slot)) {
            delete slot;
            slot = nullptr;
            return i;
        }
    }
    return -1;
}

// ---- completion routines

void OnOneShotDone(Sound::Channel* channel) {
    if (auto* owner = static_cast<SoundInstanceData*>(Sound::Output::OwnerOf(channel))) owner->channelInUse = false;
}

void OnLoopBufferDone(Sound::Channel* channel) {
    // Runs on the output thread. Each pass queues the buffer and a new marker, and that marker
    // brings the next pass; once loop or playing is false, the chain ends.
    auto* owner = static_cast<WAVInstanceData*>(Sound::Output::OwnerOf(channel));
    if (owner && owner->loop && owner->playing) SoundPlayer::QueueBuffer(channel, owner->sound->header, true);
}

// ---- WAV

void WavFade(WAVInstanceData* instance, std::int64_t duration, int from, int to) {
    // 2000 ms gives pauses of 20 ms; below 100 ms the division yields 0 and is raised to 1.
    std::int64_t pause = std::max<std::int64_t>(1, duration / 100);
    PacedFade(instance, duration, 100, from, to, [pause] { Sleep(pause); });
}

std::int32_t WavPlaybackThread(void* argument) {
    auto* instance = static_cast<WAVInstanceData*>(argument);
    // Made before the start delay, so that a stop request during the delay already has an event to
    // signal.
    instance->CreateStopEvent();
    Sleep(instance->startDelay);
    // Set before the buffer is queued, or the first period could be heard at the channel's old
    // volume. Without a fade-in this volume stays, as middleVolume is reached only through the
    // fade.
    instance->SetVolume(instance->startVolume);
    SoundPlayer::QueueBuffer(instance->channel, instance->sound->header, instance->loop);
    if (instance->fadeIn > 0) WavFade(instance, instance->fadeIn, instance->startVolume, instance->middleVolume);
    if (instance->loop) {
        Tarnwell::Lock::Event::Wait(&instance->stopEvent);
    } else {
        while (Sound::Output::Instance().IsBusy(instance->channel) && instance->playing) Sleep(kBusyPollMs);
    }
    Sleep(instance->endDelay);
    // playing is still true here: a loop must go on being fed while it fades, and PacedFade gives
    // up without the flag.
    if (instance->fadeOut > 0) WavFade(instance, instance->fadeOut, instance->middleVolume, instance->endVolume);
    SoundPlayer::StopChannel(instance->channel);
    instance->channelInUse = false;
    // Closed while the instance is sure to exist; after the next line another thread may delete
    // it.
    instance->CloseStopEvent();
    instance->playing = false;  // the last touch: the instance may go now
    return 0;
}

// An idle channel of the instance for a one-shot play, or a new one while
// the instance has fewer than its limit.
Sound::Channel* OneShotChannel(WAVInstanceData* instance) {
    Sound::Output& output = Sound::Output::Instance();
    // The first channel is tried first, then the extra ones in order, so the same sound can
    // overlap itself. With all of them busy the result is null and PlayWav drops the play.
    if (instance->channel && !output.IsBusy(instance->channel)) return instance->channel;
    for (Sound::Channel*& extra : instance->extraChannels) {
        if (!extra) {
            extra = SoundPlayer::AcquireChannel(instance, OnOneShotDone, instance);
            return extra;
        }
        if (!output.IsBusy(extra)) return extra;
    }
    return nullptr;
}

void PlayOneShot(WAVInstanceData* instance, Sound::Channel* channel, int volume) {
    // playing is set only while the buffer is handed over, not while it sounds, so a one-shot does
    // not count as a timed play under way.
    instance->playing = true;
    // The wanted volume is remembered even when muted, for Unmute to restore.
    instance->left = volume;
    instance->right = volume;
    SoundPlayer::SetChannelVolume(channel, SoundPlayer::IsMuted() ? 0 : volume, SoundPlayer::IsMuted() ? 0 : volume);
    SoundPlayer::QueueBuffer(channel, instance->sound->header, false);
    instance->playing = false;
}

void PlayWav(const QString& name, bool loop, int startDelay, int fadeIn, int endDelay, int fadeOut, int startVolume,
             int middleVolume, int endVolume) {
    WavSound* sound = LoadWav(name);
    if (!sound) return;
    // Any loop, delay or fade needs a thread; a plain play is queued straight from the caller's
    // thread.
    bool timed = loop || startDelay || fadeIn || endDelay || fadeOut;
    WAVInstanceData* instance = FindWavInstance(sound);
    auto startTimed = [&](WAVInstanceData* target) {
        target->TakeArguments(loop, startDelay, fadeIn, endDelay, fadeOut, startVolume, middleVolume, endVolume);
        StartDetached(WavPlaybackThread, target);
    };
    if (instance) {
        if (timed) {
            // The running thread is using the fields and the stop event, so a second timed play is
            // dropped.
            if (instance->playing) return;
            int polls = 0;
            while (Sound::Output::Instance().IsBusy(instance->channel) && ++polls <= kBusyPolls) Sleep(kBusyPollMs);
            // Ten sleeps of 10 ms are made; if the channel is still busy at the eleventh look,
            // polls is 11 and the play is dropped.
            if (polls > kBusyPolls) return;
            instance->playing = true;
            startTimed(instance);
            return;
        }
        if (Sound::Channel* channel = OneShotChannel(instance)) PlayOneShot(instance, channel, middleVolume);
        return;
    }
    int slot = TakeSlot();
    if (slot < 0) return;
    instance = new WAVInstanceData(sound);
    State().table[std::size_t(slot)] = instance;
    instance->playing = true;
    Sound::Channel* channel = SoundPlayer::AcquireChannel(instance, timed ? OnLoopBufferDone : OnOneShotDone, instance);
    if (!channel) return;
    instance->inUse = true;
    instance->channel = channel;
    if (timed) {
        startTimed(instance);
    } else {
        PlayOneShot(instance, channel, middleVolume);
    }
}

void StopWav(const QString& name) {
    PlayerState& s = State();
    auto cached = s.wavCache.find(name);
    WAVInstanceData* instance =
        cached == s.wavCache.end() || !cached->second ? nullptr : FindWavInstance(cached->second);
    if (!instance) return;
    // A play that does not loop is cut off by emptying its queues; a loop is signalled instead, so
    // that its end delay and fade-out still run.
    if (!instance->loop) {
        SoundPlayer::StopChannel(instance->channel);
        for (Sound::Channel* extra : instance->extraChannels) SoundPlayer::StopChannel(extra);
        return;
    }
    for (int pause = 0; pause <= kStopPauses; ++pause) {
        // A loop's thread may not have made its event yet, so this looks again up to ten times, 50
        // ms apart.
        if (instance->eventCreated) {
            instance->SignalStop();
            return;
        }
        if (!instance->playing || pause == kStopPauses) return;
        Sleep(kStopPauseMs);
    }
}

// ---- Ogg

void OggFade(OGGInstanceData* instance, std::int64_t duration, int from, int to) {
    instance->SetVolume(from);
    // One step per 10 ms, so 500 ms gives 50. Under 10 ms there are no steps, and only the first
    // volume is set.
    std::int64_t steps = duration / 10;
    if (steps == 0) return;
    PacedFade(instance, duration, steps, from, to, [instance] {
        // The fade keeps the thread out of its own pumping loop, so the stream is pumped here.
        instance->stream->Pump();
        Sleep(10);
    });
}

std::int32_t OggPlaybackThread(void* argument) {
    auto* instance = static_cast<OGGInstanceData*>(argument);
    instance->CreateStopEvent();
    Sleep(instance->startDelay);
    if (instance->fadeIn > 0) {
        OggFade(instance, instance->fadeIn, instance->startVolume, instance->middleVolume);
    } else {
        instance->SetVolume(instance->startVolume);
    }
    while (instance->stream && !instance->stream->IsFinished()) {
        instance->stream->Pump();
        // The timed wait is both the 10 ms pause between pumps and the check for a stop.
        if (Tarnwell::Lock::Event::WaitTimeout(10, &instance->stopEvent)) break;
    }
    Sleep(instance->endDelay);
    if (instance->fadeOut > 0) OggFade(instance, instance->fadeOut, instance->middleVolume, instance->endVolume);
    instance->channelInUse = false;
    instance->CloseStopEvent();
    // Marked before playing is cleared, because Reusable looks at playing first and then at
    // dropped.
    instance->dropped = true;
    instance->playing = false;  // the last touch: the instance may go now
    return 0;
}

void PlayOgg(const QString& name, bool loop, int startDelay, int fadeIn, int endDelay, int fadeOut, int startVolume,
             int middleVolume, int endVolume) {
    OggMediaStream* stream = OpenOggStream(name);
    if (!stream) return;
    OGGInstanceData* instance = FindOggInstance(stream);
    if (instance) {
        // A play that is still under way keeps its one thread: a second
        // thread on the instance would close the stop event the first
        // waits on. A one-shot sound starts again from its beginning.
        if (instance->playing) {
            if (!instance->loop) stream->Rewind();
            return;
        }
        if (stream->IsFinished()) stream->Rewind();
    } else {
        int slot = TakeSlot();
        if (slot < 0) return;
        instance = new OGGInstanceData(stream);
        State().table[std::size_t(slot)] = instance;
    }
    instance->name = name;
    stream->SetLoop(loop);
    instance->inUse = true;
    // Set here and not in the thread, so another request that comes before the thread runs already
    // sees a play under way.
    instance->playing = true;
    instance->TakeArguments(loop, startDelay, fadeIn, endDelay, fadeOut, startVolume, middleVolume, endVolume);
    StartDetached(OggPlaybackThread, instance);
}

void StopOgg(const QString& name) {
    PlayerState& s = State();
    ForgetDroppedStreams();
    auto cached = s.oggCache.find(name);
    OGGInstanceData* instance =
        cached == s.oggCache.end() || !cached->second ? nullptr : FindOggInstance(cached->second);
    if (!instance) return;
    // Gives the play up to 500 ms to end by itself before it is signalled.
    for (int pause = 0; pause < kStopPauses && instance->playing; ++pause) Sleep(kStopPauseMs);
    if (instance->SignalStop()) return;
    // Reached when there is no stop event to set; the play is then marked as ended here and its
    // name leaves the cache.
    instance->playing = false;
    instance->channelInUse = false;
    instance->dropped = true;
    ForgetDroppedStreams();
}

void StopAll() {
    PlayerState& s = State();
    // All are told to stop before the next loop waits for the first, so their end delays and fades
    // run side by side.
    for (SoundInstanceData* instance : s.table) {
        if (!instance) continue;
        if (instance->kind == SoundKind::kOgg) {
            OggMediaStream* stream = static_cast<OGGInstanceData*>(instance)->stream;
            stream->SetLoop(false);
            if (!stream->IsFinished()) stream->StopAudio();
            instance->SignalStop();
        } else if (!instance->loop) {
            auto* wav = static_cast<WAVInstanceData*>(instance);
            SoundPlayer::StopChannel(wav->channel);
            for (Sound::Channel* extra : wav->extraChannels) SoundPlayer::StopChannel(extra);
        } else {
            instance->SignalStop();
        }
    }
    for (SoundInstanceData*& instance : s.table) {
        if (!instance) continue;
        while (instance->playing) Sleep(10);
        delete instance;
        instance = nullptr;
    }
    s.wavCache.clear();
    s.oggCache.clear();
    {
        std::lock_guard<std::recursive_mutex> guard(s.channelLock);
        // Instances have detached from their channels by now. Queued headers point into the sample
        // bytes, so channels are disposed of before wavSounds and buffers are cleared.
        for (auto it = s.channels.rbegin(); it != s.channels.rend(); ++it) Sound::Output::Instance().Dispose(*it);
        s.channels.clear();
    }
    s.wavSounds.clear();
    s.buffers.clear();
}

}  // namespace

// ---- instances

SoundInstanceData::~SoundInstanceData() { CloseStopEvent(); }

void SoundInstanceData::TakeArguments(bool loopOn, int startDelayMs, int fadeInMs, int endDelayMs, int fadeOutMs,
                                      int start, int middle, int end) {
    loop = loopOn;
    startDelay = startDelayMs;
    fadeIn = fadeInMs;
    endDelay = endDelayMs;
    fadeOut = fadeOutMs;
    startVolume = Reduced(start);
    middleVolume = Reduced(middle);
    endVolume = Reduced(end);
}

void SoundInstanceData::CreateStopEvent() {
    std::lock_guard<std::mutex> guard(m_eventLock);
    if (eventCreated) Tarnwell::Lock::Event::Close(&stopEvent);
    Tarnwell::Lock::Event::Init(&stopEvent);
    eventCreated = true;
}

void SoundInstanceData::CloseStopEvent() {
    std::lock_guard<std::mutex> guard(m_eventLock);
    // The thread closes its event and the destructor calls this again, so a second call has to do
    // nothing.
    if (!eventCreated) return;
    Tarnwell::Lock::Event::Close(&stopEvent);
    eventCreated = false;
}

// Under the event's lock, so the thread cannot close it while it is set.
bool SoundInstanceData::SignalStop() {
    std::lock_guard<std::mutex> guard(m_eventLock);
    if (!eventCreated) return false;
    Tarnwell::Lock::Event::Set(&stopEvent);
    return true;
}

WAVInstanceData::WAVInstanceData(WavSound* wavSound) : sound(wavSound) { kind = SoundKind::kWav; }

// No completion routine may reach the instance once it is gone.
WAVInstanceData::~WAVInstanceData() {
    // Only detached: the channels stay listed in PlayerState until StopAll or ReleaseChannel
    // disposes of them.
    Sound::Output::Instance().DetachOwner(channel);
    for (Sound::Channel* extra : extraChannels) Sound::Output::Instance().DetachOwner(extra);
}

void WAVInstanceData::SetVolume(int volume) {
    left = volume;
    right = volume;
    int applied = SoundPlayer::IsMuted() ? 0 : volume;
    SoundPlayer::SetChannelVolume(channel, applied, applied);
}

OGGInstanceData::OGGInstanceData(OggMediaStream* oggStream) : stream(oggStream) { kind = SoundKind::kOgg; }

// The instance owns the stream; oggCache only points to it.
OGGInstanceData::~OGGInstanceData() { delete stream; }

void OGGInstanceData::SetVolume(int volume) {
    stream->SetVolume(volume);
    if (SoundPlayer::IsMuted()) stream->MuteAudio();
}

// ---- the player

SoundKind SoundPlayer::SoundKindOf(const QString& name) {
    QByteArray bytes = name.toUtf8();
    QString extension = QString::fromUtf8(Tarnwell::String::GetExtension(bytes.constData()));
    if (extension.compare(QLatin1String("ogg"), Qt::CaseInsensitive) == 0 ||
        extension.compare(QLatin1String("oga"), Qt::CaseInsensitive) == 0)
        return SoundKind::kOgg;
    if (extension.compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0) return SoundKind::kWav;
    return SoundKind::kNone;
}

// With no loop, delay or fade, a WAV takes the path without a thread; an Ogg gets a thread all the
// same.
void SoundPlayer::Play(const QString& name, int volume) { PlayEx(name, false, 0, 0, 0, 0, volume, volume, volume); }

void SoundPlayer::PlayEx(const QString& name, bool loop, int startDelay, int fadeIn, int endDelay, int fadeOut,
                         int startVolume, int middleVolume, int endVolume) {
    std::lock_guard<std::recursive_mutex> guard(State().tableLock);
    switch (SoundKindOf(name)) {
        case SoundKind::kOgg:
            PlayOgg(name, loop, startDelay, fadeIn, endDelay, fadeOut, startVolume, middleVolume, endVolume);
            break;
        case SoundKind::kWav:
            PlayWav(name, loop, startDelay, fadeIn, endDelay, fadeOut, startVolume, middleVolume, endVolume);
            break;
        case SoundKind::kNone: break;
    }
}

void SoundPlayer::Stop(const QString& name) {
    std::lock_guard<std::recursive_mutex> guard(State().tableLock);
    switch (SoundKindOf(name)) {
        case SoundKind::kOgg: StopOgg(name); break;
        case SoundKind::kWav: StopWav(name); break;
        case SoundKind::kNone: break;
    }
}

void SoundPlayer::Mute() {
    PlayerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.tableLock);
    if (s.muted) return;
    // Raised before the channels are silenced, because a fading thread reads it in SetVolume
    // without the lock.
    s.muted = true;
    for (SoundInstanceData* instance : s.table) {
        if (!instance) continue;
        if (instance->kind == SoundKind::kWav) {
            auto* wav = static_cast<WAVInstanceData*>(instance);
            SetChannelVolume(wav->channel, 0, 0);
            for (Sound::Channel* extra : wav->extraChannels) SetChannelVolume(extra, 0, 0);
        } else {
            static_cast<OGGInstanceData*>(instance)->stream->MuteAudio();
        }
    }
}

void SoundPlayer::Unmute() {
    PlayerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.tableLock);
    if (!s.muted) return;
    s.muted = false;
    for (SoundInstanceData* instance : s.table) {
        if (!instance) continue;
        if (instance->kind == SoundKind::kWav) {
            auto* wav = static_cast<WAVInstanceData*>(instance);
            SetChannelVolume(wav->channel, wav->left, wav->right);
            for (Sound::Channel* extra : wav->extraChannels) SetChannelVolume(extra, wav->left, wav->right);
        } else {
            static_cast<OGGInstanceData*>(instance)->stream->RestoreVolume();
        }
    }
}

void SoundPlayer::ToggleMute() {
    if (IsMuted()) {
        Unmute();
    } else {
        Mute();
    }
}

bool SoundPlayer::IsMuted() { return State().muted; }

void SoundPlayer::Shutdown() {
    std::lock_guard<std::recursive_mutex> guard(State().tableLock);
    StopAll();
}

Sound::Channel* SoundPlayer::AcquireChannel(void* owner, Sound::CompletionRoutine routine,
                                            SoundInstanceData* instance) {
    PlayerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.channelLock);
    Sound::Channel* channel = Sound::Output::Instance().OpenChannel(routine);
    if (!channel) return nullptr;
    // The owner is set before the caller can queue anything, so a completion routine finds it.
    Sound::Output::SetOwner(channel, owner);
    if (instance) instance->channelInUse = true;
    s.channels.push_back(channel);
    return channel;
}

void SoundPlayer::ReleaseChannel(Sound::Channel* channel) {
    PlayerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.channelLock);
    auto found = std::find(s.channels.begin(), s.channels.end(), channel);
    if (found == s.channels.end()) return;
    s.channels.erase(found);
    Sound::Output::Instance().Dispose(channel);
}

void SoundPlayer::SetChannelVolume(Sound::Channel* channel, int left, int right) {
    // Maps 0 to 100 onto 0 to 256, cutting the fraction: 50 gives 128 and 99 gives 253. The volume
    // must not be negative, since it is converted to unsigned.
    Sound::Output::Instance().SetVolume(channel, std::uint32_t(float(left) * 256.0f / 100.0f),
                                        std::uint32_t(float(right) * 256.0f / 100.0f));
}

void SoundPlayer::StopChannel(Sound::Channel* channel) {
    if (!channel) return;
    // Markers still queued at the flush are dropped as well, so they do not lead to a completion
    // routine.
    Sound::Output::Instance().Quiet(channel);
    Sound::Output::Instance().Flush(channel);
}

bool SoundPlayer::QueueBuffer(Sound::Channel* channel, const Sound::SoundHeader& header, bool marker) {
    if (!Sound::Output::Instance().QueueBuffer(channel, header)) return false;
    // The marker goes in only after the buffer is accepted; false can also mean that the buffer
    // plays without one.
    return !marker || Sound::Output::Instance().QueueMarker(channel);
}

std::size_t SoundPlayer::OpenChannelCount() {
    PlayerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.channelLock);
    return s.channels.size();
}

}  // namespace Aurelis
