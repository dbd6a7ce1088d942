// The output thread mixes every busy channel into periods of 10 ms and
// hands them to the sink; with no channel busy it sleeps until a buffer is
// queued. Completion routines run on this thread with the lock let go.
#include "Launcher/Ui/Sound/SoundOutput.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Launcher/Ui/Sound/SoundSink.h"

namespace Aurelis {
namespace Sound {

namespace {
// A hundredth of a second: an output rate of 44100 would give 441 frames.
constexpr std::size_t kPeriodFrames = kOutputRate / 100;
constexpr std::size_t kMaxQueued = 64;
constexpr auto kMarkerWait = std::chrono::seconds(1);

struct Command {
    bool marker = false;
    SoundHeader header;
};
}  // namespace

// State::lock guards the fields that change; callers hold the pointer only as a handle.
class Channel {
public:
    explicit Channel(CompletionRoutine routine) : m_routine(routine) {}

    CompletionRoutine m_routine;
    void* m_owner = nullptr;
    std::deque<Command> m_queue;
    double m_position = 0;  // frames into the front buffer
    std::uint32_t m_left = kFullVolume;
    std::uint32_t m_right = kFullVolume;
    // Counts calls made with the lock let go, so Dispose and DetachOwner can wait for them and
    // Sweep holds back from freeing the channel.
    int m_routinesRunning = 0;
    bool m_disposed = false;  // freed by the output thread once no routine runs
};

// The lock covers the channels and the choice of sink. The output thread writes to the sink
// without it, so the sink may be replaced only after Stop has joined that thread.
struct Output::State {
    std::mutex lock;
    std::condition_variable wake;  // the output thread: work queued, or stop
    std::condition_variable done;  // callers: queue space, routines finished
    std::vector<std::unique_ptr<Channel>> channels;
    std::unique_ptr<Sink> sink;
    std::thread thread;
    std::thread::id threadId;
    bool stop = false;
    std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();

    bool AnyBusy() const {
        for (const auto& channel : channels)
            if (!channel->m_disposed && !channel->m_queue.empty()) return true;
        return false;
    }

    void Start() {
        stop = false;
        // Reopen calls this with the lock held, so the new thread waits at the top of Run until
        // threadId is stored.
        thread = std::thread([this] { Run(); });
        threadId = thread.get_id();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Set under the lock, or the thread could test it, miss the notify and then sleep for
            // good.
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }

    void Run();
    void Sweep();
    void RunRoutine(Channel* channel, std::unique_lock<std::mutex>& guard);
    void MixChannel(Channel* channel, std::int32_t* mix, std::unique_lock<std::mutex>& guard);
};

namespace {

std::int32_t SampleAt(const SoundHeader& header, std::size_t frame, std::uint32_t channel) {
    // Mono gives both sides the same sample, as min picks channel 0. In stereo, frame 3 on the
    // right is index 7. header.channels must not be 0, which MixChannel checks before.
    std::size_t index = frame * header.channels + std::min(channel, header.channels - 1);
    if (header.sampleBits == 16) {
        const std::uint8_t* p = header.samples + index * 2;
        return std::int16_t(std::uint16_t(p[0] | (p[1] << 8)));
    }
    // Moves unsigned 8-bit samples onto the 16-bit scale: 0 becomes -32768, 128 becomes 0 and 255
    // becomes 32512.
    return (std::int32_t(header.samples[index]) - 128) << 8;
}

}  // namespace

void Output::State::RunRoutine(Channel* channel, std::unique_lock<std::mutex>& guard) {
    ++channel->m_routinesRunning;
    // The routine may call back into Output, whose methods take this same non-recursive mutex.
    guard.unlock();
    if (channel->m_routine) channel->m_routine(channel);
    guard.lock();
    --channel->m_routinesRunning;
    done.notify_all();
}

// Adds the channel's next period to mix. RunRoutine lets go of the lock, so the queue is looked at
// afresh on each turn and front is not used after that call.
void Output::State::MixChannel(Channel* channel, std::int32_t* mix, std::unique_lock<std::mutex>& guard) {
    std::size_t out = 0;
    while (!channel->m_disposed && !channel->m_queue.empty()) {
        Command& front = channel->m_queue.front();
        if (front.marker) {
            // A marker right after the last buffer is reached with it; the
            // routine may queue the next buffer, which plays on at once.
            channel->m_queue.pop_front();
            RunRoutine(channel, guard);
            continue;
        }
        // Tested after the marker case, so a marker behind a buffer that ends exactly at the
        // period's end still runs in this period.
        if (out == kPeriodFrames) break;
        const SoundHeader& h = front.header;
        // Source frames per output frame: a 22050 Hz buffer at an output rate of 44100 steps by
        // 0.5, so each frame is used twice.
        double step = double(h.rateFixed) / 65536.0 / kOutputRate;
        // Such a buffer could not be played to its end and is dropped, so the entries behind it
        // are not held up.
        if (h.channels == 0 || h.samples == nullptr || step <= 0) {
            channel->m_queue.pop_front();
            continue;
        }
        for (; out < kPeriodFrames; ++out) {
            std::size_t frame = std::size_t(channel->m_position);
            if (frame >= h.frames) break;
            // Summed in 32 bits, so loud channels can pass the 16-bit range until Run clamps them;
            // a volume of 128 halves the sample.
            mix[out * 2] += SampleAt(h, frame, 0) * std::int32_t(channel->m_left) / std::int32_t(kFullVolume);
            mix[out * 2 + 1] += SampleAt(h, frame, 1) * std::int32_t(channel->m_right) / std::int32_t(kFullVolume);
            channel->m_position += step;
        }
        if (std::size_t(channel->m_position) >= h.frames) {
            channel->m_queue.pop_front();
            channel->m_position = 0;
        }
    }
}

void Output::State::Sweep() {
    channels.erase(std::remove_if(channels.begin(), channels.end(),
                                  [](const auto& c) { return c->m_disposed && c->m_routinesRunning == 0; }),
                   channels.end());
}

void Output::State::Run() {
    std::vector<std::int32_t> mix(kPeriodFrames * kOutputChannels);
    std::vector<std::int16_t> frames(kPeriodFrames * kOutputChannels);
    std::vector<Channel*> snapshot;
    std::unique_lock<std::mutex> guard(lock);
    while (!stop) {
        Sweep();
        if (!AnyBusy()) {
            wake.wait(guard, [this] { return stop || AnyBusy(); });
            if (stop) break;
            auto idle = std::chrono::steady_clock::now() - idleSince;
            auto idleFrames = std::chrono::duration_cast<std::chrono::microseconds>(idle).count() *
                              std::int64_t(kOutputRate) / 1000000;
            // Half a second of silence at 44100 is passed on as 22050 frames.
            sink->Idle(std::size_t(std::max<std::int64_t>(idleFrames, 0)));
        }
        std::fill(mix.begin(), mix.end(), 0);
        snapshot.clear();
        // A routine may open a channel while the lock is free, and the vector may then move its
        // storage. The Channel objects stay where they are, and only Sweep erases them, so the
        // copied pointers hold for this pass.
        for (const auto& channel : channels) snapshot.push_back(channel.get());
        for (Channel* channel : snapshot) MixChannel(channel, mix.data(), guard);
        done.notify_all();
        guard.unlock();
        for (std::size_t i = 0; i < mix.size(); ++i)
            frames[i] = std::int16_t(std::clamp<std::int32_t>(mix[i], -32768, 32767));
        // Written with the lock free, so callers can go on queueing however long the sink takes.
        sink->Write(frames.data(), kPeriodFrames);
        guard.lock();
        if (!AnyBusy()) idleSince = std::chrono::steady_clock::now();
    }
}

Output::Output() : m_state(new State) {
    m_state->sink = MakeSink(OutputSettings::FromSettings());
    m_state->Start();
}

Output& Output::Instance() {
    // Never destroyed: playback threads may still reach it while the
    // process exits.
    static Output* output = new Output;
    return *output;
}

void Output::Reopen(const OutputSettings& settings) {
    Close();
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->sink = MakeSink(settings);
    m_state->idleSince = std::chrono::steady_clock::now();
    m_state->Start();
}

void Output::Close() {
    // Joins the output thread, so Close and Reopen must not be called from a completion routine.
    m_state->Stop();
    {
        // A capture covers the whole time the output was open.
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->sink && !m_state->AnyBusy()) {
            auto idle = std::chrono::steady_clock::now() - m_state->idleSince;
            m_state->sink->Idle(std::size_t(std::chrono::duration_cast<std::chrono::microseconds>(idle).count() *
                                            std::int64_t(kOutputRate) / 1000000));
        }
    }
    // Channels belong to whoever opened them until Dispose: they outlive a
    // close, quiet, and play again once the output is reopened.
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->Sweep();
    for (const auto& channel : m_state->channels) {
        channel->m_queue.clear();
        channel->m_position = 0;
    }
    // With no sink, OpenChannel, QueueBuffer and QueueMarker refuse work until Reopen.
    m_state->sink.reset();
    m_state->done.notify_all();
}

Channel* Output::OpenChannel(CompletionRoutine routine) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (!m_state->sink) return nullptr;
    m_state->channels.push_back(std::make_unique<Channel>(routine));
    return m_state->channels.back().get();
}

void Output::Dispose(Channel* channel) {
    if (!channel) return;
    std::unique_lock<std::mutex> guard(m_state->lock);
    channel->m_queue.clear();
    channel->m_owner = nullptr;
    channel->m_disposed = true;
    // The wait lets a running routine finish with its owner; on the output thread itself it would
    // wait for its own caller.
    if (std::this_thread::get_id() != m_state->threadId)
        m_state->done.wait(guard, [channel] { return channel->m_routinesRunning == 0; });
}

bool Output::QueueBuffer(Channel* channel, const SoundHeader& header) {
    if (!channel) return false;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!m_state->sink || channel->m_queue.size() >= kMaxQueued) return false;
        Command command;
        command.header = header;
        channel->m_queue.push_back(command);
    }
    m_state->wake.notify_all();
    return true;
}

bool Output::QueueMarker(Channel* channel) {
    if (!channel) return false;
    {
        std::unique_lock<std::mutex> guard(m_state->lock);
        // The output thread does not wait, as it is the one that makes room in the queue.
        if (std::this_thread::get_id() != m_state->threadId &&
            !m_state->done.wait_for(guard, kMarkerWait, [channel] { return channel->m_queue.size() < kMaxQueued; }))
            return false;
        // The sink is checked after the wait because Close can end that wait too, by emptying the
        // queue.
        if (!m_state->sink || channel->m_queue.size() >= kMaxQueued) return false;
        Command command;
        command.marker = true;
        channel->m_queue.push_back(command);
    }
    m_state->wake.notify_all();
    return true;
}

void Output::SetVolume(Channel* channel, std::uint32_t left, std::uint32_t right) {
    if (!channel) return;
    std::lock_guard<std::mutex> guard(m_state->lock);
    channel->m_left = left;
    channel->m_right = right;
}

void Output::Quiet(Channel* channel) {
    if (!channel) return;
    std::lock_guard<std::mutex> guard(m_state->lock);
    // A marker at the front is kept, so its routine still runs; Flush drops markers too, without a
    // call.
    if (!channel->m_queue.empty() && !channel->m_queue.front().marker) channel->m_queue.pop_front();
    channel->m_position = 0;
}

void Output::Flush(Channel* channel) {
    if (!channel) return;
    std::lock_guard<std::mutex> guard(m_state->lock);
    channel->m_queue.clear();
    channel->m_position = 0;
}

bool Output::IsBusy(Channel* channel) {
    if (!channel) return false;
    std::lock_guard<std::mutex> guard(m_state->lock);
    // A buffer leaves the queue once mixed, so this can turn false just before its last period is
    // written.
    return !channel->m_queue.empty();
}

void Output::DetachOwner(Channel* channel) {
    if (!channel) return;
    std::unique_lock<std::mutex> guard(m_state->lock);
    // Owner and queue go first: a routine that starts later finds no owner, and the wait below
    // covers one that already has it.
    channel->m_owner = nullptr;
    channel->m_queue.clear();
    channel->m_position = 0;
    if (std::this_thread::get_id() != m_state->threadId)
        m_state->done.wait(guard, [channel] { return channel->m_routinesRunning == 0; });
}

void* Output::OwnerOf(Channel* channel) {
    if (!channel) return nullptr;
    std::lock_guard<std::mutex> guard(Instance().m_state->lock);
    return channel->m_owner;
}

void Output::SetOwner(Channel* channel, void* owner) {
    if (!channel) return;
    std::lock_guard<std::mutex> guard(Instance().m_state->lock);
    channel->m_owner = owner;
}

}  // namespace Sound
}  // namespace Aurelis
