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
// Walks from given registers; frame 0 is {ip, fp}, then the return
// addresses found between sp and fp (see FindReturnAddresses), then the
// frame-pointer chain.
int BacktraceFrom(std::uint64_t ip, std::uint64_t sp, std::uint64_t fp, WalkFrame* frames, int room, int* count);

// System libraries keep no frame pointers, so a thread stopped inside one
// has return addresses on its stack that the frame-pointer chain skips, and
// its frame pointer may be no frame pointer at all. Finds, innermost first,
// the words from sp on that point just behind a call instruction of a loaded
// image: below *fp when *fp is a frame above sp; otherwise in the next
// 16 KiB, up to the first one pushed just above a saved frame pointer, where
// *fp is set to resume the chain (0 when there is none). Their stack
// addresses go to at (may be null). Answers the number stored.
int FindReturnAddresses(std::uint64_t sp, std::uint64_t* fp, std::uint64_t* out, std::uint64_t* at, int room);

// True when pc is the return trampoline of a signal handler.
bool IsSignalTrampoline(std::uint64_t pc);

}  // namespace Platform
}  // namespace Tarnwell
