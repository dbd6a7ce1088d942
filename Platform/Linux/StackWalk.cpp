#include "Platform/Linux/StackWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/Linux/CrashSignals.h"
#include "Platform/Linux/Modules.h"
#include "Platform/Linux/SafeMemory.h"

namespace Tarnwell {
namespace Platform {
namespace {

void Store(WalkFrame* frames, int room, int* count, std::uint64_t pc, std::uint64_t fp,
           std::uint32_t flags) {
    if (*count >= room) return;
    frames[*count] = {pc, fp, flags};
    ++*count;
}

constexpr std::uint64_t kScanBytes = 16 * 1024;
constexpr std::uint64_t kFrameReach = 1024 * 1024;  // a frame pointer this far above sp is believed

// True when the bytes before address end in a call instruction: call rel32,
// or an indirect call through a register or memory operand.
bool FollowsCall(std::uint64_t address) {
    unsigned char b[7];
    if (address < sizeof b || !SafeRead(address - sizeof b, b, sizeof b)) return false;
    if (b[2] == 0xE8) return true;  // call rel32
    auto indirect = [](unsigned char opcode, unsigned char modrm) {
        return opcode == 0xFF && ((modrm >> 3) & 7) == 2;
    };
    return indirect(b[5], b[6]) || indirect(b[4], b[5]) || indirect(b[1], b[2]) || indirect(b[0], b[1]);
}

// Follows the chain from frame 0 = {pc, fp}, with the frameless callers
// between sp and fp when sp is given.
void Walk(std::uint64_t pc, std::uint64_t sp, std::uint64_t fp, WalkFrame* frames, int room, int* count) {
    *count = 0;
    Store(frames, room, count, pc, fp, 0);
    if (sp != 0) {
        std::uint64_t found[32];
        int n = FindReturnAddresses(sp, &fp, found, nullptr, 32);
        for (int i = 0; i < n; ++i) Store(frames, room, count, found[i], fp, 0);
        if (fp == 0) return;  // nothing to resume the chain from
    }
    bool crossing = false;  // a signal frame may jump to another stack
    while (*count < room) {
        std::uint64_t words[2];
        if (fp == 0 || fp % 4 != 0 || !SafeRead(fp, words, sizeof words)) {
            frames[*count - 1].flags |= kWalkFrameNotValid;
            return;
        }
        std::uint64_t next = words[0];
        std::uint64_t ret = words[1];
        if (next == 0 || ret == 0) return;  // the outermost frame
        if (next <= fp && !crossing) return;
        crossing = false;
        if (IsSignalTrampoline(ret)) {
            Store(frames, room, count, ret, next, kWalkSignalFrame);
            Store(frames, room, count, 0, next, kWalkPcNotValid);
            crossing = true;
        } else {
            Store(frames, room, count, ret, next, 0);
        }
        fp = next;
    }
}

}  // namespace

bool IsSignalTrampoline(std::uint64_t pc) {
    // glibc's x86-64 restorer: mov $15, %rax (rt_sigreturn); syscall.
    static const unsigned char kRestorer[] = {0x48, 0xc7, 0xc0, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05};
    unsigned char code[sizeof kRestorer];
    return SafeRead(pc, code, sizeof code) && std::memcmp(code, kRestorer, sizeof code) == 0;
}

__attribute__((noinline)) int BacktraceSelf(WalkFrame* frames, int room, int* count) {
    *count = 0;
    if (room <= 0) return 0;
    Walk(reinterpret_cast<std::uint64_t>(&BacktraceSelf), 0,
         reinterpret_cast<std::uint64_t>(__builtin_frame_address(0)), frames, room, count);
    return 0;
}

int BacktraceFrom(std::uint64_t ip, std::uint64_t sp, std::uint64_t fp, WalkFrame* frames, int room,
                  int* count) {
    *count = 0;
    if (room > 0) Walk(ip, sp, fp, frames, room, count);
    return 0;
}

int FindReturnAddresses(std::uint64_t sp, std::uint64_t* fp, std::uint64_t* out, std::uint64_t* at,
                        int room) {
    if (sp == 0 || sp % 8 != 0) return 0;
    bool framed = *fp > sp && *fp - sp <= kFrameReach;
    std::uint64_t end = framed ? std::min(*fp, sp + kScanBytes) : sp + kScanBytes;
    if (!framed) *fp = 0;
    int n = 0;
    for (std::uint64_t a = sp; a + 8 <= end && n < room; a += 8) {
        std::uint64_t word;
        if (!SafeRead(a, &word, sizeof word)) break;
        ModuleInfo module;
        if (word < 4096 || !FollowsCall(word) || !FindModule(word, &module)) continue;
        std::uint64_t saved;
        if (!framed && SafeRead(a - 8, &saved, sizeof saved) && saved > a && saved - a <= kFrameReach) {
            *fp = a - 8;  // a callee with a frame pointer pushed it here
            return n;
        }
        if (at) at[n] = a;
        out[n++] = word;
    }
    return n;
}

int BacktraceThread(int threadId, WalkFrame* frames, int room, int* count) {
    *count = 0;
    if (threadId == CurrentThreadId()) return BacktraceSelf(frames, room, count);
    ThreadRegisters registers;
    bool paused = false;
    if (!GetThreadRegisters(threadId, &registers)) {
        paused = PauseThreads(&threadId, 1) > 0;
        bool got = paused && GetThreadRegisters(threadId, &registers);
        if (!got) {
            ResumeThreads();
            return ESRCH;
        }
    }
    BacktraceFrom(registers.ip, registers.sp, registers.fp, frames, room, count);
    if (paused) ResumeThreads();
    return 0;
}

}  // namespace Platform
}  // namespace Tarnwell
