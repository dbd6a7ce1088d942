// Thread backtraces and the signal hook.
#include "Tarnwell/Sys/Debug/Backtrace.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "Tarnwell/Sys/Platform/CrashSignals.h"
#include "Tarnwell/Sys/Platform/SafeMemory.h"
#include "Tarnwell/Sys/Platform/StackWalk.h"
#include "Tarnwell/Sys/String/String.h"

namespace Tarnwell {
namespace Debug {
namespace {

// The hook's signals, in the order they are set and put back.
const int kHookSignals[] = {SIGINT, SIGILL,
#ifdef SIGEMT
                            SIGEMT,
#endif
                            SIGFPE, SIGBUS, SIGSEGV};
constexpr int kHookSignalCount = sizeof kHookSignals / sizeof kHookSignals[0];

// Also tells whether the hook is in force: it is set after the last signal action is installed and
// cleared after the old ones are back.
std::atomic<SignalCallback> g_callback{nullptr};
// Runs parallel to kHookSignals: entry i is the action that signal i had before the hook.
struct sigaction g_saved[kHookSignalCount];
// Program counter of the last hooked signal, or 0 for none; TrimBacktraceFrames uses it to repair
// a frame.
std::atomic<std::uint64_t> g_faultAddress{0};

// SIGINT and SIGEMT are left out, so OnSignal returns from them with the hook still in place.
bool IsFaultSignal(int s) { return s == SIGSEGV || s == SIGBUS || s == SIGILL || s == SIGFPE; }

void FillRegisters(const ucontext_t* uc, CpuRegisters* r) {
    std::memset(r, 0, sizeof *r);
    // Points into the signal frame, so it is valid only while the handler runs.
    r->context = const_cast<ucontext_t*>(uc);
    const greg_t* g = uc->uc_mcontext.gregs;
    auto u = [g](int i) { return static_cast<std::uint64_t>(g[i]); };
    r->eax = u(REG_RAX);
    r->ebx = u(REG_RBX);
    r->ecx = u(REG_RCX);
    r->edx = u(REG_RDX);
    r->esi = u(REG_RSI);
    r->edi = u(REG_RDI);
    r->ebp = u(REG_RBP);
    r->esp = u(REG_RSP);
    r->eip = u(REG_RIP);
    r->eflags = u(REG_EFL);
    const struct _libc_fpstate* fp = uc->uc_mcontext.fpregs;
    // Without saved floating-point state, the remaining fields keep the zeros set at the top.
    if (!fp) return;
    r->fpuControl = fp->cwd;
    r->fpuStatus = fp->swd;
    r->fpuTag = fp->ftw;
    r->fpuIp = fp->rip;
    r->fpuDp = fp->rdp;
    std::memcpy(r->fpuRegisters, fp->_st, sizeof r->fpuRegisters);
    r->mxcsr = fp->mxcsr;
    std::memcpy(r->xmm, fp->_xmm, sizeof r->xmm);
}

int HookIndex(int signalNumber) {
    for (int i = 0; i < kHookSignalCount; ++i)
        if (kHookSignals[i] == signalNumber) return i;
    return -1;
}

// The frames of the calling thread, or of another one.
std::uint32_t Gather(std::uint32_t flags, std::uint32_t thread, BacktraceFrame* frames, std::uint32_t wanted) {
    static_assert(sizeof(BacktraceFrame) == sizeof(Platform::WalkFrame), "same frame layout");
    int count = 0;
    // The platform walkers fill the caller's array in place through this cast, so the two frame
    // types have to be changed together.
    auto* walk = reinterpret_cast<Platform::WalkFrame*>(frames);
    bool self = thread == 0 || static_cast<int>(thread) == Platform::CurrentThreadId();
    // Other threads are handled first, so the plain-walk flag matters only for the calling thread:
    // WalkFramePointers starts at its own frame and cannot follow another stack.
    if (!self) {
        Platform::BacktraceThread(static_cast<int>(thread), walk, static_cast<int>(wanted), &count);
    } else if (flags & kBacktracePlainWalk) {
        std::uint32_t n = 0;
        WalkFramePointers(frames, wanted, &n);
        count = static_cast<int>(n);
    } else {
        Platform::BacktraceSelf(walk, static_cast<int>(wanted), &count);
    }
    return static_cast<std::uint32_t>(count);
}

void AppendLine(String::CoreString* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLine(String::CoreString* text, const char* format, ...) {
    // Fits the longest line of FormatThreadBacktrace: a name of up to 1023 characters plus some 40
    // for number, address, offset and line end.
    char line[1088];
    va_list args;
    va_start(args, format);
    String::VFormat(line, sizeof line, format, args);
    va_end(args);
    text->append(line);
}

}  // namespace

ExceptionKind SignalKind(int signalNumber) {
    switch (signalNumber) {
        case SIGINT: return kExceptionBreak;
        case SIGILL: return kExceptionIllegalInstruction;
#ifdef SIGEMT
        case SIGEMT: return kExceptionIllegalInstruction;
#endif
        case SIGFPE: return kExceptionFloatingPoint;
        case SIGBUS:
        case SIGSEGV: return kExceptionAccessViolation;
        default: return kExceptionUnknown;
    }
}

void InstallSignalHandler(SignalCallback callback) {
    if (callback) {
        // A second install keeps the first callback. Going on would overwrite g_saved with
        // OnSignal itself, and the earlier actions could no longer be put back.
        if (g_callback.load()) return;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = &OnSignal;
        // SA_SIGINFO makes the system pass the context OnSignal reads registers from. SA_ONSTACK
        // uses the thread's alternate stack if it has one, without which a stack overflow could
        // not be handled.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kHookSignalCount; ++i) {
            // On failure the signals already changed are undone: if entry 3 fails, entries 2, 1
            // and 0 get their old actions back, and the callback stays null.
            if (sigaction(kHookSignals[i], &action, &g_saved[i]) == 0) continue;
            while (i-- > 0) sigaction(kHookSignals[i], &g_saved[i], nullptr);
            return;
        }
        g_callback.store(callback);
        return;
    }
    if (!g_callback.load()) return;
    for (int i = 0; i < kHookSignalCount; ++i) sigaction(kHookSignals[i], &g_saved[i], nullptr);
    g_callback.store(nullptr);
}

void OnSignal(int signalNumber, siginfo_t* information, void* context) {
    ExceptionKind kind = SignalKind(signalNumber);
    SignalCallback callback = g_callback.load();
    if (!callback || !context) return;
    CpuRegisters registers;
    FillRegisters(static_cast<const ucontext_t*>(context), &registers);
    // Stored before the callback runs, so that a backtrace taken inside it can use the value. This
    // is the address of the interrupted instruction, not of the memory it touched.
    g_faultAddress.store(registers.eip, std::memory_order_relaxed);
    callback(kind, static_cast<std::uint32_t>(signalNumber), registers.eip, &registers);
    // Returning would run the faulting instruction again for ever: put back
    // the action in force before the hook and let the signal come again
    // (a processor fault repeats by itself, a sent signal is sent again).
    int index = HookIndex(signalNumber);
    if (!information || !IsFaultSignal(signalNumber) || index < 0) return;
    sigaction(signalNumber, &g_saved[index], nullptr);
    // A code of zero or below marks a signal sent by a process, for example with kill. The one
    // sent here stays blocked until this handler returns, as SA_NODEFER is not set, and then meets
    // the restored action.
    if (information->si_code <= 0)
        syscall(SYS_tgkill, static_cast<int>(getpid()), Platform::CurrentThreadId(), signalNumber);
}

// Storing 0 switches off the frame repair in TrimBacktraceFrames.
std::uint64_t SetFaultAddress(std::uint64_t address) {
    g_faultAddress.store(address, std::memory_order_relaxed);
    return address;
}

// Asks for eight spare frames, because the walker's and the caller's own frames are dropped
// afterwards: 10 becomes 18, unless the cap, which is also the size of the frame array, is lower.
std::uint32_t BacktraceFramesWanted(std::uint32_t count) {
    return std::min<std::uint32_t>(count + 8, kBacktraceMaxFrames);
}

// Drops invalid frames from the end but keeps the first one in any case, then fills in the program
// counter the walk could not find behind a signal handler.
std::uint32_t TrimBacktraceFrames(BacktraceFrame* frames, std::uint32_t count, std::uint32_t flags) {
    while (count > 1 && (frames[count - 1].flags & kFrameNotValid)) --count;
    std::uint64_t fault = g_faultAddress.load(std::memory_order_relaxed);
    if (fault == 0 || (flags & kBacktracePlainWalk)) return count;
    // If frame 2 is the signal handler and frame 3 has no valid program counter, frame 3 gets the
    // fault address. The search stops there, since the one stored address belongs to one
    // interruption.
    for (std::uint32_t i = 1; i < count; ++i) {
        if ((frames[i].flags & kFramePcNotValid) && (frames[i - 1].flags & kFrameSignalHandler)) {
            frames[i].pc = fault;
            frames[i].flags &= ~kFramePcNotValid;
            break;
        }
    }
    return count;
}

// On entry *count is the room in addresses, on return the number stored. It must not be inlined,
// because it finds itself in the walk by its own frame address.
__attribute__((noinline)) void GetThreadBacktrace(std::uint32_t flags, std::uint64_t* addresses, std::uint32_t* count,
                                                  std::uint32_t thread, std::uint32_t leaveOut) {
    BacktraceFrame frames[kBacktraceMaxFrames];
    std::uint32_t n = Gather(flags, thread, frames, BacktraceFramesWanted(*count));
    n = TrimBacktraceFrames(frames, n, flags);
    std::uint32_t own = 0;
    bool self = thread == 0 || static_cast<int>(thread) == Platform::CurrentThreadId();
    std::uint64_t fp = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
    for (std::uint32_t k = 0; self && k < n; ++k) {
        if (frames[k].framePointer == fp) {
            // If this routine is frame 2, own becomes 4 and frames 0 to 3 are dropped. With no
            // match, or for another thread, own stays 0.
            own = k + 2;  // the walker's frames, this routine and its caller
            break;
        }
    }
    std::uint32_t start = own + leaveOut;
    // With n = 20, start = 4 and room for 10, ten addresses are taken; with n = 8, four. Testing
    // start against n first keeps the unsigned subtraction from wrapping.
    std::uint32_t taken = start < n ? std::min(*count, n - start) : 0;
    for (std::uint32_t i = 0; i < taken; ++i) addresses[i] = frames[start + i].pc;
    *count = taken;
}

// This is the caller that GetThreadBacktrace drops with itself, so with leaveOut 0 the list is
// meant to begin at the routine that called here.
__attribute__((noinline)) void GetBacktrace(std::uint32_t flags, std::uint64_t* addresses, std::uint32_t* count,
                                            std::uint32_t leaveOut) {
    GetThreadBacktrace(flags, addresses, count, 0, leaveOut);
    asm volatile("" ::: "memory");  // a real call, not a jump: its frame is counted
}

char* GetThreadsBacktraceText(std::uint32_t flags, std::uint32_t limit, std::uint32_t leaveOut) {
    std::vector<int> ids(1024);
    int listed = Platform::ListThreads(ids.data(), static_cast<int>(ids.size()));
    String::CoreString text;
    if (listed > 0) {
        ids.resize(static_cast<std::size_t>(listed));
        bool all = flags & kBacktraceAllThreads;
        int self = Platform::CurrentThreadId();
        // Room for every thread before any is paused: a paused thread may
        // hold the allocator's lock.
        std::vector<std::vector<std::uint64_t>> addresses(ids.size());
        for (std::size_t j = 0; j < ids.size(); ++j)
            if (ids[j] == self || all) addresses[j].resize(kBacktraceMaxFrames);
        if (all) Platform::PauseThreads(ids.data(), listed);
        for (std::size_t j = 0; j < ids.size(); ++j) {
            if (ids[j] != self && !all) continue;
            std::uint32_t count = kBacktraceMaxFrames;
            // leaveOut applies to the current thread alone; the stacks of the others hold none of
            // the caller's frames.
            if (ids[j] == self) GetThreadBacktrace(flags, addresses[j].data(), &count, 0, leaveOut);
            else GetThreadBacktrace(flags, addresses[j].data(), &count, static_cast<std::uint32_t>(ids[j]), 0);
            if (limit != 0) count = std::min(count, limit);
            addresses[j].resize(count);  // shrinks, no allocation
        }
        // Symbol look-up and formatting come after this, because appending to the text may
        // allocate and so wait for a lock that a paused thread holds.
        if (all) Platform::ResumeThreads();
        for (std::size_t j = 0; j < ids.size(); ++j) {
            if (ids[j] != self && !all) continue;
            char label[32];
            std::snprintf(label, sizeof label, "0x%08x%s", static_cast<unsigned>(ids[j]),
                          ids[j] == self ? " (Current)" : "");
            // The printed number is the thread's place in the list, so a current thread listed
            // third shows as "Thread 2" even when it is the only one printed.
            text.append(FormatThreadBacktrace(addresses[j].data(), static_cast<std::uint32_t>(addresses[j].size()),
                                              static_cast<int>(j), label));
        }
    }
    return String::Duplicate(text.c_str());
}

String::CoreString FormatThreadBacktrace(const std::uint64_t* addresses, std::uint32_t count, int number,
                                         const char* label) {
    String::CoreString text;
    char header[64];
    std::snprintf(header, sizeof header, "Thread %d %s\n", number, label ? label : "");
    text.append(header);
    std::vector<char> name(1024);
    // Address 0x401234 at main+20 gives "  0 0x00401234 main+20"; an empty name leaves only number
    // and address.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t offset = 0;
        LookupSymbol(addresses[i], name.data(), name.size(), &offset);
        unsigned long long address = addresses[i];
        if (name[0] != '\0')
            AppendLine(&text, "%3d 0x%08llx %s+%u\n", static_cast<int>(i), address, name.data(), offset);
        else AppendLine(&text, "%3d 0x%08llx\n", static_cast<int>(i), address);
    }
    text.append("\n\n\n");
    return text;
}

// Follows the chain of saved frame pointers: at each one lies the caller's frame pointer, then the
// return address. This needs code built with frame pointers. The result is in *count; the return
// value is always 0.
__attribute__((noinline)) int WalkFramePointers(BacktraceFrame* frames, std::uint32_t room, std::uint32_t* count) {
    std::uint32_t n = 0;
    std::uint64_t fp = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
    // Low or misaligned values end the walk, and room bounds it even if the chain runs in a
    // circle.
    while (n < room && fp >= 4096 && fp % 4 == 0) {
        std::uint64_t words[2];
        // A checked read, so a broken chain ends the walk instead of raising a fault.
        if (!Platform::SafeRead(fp, words, sizeof words) || words[1] < 4096) break;
        frames[n++] = {words[1], 0, 0};
        fp = words[0];
    }
    *count = n;
    return 0;
}

__attribute__((noinline)) std::uint32_t GetStackAddresses(std::uint32_t* threadId, std::uint64_t* addresses,
                                                          std::uint32_t room, const RegisterSnapshot* snapshot,
                                                          std::uint32_t leaveOut) {
    // A snapshot without a frame pointer still supplies the thread id, but the walk then starts
    // here.
    bool fromSnapshot = snapshot && snapshot->framePointer != 0;
    if (threadId) *threadId = snapshot ? snapshot->threadId : static_cast<std::uint32_t>(Platform::CurrentThreadId());
    // At least one element, so that data() is usable with room 0.
    std::vector<StackFrame> frames(std::max<std::uint32_t>(room, 1));
    std::uint32_t n =
        WalkStack(fromSnapshot ? snapshot : nullptr, frames.data(), room, leaveOut + (fromSnapshot ? 2 : 3));
    for (std::uint32_t i = 0; i < n; ++i) addresses[i] = frames[i].returnAddress;
    return n;
}

// Walks like GetStackAddresses, then adds names. The text buffers inside frames belong to the
// caller and must be set, or null, before the call.
__attribute__((noinline)) std::uint32_t GetStackWithSymbols(std::uint32_t* threadId, SymbolFrame* frames,
                                                            std::uint32_t room, const RegisterSnapshot* snapshot,
                                                            std::uint32_t leaveOut, std::uint32_t flags) {
    bool fromSnapshot = snapshot && snapshot->framePointer != 0;
    if (threadId) *threadId = snapshot ? snapshot->threadId : static_cast<std::uint32_t>(Platform::CurrentThreadId());
    std::vector<StackFrame> walked(std::max<std::uint32_t>(room, 1));
    std::uint32_t n =
        WalkStack(fromSnapshot ? snapshot : nullptr, walked.data(), room, leaveOut + (fromSnapshot ? 2 : 3));
    std::vector<char> name(8192);
    for (std::uint32_t i = 0; i < n; ++i) {
        SymbolFrame& f = frames[i];
        f.frame = walked[i];
        // Cleared before the flag is tested, so a frame without symbols returns empty strings and
        // not what the buffers held before.
        if (f.firstText) f.firstText[0] = '\0';
        if (f.symbolName && f.symbolNameSize) f.symbolName[0] = '\0';
        if (f.sourceFile && f.sourceFileSize) f.sourceFile[0] = '\0';
        f.offset = 0;
        f.line = 0;
        if (flags & kStackNoSymbols) continue;
        LookupSymbol(f.frame.returnAddress, name.data(), name.size(), &f.offset);
        // A name longer than the caller's buffer is cut and still terminated.
        if (f.symbolName && f.symbolNameSize) std::snprintf(f.symbolName, f.symbolNameSize, "%s", name.data());
    }
    return n;
}

__attribute__((noinline)) std::uint32_t GetStackWithSymbols(SymbolFrame* frames, std::uint32_t room,
                                                            const RegisterSnapshot* snapshot, std::uint32_t leaveOut,
                                                            std::uint32_t flags) {
    return GetStackWithSymbols(nullptr, frames, room, snapshot, leaveOut, flags);
}

}  // namespace Debug

namespace File {
// A null or empty name gives false; the backslash is not in the set.
bool HasForbiddenNameCharacter(const char* name) { return name && std::strpbrk(name, "*/:><|?\"") != nullptr; }
}  // namespace File
}  // namespace Tarnwell
