/*
 * Catches processor faults, hands the first one to a dedicated server thread for reporting, and
 * can stop other threads so that their registers can be read. InstallFaultHandler starts the
 * server and then hooks the signals; a faulting thread fills g_fault, wakes the server and stays
 * parked in its handler until the report is done or 60 seconds pass. PauseThreads signals the
 * listed threads, each of which stores its registers in a slot and waits on g_hold until
 * ResumeThreads. The sides share atomics and futexes, because a signal handler cannot safely take
 * a mutex or allocate.
 */
#include "Tarnwell/Sys/Platform/CrashSignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tarnwell {
namespace Platform {
namespace {

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// Must equal the length of kFaultSignals, since it also sizes g_previous, which is indexed in
// parallel.
constexpr int kFaultSignalCount = 4;
// How long a parked faulting thread waits for the report before it lets the
// previous action end the process; a report that hangs must not hang it.
constexpr long kReportBoundMs = 60000;
constexpr long kPauseBoundMs = 1000;
constexpr int kMaxPaused = 512;
constexpr std::size_t kAltStackSize = 256 * 1024;

// A function rather than a constant because SIGRTMIN is read from the C library at run time.
int PauseSignal() { return SIGRTMIN + 6; }

// The kernel sleeps only if *word still equals value, so a change made just before the call is not
// missed. The private operations used with it work within one process.
long Futex(std::atomic<int>* word, int op, int value, const struct timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

// Waits while *word == value, at most boundMs (negative: no bound).
void WaitWhile(std::atomic<int>* word, int value, long boundMs) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (word->load(std::memory_order_acquire) == value) {
        // A bounded wait sleeps in slices of 100 ms and checks the clock after each, so it can
        // overrun its bound by about one slice.
        struct timespec slice = {0, 100 * 1000 * 1000};
        Futex(word, FUTEX_WAIT_PRIVATE, value, boundMs < 0 ? nullptr : &slice);
        // A futex wait may return early, on a signal for instance, so the loop condition is what
        // decides.
        if (boundMs < 0) continue;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 5.9 s to 7.1 s gives 2000 -
        // 800 = 1200 ms.
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= boundMs) return;
    }
}

void WakeAll(std::atomic<int>* word) { Futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr); }

// Takes less than 1000 ms, since nanosleep refuses a tv_nsec of a full second or more.
void SleepMs(long ms) {
    struct timespec t = {0, ms * 1000 * 1000};
    nanosleep(&t, nullptr);
}

// --- fault hand-off ---------------------------------------------------------

std::atomic<FaultHandler> g_handler{nullptr};
// Zero until the server runs. StartServer polls it, and OnFaultSignal uses it to recognise a fault
// in the reporter.
std::atomic<int> g_serverTid{0};
// The thread whose fault is reported, 0 before any fault. It is claimed once and not released, so
// one process yields one report.
std::atomic<int> g_faultOwner{0};
std::atomic<int> g_faultReady{0};
std::atomic<int> g_faultDone{0};
// Written by the owner before g_faultReady is set and read by others afterwards. Its context
// pointer refers to the owner's signal frame, which lasts only while that thread stays in its
// handler.
FaultInfo g_fault;
struct sigaction g_previous[kFaultSignalCount];
pthread_mutex_t g_installLock = PTHREAD_MUTEX_INITIALIZER;

int SignalIndex(int signalNumber) {
    for (int i = 0; i < kFaultSignalCount; ++i)
        if (kFaultSignals[i] == signalNumber) return i;
    return -1;
}

// Puts the previous action back. A fault raised by the processor comes back
// when the handler returns to the faulting instruction; a signal sent by a
// process is sent again, to be delivered once the handler returns.
void RestoreAndRaiseAgain(int signalNumber, const siginfo_t* info) {
    int index = SignalIndex(signalNumber);
    if (index >= 0) sigaction(signalNumber, &g_previous[index], nullptr);
    // A si_code of 0 or less marks a signal sent by software, such as 0 from kill. Returning would
    // not raise it again, so it is sent to this same thread; it stays pending because the signal
    // is blocked while its handler runs.
    if (info->si_code <= 0) syscall(SYS_tgkill, static_cast<int>(getpid()), CurrentThreadId(), signalNumber);
}

void OnFaultSignal(int signalNumber, siginfo_t* info, void* context) {
    int savedErrno = errno;
    int tid = CurrentThreadId();
    // The server cannot wait for a report that it is itself producing, so the process ends here at
    // once.
    if (tid == g_serverTid.load(std::memory_order_acquire)) _exit(1);  // the reporter itself broke
    int expected = 0;
    // The first faulting thread wins the exchange. On failure, expected receives the current
    // owner's id, which the test before the wait relies on.
    if (g_faultOwner.compare_exchange_strong(expected, tid)) {
        g_fault.signalNumber = signalNumber;
        g_fault.code = info->si_code;
        g_fault.address = reinterpret_cast<std::uint64_t>(info->si_addr);
        g_fault.threadId = tid;
        g_fault.context = static_cast<const ucontext_t*>(context);
        // The release store publishes the filled g_fault to the server, whose wait loads the flag
        // with acquire.
        g_faultReady.store(1, std::memory_order_release);
        WakeAll(&g_faultReady);
    }
    // Parked until the report ends the process (a second fault, here or in
    // another thread, waits the same way and gets no report of its own).
    if (expected != tid) WaitWhile(&g_faultDone, 0, kReportBoundMs);
    RestoreAndRaiseAgain(signalNumber, info);
    errno = savedErrno;
}

void* ServerMain(void*) {
    sigset_t all;
    sigfillset(&all);
    // The fault signals stay open here because the kernel kills a process that faults with the
    // signal blocked, before OnFaultSignal could run.
    for (int s : kFaultSignals) sigdelset(&all, s);
    sigdelset(&all, PauseSignal());  // a report from another thread samples it too
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    EnsureAltSignalStack();
    pthread_setname_np(pthread_self(), "Crash Server");
    // Published after the mask and alternate stack are in place, so StartServer returns only once
    // the server is ready to take a fault.
    g_serverTid.store(CurrentThreadId(), std::memory_order_release);
    // Sleeps without a bound until a thread faults, which in a healthy process is its whole life.
    WaitWhile(&g_faultReady, 0, -1);
    FaultHandler handler = g_handler.load(std::memory_order_acquire);
    if (handler) handler(&g_fault);
    // Lets the parked threads go on to the previous action. The server then ends, having served
    // one report.
    g_faultDone.store(1, std::memory_order_release);
    WakeAll(&g_faultDone);
    return nullptr;
}

bool StartServer() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 4 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &ServerMain, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    // Polls for about ten seconds at most. The signals must not be hooked before the server's id
    // is known, or its own faults would be taken for those of an ordinary thread.
    for (int waited = 0; g_serverTid.load(std::memory_order_acquire) == 0; ++waited) {
        if (waited > 10000) return false;
        SleepMs(1);
    }
    return true;
}

// --- pauses -----------------------------------------------------------------

struct PauseSlot {
    // Zero marks a free slot. AskToPause claims it by exchange, and the thread with this id is the
    // one that fills it.
    std::atomic<int> tid;
    std::atomic<int> state;  // 0 free, 1 asked, 2 stopped
    // Valid once state has been read as 2 with acquire, since the handler writes them before that
    // store.
    std::uint64_t ip, sp, fp;
};
PauseSlot g_slots[kMaxPaused];
std::atomic<int> g_hold{0};  // 1 while threads must stay paused
std::atomic<int> g_pauseDepth{0};
std::atomic<int> g_pauser{0};  // the thread that paused them
pthread_once_t g_pauseOnce = PTHREAD_ONCE_INIT;

// Runs on the thread being stopped. A signal that arrives after ResumeThreads cleared the slots
// finds no match and returns without waiting.
void OnPauseSignal(int, siginfo_t*, void* context) {
    int savedErrno = errno;
    int tid = CurrentThreadId();
    for (PauseSlot& slot : g_slots) {
        if (slot.tid.load(std::memory_order_acquire) != tid || slot.state.load() != 1) continue;
        const mcontext_t& m = static_cast<const ucontext_t*>(context)->uc_mcontext;
        slot.ip = static_cast<std::uint64_t>(m.gregs[REG_RIP]);
        slot.sp = static_cast<std::uint64_t>(m.gregs[REG_RSP]);
        slot.fp = static_cast<std::uint64_t>(m.gregs[REG_RBP]);
        slot.state.store(2, std::memory_order_release);
        // The thread stays inside its handler until g_hold drops, so its stack does not change
        // while it is being read.
        WaitWhile(&g_hold, 1, -1);
        break;
    }
    errno = savedErrno;
}

void InstallPauseSignal() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnPauseSignal;
    // SA_RESTART lets many interrupted system calls carry on, so a pause disturbs the stopped
    // thread less.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(PauseSignal(), &action, nullptr);
}

PauseSlot* FindSlot(int tid) {
    for (PauseSlot& slot : g_slots)
        if (slot.tid.load(std::memory_order_acquire) == tid) return &slot;
    return nullptr;
}

bool AskToPause(int tid) {
    for (PauseSlot& slot : g_slots) {
        int free = 0;
        if (!slot.tid.compare_exchange_strong(free, tid)) continue;
        // The state must be set before the signal goes out, or the handler could run first, find
        // no request and leave the thread running.
        slot.state.store(1, std::memory_order_release);
        if (syscall(SYS_tgkill, static_cast<int>(getpid()), tid, PauseSignal()) == 0) return true;
        slot.state.store(0);
        // The thread is gone or cannot be signalled, so the slot is given back. False is also the
        // result when all 512 slots are taken.
        slot.tid.store(0, std::memory_order_release);
        return false;
    }
    return false;
}

// One pauser at a time; the same thread may nest.
bool TakePauser(int self) {
    for (long waited = 0;; ++waited) {
        int expected = 0;
        // A failed exchange leaves the current pauser in expected, so a match with self is a
        // nested call. Others retry each millisecond for about a second.
        if (g_pauser.compare_exchange_strong(expected, self) || expected == self) return true;
        if (waited >= kPauseBoundMs) return false;
        SleepMs(1);
    }
}

// --- alternate stacks -------------------------------------------------------

struct AltStack {
    void* base = nullptr;
    std::size_t size = 0;
    ~AltStack() {
        // Stays null when the thread already had an alternate stack, which is then not ours to
        // free.
        if (!base) return;
        stack_t off;
        std::memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        // The stack is switched off before it is unmapped, or a late signal would be delivered
        // onto missing memory.
        sigaltstack(&off, nullptr);
        munmap(base, size);
    }
};
thread_local AltStack t_altStack;

}  // namespace

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool EnsureAltSignalStack() {
    stack_t current;
    // An alternate stack that is already active is kept, whoever set it and whatever its size.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One extra page for the guard: with 4096-byte pages this is 262144 + 4096 = 266240 bytes.
    // Stacks grow downwards, so an overflow hits the protected low page instead of other memory.
    std::size_t size = kAltStackSize + page;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    mprotect(base, page, PROT_NONE);  // a guard page below the stack
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = static_cast<char*>(base) + page;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(base, size);
        return false;
    }
    t_altStack.base = base;
    t_altStack.size = size;
    return true;
}

// The first successful call sets everything up; later calls just replace the handler. The calling
// thread gets an alternate stack here, while other threads must call EnsureAltSignalStack
// themselves to survive a stack overflow.
bool InstallFaultHandler(FaultHandler handler) {
    pthread_mutex_lock(&g_installLock);
    bool ok = true;
    if (!FaultHandlerInstalled()) {
        pthread_once(&g_pauseOnce, &InstallPauseSignal);
        ok = StartServer();
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = &OnFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // Keeps a thread that is parked in the fault handler from also being stopped by the pause
        // signal.
        sigaddset(&action.sa_mask, PauseSignal());
        int set = 0;
        while (ok && set < kFaultSignalCount) {
            if (sigaction(kFaultSignals[set], &action, &g_previous[set]) != 0) ok = false;
            else ++set;
        }
        // Undoes the hooks already set, newest first. If the third sigaction fails, set is 2 and
        // entries 1 and 0 are restored.
        if (!ok)
            while (set-- > 0) sigaction(kFaultSignals[set], &g_previous[set], nullptr);
    }
    if (ok) {
        g_handler.store(handler, std::memory_order_release);
        EnsureAltSignalStack();
    }
    pthread_mutex_unlock(&g_installLock);
    return ok;
}

bool FaultHandlerInstalled() { return g_handler.load(std::memory_order_acquire) != nullptr; }

// Returns how many ids were stored, at most room; further threads are dropped silently. A result
// of 0 means the directory could not be read or there was no room.
int ListThreads(int* ids, int room) {
    int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    // getdents64 into a fixed buffer: no allocation, as in a damaged process.
    alignas(8) char buffer[4096];
    int count = 0;
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            int id = 0;
            const char* c = entry->d_name;
            for (; *c >= '0' && *c <= '9'; ++c) id = id * 10 + (*c - '0');
            // The name must be digits to its end, which drops the "." and ".." entries.
            if (*c == '\0' && id > 0 && count < room) ids[count++] = id;
        }
    }
    close(fd);
    return count;
}

// Returns the number of stopped threads, those from an outer nested call included. Stopped threads
// may hold any lock, the heap's too, so the caller should not allocate before ResumeThreads. A
// call that got past TakePauser needs its ResumeThreads even if it returned 0.
int PauseThreads(const int* ids, int count) {
    pthread_once(&g_pauseOnce, &InstallPauseSignal);
    int self = CurrentThreadId();
    if (!TakePauser(self)) return 0;
    // Set before any request goes out, or a thread that stopped quickly would see 0 and run on.
    g_hold.store(1, std::memory_order_release);
    g_pauseDepth.fetch_add(1);
    int parked = g_faultOwner.load(std::memory_order_acquire);
    // Leaves out the caller, the fault owner, which is already parked with its registers in
    // g_fault, and threads that an outer call has asked.
    for (int i = 0; i < count; ++i)
        if (ids[i] != self && ids[i] != parked && !FindSlot(ids[i])) AskToPause(ids[i]);
    int stopped = 0;
    for (long waited = 0;; ++waited) {
        int asked = 0;
        stopped = 0;
        for (PauseSlot& slot : g_slots) {
            int state = slot.state.load(std::memory_order_acquire);
            asked += state == 1;
            stopped += state == 2;
        }
        // A thread that blocks the pause signal stays at state 1, so the wait gives up after about
        // a second and counts the others.
        if (asked == 0 || waited >= kPauseBoundMs) break;
        SleepMs(1);
    }
    return stopped;
}

void ResumeThreads() {
    if (g_pauser.load() != CurrentThreadId() || g_pauseDepth.load() == 0) return;
    // Only the outermost call releases the threads: at depth 2 the first call lowers it to 1 and
    // returns.
    if (g_pauseDepth.fetch_sub(1) != 1) return;
    for (PauseSlot& slot : g_slots) {
        slot.state.store(0);
        slot.tid.store(0, std::memory_order_release);
    }
    // The slots are cleared before the hold drops, and the pauser role is given up last, so the
    // next pauser cannot start while this clean-up is under way.
    g_hold.store(0, std::memory_order_release);
    WakeAll(&g_hold);
    g_pauser.store(0, std::memory_order_release);
}

bool GetThreadRegisters(int threadId, ThreadRegisters* registers) {
    // The id 0 is refused here because g_faultOwner is 0 before any fault. Further down, 0 may
    // match a free slot, but its state is not 2, so the result is false.
    if (threadId != 0 && threadId == g_faultOwner.load(std::memory_order_acquire) && g_fault.context) {
        const mcontext_t& m = g_fault.context->uc_mcontext;
        registers->ip = static_cast<std::uint64_t>(m.gregs[REG_RIP]);
        registers->sp = static_cast<std::uint64_t>(m.gregs[REG_RSP]);
        registers->fp = static_cast<std::uint64_t>(m.gregs[REG_RBP]);
        registers->context = g_fault.context;
        return true;
    }
    PauseSlot* slot = FindSlot(threadId);
    if (!slot || slot->state.load(std::memory_order_acquire) != 2) return false;
    registers->ip = slot->ip;
    registers->sp = slot->sp;
    registers->fp = slot->fp;
    registers->context = nullptr;
    return true;
}

}  // namespace Platform
}  // namespace Tarnwell
