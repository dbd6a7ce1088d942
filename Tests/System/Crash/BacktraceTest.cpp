// Backtraces of the calling thread and of another thread, the backtrace
// text, and the signal hook, in the running test process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "Tarnwell/Sys/Debug/Backtrace.h"

namespace {

using namespace Tarnwell::Debug;

// Callers look for a part such as "Inner(", since the full name also carries the namespace and the
// parameter types.
std::string NameOf(std::uint64_t address) {
    char name[1024];
    std::uint32_t offset = 0;
    LookupSymbol(address, name, sizeof name, &offset);
    return name;
}

// The count goes in as the room in the array and comes back as the number of addresses stored.
// Being noinline gives this function a frame of its own to be found.
__attribute__((noinline)) std::uint32_t Inner(std::uint64_t* addresses, std::uint32_t count, std::uint32_t flags) {
    GetBacktrace(flags, addresses, &count, 0);
    asm volatile("" ::: "memory");
    return count;
}
__attribute__((noinline)) std::uint32_t Middle(std::uint64_t* addresses, std::uint32_t count, std::uint32_t flags) {
    std::uint32_t n = Inner(addresses, count, flags);
    // Work after the call keeps it from becoming a jump, which would take this function's frame
    // off the stack before the walk.
    asm volatile("" ::: "memory");
    return n;
}
__attribute__((noinline)) std::uint32_t Outer(std::uint64_t* addresses, std::uint32_t count, std::uint32_t flags) {
    std::uint32_t n = Middle(addresses, count, flags);
    asm volatile("" ::: "memory");
    return n;
}

// Outer calls Middle, Middle calls Inner and Inner asks for the backtrace, so the first three
// names are known in advance, innermost first. The walker's own frames must have been left out for
// Inner to be at index 0.
TEST(Backtrace, CallingThreadStartsAtTheCallerOfGetBacktrace) {
    std::uint64_t addresses[64];
    std::uint32_t n = Outer(addresses, 64, 0);
    ASSERT_GE(n, 3u);
    EXPECT_NE(NameOf(addresses[0]).find("Inner("), std::string::npos) << NameOf(addresses[0]);
    EXPECT_NE(NameOf(addresses[1]).find("Middle("), std::string::npos);
    EXPECT_NE(NameOf(addresses[2]).find("Outer("), std::string::npos);
    // The count bounds what is stored.
    EXPECT_EQ(Outer(addresses, 2, 0), 2u);
    // The plain walk keeps the walker's own frames (its frames carry no
    // frame pointer to find them by), the chain still follows.
    n = Outer(addresses, 64, kBacktracePlainWalk);
    // The number of walker frames at the front isn't known here, so Middle is accepted at any
    // index.
    bool middle = false;
    for (std::uint32_t i = 0; i < n; ++i) middle |= NameOf(addresses[i]).find("Middle(") != std::string::npos;
    EXPECT_TRUE(middle);
}

// Eight frames more than asked for are wanted, up to a limit of 256: 10 gives 18, 248 just reaches
// 256, and 300 would give 308 but is cut.
TEST(Backtrace, FramesWanted) {
    EXPECT_EQ(BacktraceFramesWanted(10), 18u);
    EXPECT_EQ(BacktraceFramesWanted(248), 256u);
    EXPECT_EQ(BacktraceFramesWanted(300), 256u);
}

TEST(Backtrace, TrimmingAndTheFaultAddress) {
    BacktraceFrame invalid[3] = {{1, 0, kFrameNotValid}, {2, 0, kFrameNotValid}, {3, 0, kFrameNotValid}};
    EXPECT_EQ(TrimBacktraceFrames(invalid, 3, 0), 1u);  // the first frame always stays

    // The fault address is kept between calls, so it is set to 0 again at the end, or later tests
    // in this process would see it.
    SetFaultAddress(0xfeed);
    // Twice a signal handler's frame is followed by one whose pc isn't valid. The first such
    // frame, at index 2, takes the fault address 0xfeed and loses its flag; the one at index 4 has
    // the same form but keeps its pc of 0.
    BacktraceFrame frames[5] = {{10, 0, 0},
                                {11, 0, kFrameSignalHandler},
                                {0, 0, kFramePcNotValid},
                                {12, 0, kFrameSignalHandler},
                                {0, 0, kFramePcNotValid}};
    BacktraceFrame copy[5];
    // Trimming changes the frames in place, so the plain walk gets a copy and the second call
    // still starts from the untouched input.
    std::memcpy(copy, frames, sizeof frames);
    EXPECT_EQ(TrimBacktraceFrames(copy, 5, kBacktracePlainWalk), 5u);
    EXPECT_EQ(copy[2].pc, 0u);
    EXPECT_EQ(TrimBacktraceFrames(frames, 5, 0), 5u);
    EXPECT_EQ(frames[2].pc, 0xfeedu);
    EXPECT_EQ(frames[2].flags, 0u);
    EXPECT_EQ(frames[4].pc, 0u);  // only the first such frame
    SetFaultAddress(0);
}

// A thread parked in a known function until told to go.
struct Sleeper {
    // Zero means that the thread hasn't started yet. The constructor waits for another value, so a
    // test can use the id as soon as the object exists.
    std::atomic<int> tid{0};
    std::atomic<bool> go{false};
    // Declared after both atomics, since members are initialized in the order of declaration.
    // Started earlier, the thread could store its id and then have it overwritten with 0, and the
    // constructor would wait without end.
    std::thread thread;
    Sleeper() : thread([this] { Park(this); }) {
        while (tid.load() == 0) std::this_thread::yield();
    }
    ~Sleeper() {
        // Has to come before the join: Park loops until it sees this flag.
        go = true;
        thread.join();
    }
    // The walks look for this function by name, so it must keep a frame of its own. It checks the
    // flag between sleeps of 1000 * 1000 ns, or 1 ms, which keeps the join short.
    __attribute__((noinline)) static void Park(Sleeper* s) {
        // This is the kernel's thread id, the kind GetThreadBacktrace is given below. Storing it
        // also releases the constructor.
        s->tid = static_cast<int>(syscall(SYS_gettid));
        // The plain system call: a sanitizer's usleep wrapper can hide this
        // frame from the walk.
        struct timespec tick = {0, 1000 * 1000};
        while (!s->go.load()) syscall(SYS_nanosleep, &tick, nullptr);
        asm volatile("" ::: "memory");
    }
};

bool Names(const std::uint64_t* addresses, std::uint32_t n, const char* part) {
    for (std::uint32_t i = 0; i < n; ++i)
        if (NameOf(addresses[i]).find(part) != std::string::npos) return true;
    return false;
}

TEST(Backtrace, AnotherThreadIsPausedAndWalked) {
    Sleeper sleeper;
    std::uint64_t addresses[64];
    // In as the room, out as the number stored; the search below reads no further than that
    // number.
    std::uint32_t n = 64;
    GetThreadBacktrace(0, addresses, &n, static_cast<std::uint32_t>(sleeper.tid.load()), 0);
    EXPECT_TRUE(Names(addresses, n, "Sleeper::Park(")) << n;
}

TEST(Backtrace, TextOfTheCallingThreadOrOfAll) {
    Sleeper sleeper;
    char* mine = GetThreadsBacktraceText(0, 0, 0);
    ASSERT_NE(mine, nullptr);
    std::string text = mine;
    // The text belongs to the caller and is released with free, so it is copied into the string
    // first.
    std::free(mine);
    char label[64];
    // The calling thread's header ends in its kernel id, as eight hex digits, and the mark
    // "(Current)". The same label must appear in both texts.
    std::snprintf(label, sizeof label, " 0x%08x (Current)\n", static_cast<unsigned>(syscall(SYS_gettid)));
    EXPECT_EQ(text.rfind("Thread 0", 0), 0u) << text;  // the main thread comes first in the list
    EXPECT_NE(text.find(label), std::string::npos);
    // Without the flag for all threads, the sleeper is left out although it is running.
    EXPECT_EQ(text.find("Sleeper::Park("), std::string::npos);
    EXPECT_EQ(text.compare(text.size() - 3, 3, "\n\n\n"), 0);

    char* all = GetThreadsBacktraceText(kBacktraceAllThreads, 0, 0);
    ASSERT_NE(all, nullptr);
    text = all;
    std::free(all);
    EXPECT_NE(text.find(label), std::string::npos);
    EXPECT_NE(text.find("Sleeper::Park("), std::string::npos) << text;
    // The newline in front ties the match to the start of a header line.
    EXPECT_NE(text.find("\nThread 1 0x"), std::string::npos);
}

TEST(Backtrace, FormattedLines) {
    // With a count of 0 the address array may be null, and the header and the closing newlines are
    // still written.
    EXPECT_EQ(FormatThreadBacktrace(nullptr, 0, 3, "label"), "Thread 3 label\n\n\n\n");
    // Heap memory belongs to no image, so the second line shows an index and an address but no
    // name.
    std::vector<char> heap(16);
    // One byte past the start of Outer, which gives the "+1" after its name.
    std::uint64_t addresses[2] = {reinterpret_cast<std::uint64_t>(&Outer) + 1,
                                  reinterpret_cast<std::uint64_t>(heap.data())};
    Tarnwell::String::CoreString text = FormatThreadBacktrace(addresses, 2, 0, "");
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "Thread 0 \n  0 0x%08llx (anonymous namespace)::Outer(unsigned long*, unsigned int, unsigned int)+1\n"
                  "  1 0x%08llx\n\n\n\n",
                  static_cast<unsigned long long>(addresses[0]), static_cast<unsigned long long>(addresses[1]));
    EXPECT_EQ(text, expected);
}

__attribute__((noinline)) std::uint32_t CallerWithSymbols(SymbolFrame* frames, std::uint32_t room) {
    // Goes in as 0 and must come back as the id of the calling thread.
    std::uint32_t id = 0;
    std::uint32_t n = GetStackWithSymbols(&id, frames, room, nullptr, 0, 0);
    EXPECT_EQ(id, static_cast<std::uint32_t>(syscall(SYS_gettid)));
    asm volatile("" ::: "memory");
    return n;
}

TEST(Backtrace, StackWithSymbols) {
    // The frames only point to these arrays, so each needs its name pointer and size set before
    // the call, and the arrays must live as long as the names are read.
    char names[8][64];
    SymbolFrame frames[8];
    for (int i = 0; i < 8; ++i) {
        std::memset(&frames[i], 0, sizeof frames[i]);
        frames[i].symbolName = names[i];
        frames[i].symbolNameSize = sizeof names[i];
    }
    std::uint32_t n = CallerWithSymbols(frames, 8);
    ASSERT_GT(n, 0u);
    for (std::uint32_t i = 0; i < n; ++i) {
        // A length below 64 shows that even a name cut to fit still has its closing NUL.
        EXPECT_LT(std::strlen(names[i]), sizeof names[i]);
        // With a frame pointer the value is compared with itself, so what is tested is that a
        // frame without one has a stack address of 0.
        EXPECT_EQ(frames[i].frame.stackAddress, frames[i].frame.framePointer ? frames[i].frame.stackAddress : 0);
    }
    std::uint64_t addresses[8];
    std::uint32_t id = 0;
    EXPECT_EQ(GetStackAddresses(&id, addresses, 8, nullptr, 0), GetStackAddresses(&id, addresses, 8, nullptr, 0));
}

// The backslash is allowed, unlike the slash, and an empty or null name counts as having no
// forbidden character.
TEST(Backtrace, ForbiddenNameCharacters) {
    struct Case {
        const char* name;
        bool forbidden;
    } cases[] = {{"a:b", true},   {"x/y", true}, {"q?", true},     {"\"", true},
                 {"a*", true},    {"<", true},   {">", true},      {"|", true},
                 {"a\\b", false}, {"", false},   {nullptr, false}, {"plain name.txt", false}};
    for (const Case& c : cases)
        EXPECT_EQ(Tarnwell::File::HasForbiddenNameCharacter(c.name), c.forbidden) << (c.name ? c.name : "null");
}

// --- the signal hook ------------------------------------------------------

struct Seen {
    ExceptionKind kind;
    std::uint32_t code;
    bool registers;
};
// Written from inside a signal handler, so the room is fixed: a growing container would allocate
// memory, which a handler must not do.
Seen gSeen[8];
std::atomic<int> gSeenCount{0};
std::atomic<int> gPreviousRan{0};

void Record(ExceptionKind kind, std::uint32_t code, std::uint64_t address, const CpuRegisters* r) {
    // Each call takes its own slot. Calls after the eighth are counted but not stored.
    int i = gSeenCount.fetch_add(1);
    // True when a register snapshot came with the signal, its eip equals the reported address and
    // it has a context.
    if (i < 8) gSeen[i] = {kind, code, r && r->eip == address && r->context != nullptr};
}
// Records nothing, so if the second installation replaced the first, the count of signals seen
// would stay at 0.
void Other(ExceptionKind, std::uint32_t, std::uint64_t, const CpuRegisters*) {}
// Stands for an action the program had before the hook. It returns, so raise(SIGBUS) comes back to
// the test.
void Previous(int) { gPreviousRan.fetch_add(1); }

bool SameAction(int signalNumber, void (*handler)(int)) {
    struct sigaction now;
    // A null new action changes nothing and just reads the present one.
    sigaction(signalNumber, nullptr, &now);
    return now.sa_handler == handler;
}

TEST(SignalHook, InstallRouteAndRemove) {
    struct sigaction previous, before;
    std::memset(&previous, 0, sizeof previous);
    previous.sa_handler = &Previous;
    sigemptyset(&previous.sa_mask);
    // The actions found here and for SIGINT are saved and put back at the end, so later tests run
    // with the original ones.
    ASSERT_EQ(sigaction(SIGBUS, &previous, &before), 0);
    struct sigaction oldInt;
    ASSERT_EQ(sigaction(SIGINT, &previous, &oldInt), 0);

    InstallSignalHandler(nullptr);  // none installed: nothing changes
    EXPECT_TRUE(SameAction(SIGBUS, &Previous));

    gSeenCount = 0;
    InstallSignalHandler(&Record);
    InstallSignalHandler(&Other);  // the first stays
    EXPECT_FALSE(SameAction(SIGBUS, &Previous));

    raise(SIGINT);  // the handler returns
    EXPECT_EQ(gPreviousRan.load(), 0);
    // A fault signal: after the callback the previous action is put back and
    // the signal comes again to it.
    raise(SIGBUS);
    EXPECT_EQ(gPreviousRan.load(), 1);
    EXPECT_TRUE(SameAction(SIGBUS, &Previous));
    // Two records, one for each raise: the second coming of SIGBUS went to Previous alone. The
    // reads of slots 0 and 1 depend on this count, so the test stops here if it is wrong.
    ASSERT_EQ(gSeenCount.load(), 2);
    EXPECT_EQ(gSeen[0].kind, kExceptionBreak);
    EXPECT_EQ(gSeen[0].code, static_cast<std::uint32_t>(SIGINT));
    EXPECT_TRUE(gSeen[0].registers);
    EXPECT_EQ(gSeen[1].kind, kExceptionAccessViolation);
    EXPECT_EQ(gSeen[1].code, static_cast<std::uint32_t>(SIGBUS));

    // SIGBUS already has its previous action back, so SIGINT is the one left for the removal to
    // restore.
    InstallSignalHandler(nullptr);
    EXPECT_TRUE(SameAction(SIGINT, &Previous));
    sigaction(SIGBUS, &before, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
}

// SIGBUS and SIGSEGV share a kind, so the code passed beside it is what tells them apart. A signal
// without a kind of its own, and 0, give the unknown kind.
TEST(SignalHook, KindsOfSignals) {
    EXPECT_EQ(SignalKind(SIGINT), kExceptionBreak);
    EXPECT_EQ(SignalKind(SIGILL), kExceptionIllegalInstruction);
    EXPECT_EQ(SignalKind(SIGFPE), kExceptionFloatingPoint);
    EXPECT_EQ(SignalKind(SIGBUS), kExceptionAccessViolation);
    EXPECT_EQ(SignalKind(SIGSEGV), kExceptionAccessViolation);
    EXPECT_EQ(SignalKind(SIGUSR1), kExceptionUnknown);
    EXPECT_EQ(SignalKind(0), kExceptionUnknown);
}

}  // namespace
