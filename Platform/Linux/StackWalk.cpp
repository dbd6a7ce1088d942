#include "Tarnwell/Sys/Platform/StackWalk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "Tarnwell/Sys/Platform/CrashSignals.h"
#include "Tarnwell/Sys/Platform/SafeMemory.h"

namespace Tarnwell {
namespace Platform {
namespace {

void Store(WalkFrame* frames, int room, int* count, std::uint64_t pc, std::uint64_t fp, std::uint32_t flags) {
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
    auto indirect = [](unsigned char opcode, unsigned char modrm) { return opcode == 0xFF && ((modrm >> 3) & 7) == 2; };
    return indirect(b[5], b[6]) || indirect(b[4], b[5]) || indirect(b[1], b[2]) || indirect(b[0], b[1]);
}

// The executable mappings of the process, read from /proc/self/maps with
// plain reads: no allocation and no loader lock, as threads may be paused
// holding either.
struct CodeRanges {
    static constexpr int kMax = 1024;
    std::uint64_t low[kMax];
    std::uint64_t high[kMax];
    int count = 0;

    void Load() {
        count = 0;
        int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[4096];
        char line[512];
        std::size_t used = 0;
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n') {
                    if (used + 1 < sizeof line) line[used++] = buffer[i];
                    continue;
                }
                line[used] = '\0';
                used = 0;
                Add(line);
            }
        }
        close(fd);
    }

    void Add(const char* line) {
        char* end = nullptr;
        std::uint64_t a = std::strtoull(line, &end, 16);
        if (!end || *end != '-') return;
        std::uint64_t b = std::strtoull(end + 1, &end, 16);
        if (!end || *end != ' ' || std::strlen(end) < 4 || end[3] != 'x' || count >= kMax) return;
        low[count] = a;
        high[count] = b;
        ++count;
    }

    bool Holds(std::uint64_t address) const {
        for (int i = 0; i < count; ++i)
            if (address >= low[i] && address < high[i]) return true;
        return false;
    }
};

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

int BacktraceFrom(std::uint64_t ip, std::uint64_t sp, std::uint64_t fp, WalkFrame* frames, int room, int* count) {
    *count = 0;
    if (room > 0) Walk(ip, sp, fp, frames, room, count);
    return 0;
}

int FindReturnAddresses(std::uint64_t sp, std::uint64_t* fp, std::uint64_t* out, std::uint64_t* at, int room) {
    if (sp == 0 || sp % 8 != 0) return 0;
    bool framed = *fp > sp && *fp - sp <= kFrameReach;
    std::uint64_t end = framed ? std::min(*fp, sp + kScanBytes) : sp + kScanBytes;
    if (!framed) *fp = 0;
    // One table for the process (16 KiB, too much for an alternate stack);
    // a walk that cannot have it soon scans nothing.
    static CodeRanges code;
    static std::atomic<bool> busy{false};
    for (int waited = 0; busy.exchange(true, std::memory_order_acquire); ++waited) {
        if (waited >= 1000) return 0;
        struct timespec ms = {0, 1000 * 1000};
        nanosleep(&ms, nullptr);
    }
    code.Load();
    int n = 0;
    for (std::uint64_t a = sp; a + 8 <= end && n < room; a += 8) {
        std::uint64_t word;
        if (!SafeRead(a, &word, sizeof word)) break;
        if (word < 4096 || !code.Holds(word) || !FollowsCall(word)) continue;
        std::uint64_t saved;
        if (!framed && SafeRead(a - 8, &saved, sizeof saved) && saved > a && saved - a <= kFrameReach) {
            *fp = a - 8;  // a callee with a frame pointer pushed it here
            break;
        }
        if (at) at[n] = a;
        out[n++] = word;
    }
    busy.store(false, std::memory_order_release);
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
