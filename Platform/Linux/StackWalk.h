// Backtraces by frame pointers, of the calling thread or of another thread
// of the process, as arrays of {pc, frame pointer, flags} innermost first.
// A signal handler's frame is marked, and the frame it interrupted, whose pc
// the walk cannot know, follows it marked "pc not valid".
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Platform {

struct WalkFrame {
    std::uint64_t pc;
    std::uint64_t fp;
    std::uint32_t flags;
};
constexpr std::uint32_t kWalkFrameNotValid = 1;
constexpr std::uint32_t kWalkPcNotValid = 2;
constexpr std::uint32_t kWalkSignalFrame = 4;

// Frame 0 is this routine's own frame; answers 0, or an errno value.
int BacktraceSelf(WalkFrame* frames, int room, int* count);
// Another thread (paused for the walk unless it is paused already or parked
// in a fault); the calling thread's id gives BacktraceSelf.
int BacktraceThread(int threadId, WalkFrame* frames, int room, int* count);
// Walks from given registers; frame 0 is {ip, fp}.
int BacktraceFrom(std::uint64_t ip, std::uint64_t fp, WalkFrame* frames, int room, int* count);

// True when pc is the return trampoline of a signal handler.
bool IsSignalTrampoline(std::uint64_t pc);

}  // namespace Platform
}  // namespace Tarnwell
