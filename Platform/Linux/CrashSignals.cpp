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
constexpr int kFaultSignalCount = 4;
// How long a parked faulting thread waits for the report before it lets the
// previous action end the process; a report that hangs must not hang it.
constexpr long kReportBoundMs = 60000;
constexpr long kPauseBoundMs = 1000;
constexpr int kMaxPaused = 512;
constexpr std::size_t kAltStackSize = 256 * 1024;

int PauseSignal() { return SIGRTMIN + 6; }

long Futex(std::atomic<int>* word, int op, int value, const struct timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

// Waits while *word == value, at most boundMs (negative: no bound).
void WaitWhile(std::atomic<int>* word, int value, long boundMs) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (word->load(std::memory_order_acquire) == value) {
        struct timespec slice = {0, 100 * 1000 * 1000};
        Futex(word, FUTEX_WAIT_PRIVATE, value, boundMs < 0 ? nullptr : &slice);
        if (boundMs < 0) continue;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= boundMs) return;
    }
}

void WakeAll(std::atomic<int>* word) { Futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr); }

void SleepMs(long ms) {
    struct timespec t = {0, ms * 1000 * 1000};
    nanosleep(&t, nullptr);
}

// --- fault hand-off ---------------------------------------------------------

std::atomic<FaultHandler> gHandler{nullptr};
std::atomic<int> gServerTid{0};
std::atomic<int> gFaultOwner{0};
std::atomic<int> gFaultReady{0};
std::atomic<int> gFaultDone{0};
FaultInfo gFault;
struct sigaction gPrevious[kFaultSignalCount];
pthread_mutex_t gInstallLock = PTHREAD_MUTEX_INITIALIZER;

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
    if (index >= 0) sigaction(signalNumber, &gPrevious[index], nullptr);
    if (info->si_code <= 0) syscall(SYS_tgkill, static_cast<int>(getpid()), CurrentThreadId(), signalNumber);
}

void OnFaultSignal(int signalNumber, siginfo_t* info, void* context) {
    int savedErrno = errno;
    int tid = CurrentThreadId();
    if (tid == gServerTid.load(std::memory_order_acquire)) _exit(1);  // the reporter itself broke
    int expected = 0;
    if (gFaultOwner.compare_exchange_strong(expected, tid)) {
        gFault.signalNumber = signalNumber;
        gFault.code = info->si_code;
        gFault.address = reinterpret_cast<std::uint64_t>(info->si_addr);
        gFault.threadId = tid;
        gFault.context = static_cast<const ucontext_t*>(context);
        gFaultReady.store(1, std::memory_order_release);
        WakeAll(&gFaultReady);
    }
    // Parked until the report ends the process (a second fault, here or in
    // another thread, waits the same way and gets no report of its own).
    if (expected != tid) WaitWhile(&gFaultDone, 0, kReportBoundMs);
    RestoreAndRaiseAgain(signalNumber, info);
    errno = savedErrno;
}

void* ServerMain(void*) {
    sigset_t all;
    sigfillset(&all);
    for (int s : kFaultSignals) sigdelset(&all, s);
    sigdelset(&all, PauseSignal());  // a report from another thread samples it too
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    EnsureAltSignalStack();
    pthread_setname_np(pthread_self(), "Crash Server");
    gServerTid.store(CurrentThreadId(), std::memory_order_release);
    WaitWhile(&gFaultReady, 0, -1);
    FaultHandler handler = gHandler.load(std::memory_order_acquire);
    if (handler) handler(&gFault);
    gFaultDone.store(1, std::memory_order_release);
    WakeAll(&gFaultDone);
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
    for (int waited = 0; gServerTid.load(std::memory_order_acquire) == 0; ++waited) {
        if (waited > 10000) return false;
        SleepMs(1);
    }
    return true;
}

// --- pauses -----------------------------------------------------------------

struct PauseSlot {
    std::atomic<int> tid;
    std::atomic<int> state;  // 0 free, 1 asked, 2 stopped
    std::uint64_t ip, sp, fp;
};
PauseSlot gSlots[kMaxPaused];
std::atomic<int> gHold{0};  // 1 while threads must stay paused
std::atomic<int> gPauseDepth{0};
std::atomic<int> gPauser{0};  // the thread that paused them
pthread_once_t gPauseOnce = PTHREAD_ONCE_INIT;

void OnPauseSignal(int, siginfo_t*, void* context) {
    int savedErrno = errno;
    int tid = CurrentThreadId();
    for (PauseSlot& slot : gSlots) {
        if (slot.tid.load(std::memory_order_acquire) != tid || slot.state.load() != 1) continue;
        const mcontext_t& m = static_cast<const ucontext_t*>(context)->uc_mcontext;
        slot.ip = static_cast<std::uint64_t>(m.gregs[REG_RIP]);
        slot.sp = static_cast<std::uint64_t>(m.gregs[REG_RSP]);
        slot.fp = static_cast<std::uint64_t>(m.gregs[REG_RBP]);
        slot.state.store(2, std::memory_order_release);
        WaitWhile(&gHold, 1, -1);
        break;
    }
    errno = savedErrno;
}

void InstallPauseSignal() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnPauseSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(PauseSignal(), &action, nullptr);
}

PauseSlot* FindSlot(int tid) {
    for (PauseSlot& slot : gSlots)
        if (slot.tid.load(std::memory_order_acquire) == tid) return &slot;
    return nullptr;
}

bool AskToPause(int tid) {
    for (PauseSlot& slot : gSlots) {
        int free = 0;
        if (!slot.tid.compare_exchange_strong(free, tid)) continue;
        slot.state.store(1, std::memory_order_release);
        if (syscall(SYS_tgkill, static_cast<int>(getpid()), tid, PauseSignal()) == 0) return true;
        slot.state.store(0);
        slot.tid.store(0, std::memory_order_release);
        return false;
    }
    return false;
}

// One pauser at a time; the same thread may nest.
bool TakePauser(int self) {
    for (long waited = 0;; ++waited) {
        int expected = 0;
        if (gPauser.compare_exchange_strong(expected, self) || expected == self) return true;
        if (waited >= kPauseBoundMs) return false;
        SleepMs(1);
    }
}

// --- alternate stacks -------------------------------------------------------

struct AltStack {
    void* base = nullptr;
    std::size_t size = 0;
    ~AltStack() {
        if (!base) return;
        stack_t off;
        std::memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, size);
    }
};
thread_local AltStack tAltStack;

}  // namespace

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool EnsureAltSignalStack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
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
    tAltStack.base = base;
    tAltStack.size = size;
    return true;
}

bool InstallFaultHandler(FaultHandler handler) {
    pthread_mutex_lock(&gInstallLock);
    bool ok = true;
    if (!FaultHandlerInstalled()) {
        pthread_once(&gPauseOnce, &InstallPauseSignal);
        ok = StartServer();
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = &OnFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, PauseSignal());
        int set = 0;
        while (ok && set < kFaultSignalCount) {
            if (sigaction(kFaultSignals[set], &action, &gPrevious[set]) != 0) ok = false;
            else ++set;
        }
        if (!ok)
            while (set-- > 0) sigaction(kFaultSignals[set], &gPrevious[set], nullptr);
    }
    if (ok) {
        gHandler.store(handler, std::memory_order_release);
        EnsureAltSignalStack();
    }
    pthread_mutex_unlock(&gInstallLock);
    return ok;
}

bool FaultHandlerInstalled() { return gHandler.load(std::memory_order_acquire) != nullptr; }

int FaultServerThreadId() { return gServerTid.load(std::memory_order_acquire); }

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
            if (*c == '\0' && id > 0 && count < room) ids[count++] = id;
        }
    }
    close(fd);
    return count;
}

int PauseThreads(const int* ids, int count) {
    pthread_once(&gPauseOnce, &InstallPauseSignal);
    int self = CurrentThreadId();
    if (!TakePauser(self)) return 0;
    gHold.store(1, std::memory_order_release);
    gPauseDepth.fetch_add(1);
    int parked = gFaultOwner.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (ids[i] != self && ids[i] != parked && !FindSlot(ids[i])) AskToPause(ids[i]);
    int stopped = 0;
    for (long waited = 0;; ++waited) {
        int asked = 0;
        stopped = 0;
        for (PauseSlot& slot : gSlots) {
            int state = slot.state.load(std::memory_order_acquire);
            asked += state == 1;
            stopped += state == 2;
        }
        if (asked == 0 || waited >= kPauseBoundMs) break;
        SleepMs(1);
    }
    return stopped;
}

void ResumeThreads() {
    if (gPauser.load() != CurrentThreadId() || gPauseDepth.load() == 0) return;
    if (gPauseDepth.fetch_sub(1) != 1) return;
    for (PauseSlot& slot : gSlots) {
        slot.state.store(0);
        slot.tid.store(0, std::memory_order_release);
    }
    gHold.store(0, std::memory_order_release);
    WakeAll(&gHold);
    gPauser.store(0, std::memory_order_release);
}

bool GetThreadRegisters(int threadId, ThreadRegisters* registers) {
    if (threadId != 0 && threadId == gFaultOwner.load(std::memory_order_acquire) && gFault.context) {
        const mcontext_t& m = gFault.context->uc_mcontext;
        registers->ip = static_cast<std::uint64_t>(m.gregs[REG_RIP]);
        registers->sp = static_cast<std::uint64_t>(m.gregs[REG_RSP]);
        registers->fp = static_cast<std::uint64_t>(m.gregs[REG_RBP]);
        registers->context = gFault.context;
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
