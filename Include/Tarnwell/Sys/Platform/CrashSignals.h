// Processor faults and thread pauses, in place of task exception ports and
// thread suspension. A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) is taken on
// the faulting thread's alternate signal stack, which parks the thread and
// hands the fault to one server thread; the server runs the fault handler
// while the faulting thread waits. Other threads are paused by a real-time
// signal whose handler records their registers and waits until resumed.
#pragma once

#include <cstdint>

#include <signal.h>
#include <ucontext.h>

namespace Tarnwell {
namespace Platform {

struct FaultInfo {
    int signalNumber;
    int code;                   // si_code
    std::uint64_t address;      // si_addr
    int threadId;               // the faulting thread
    const ucontext_t* context;  // the faulting thread's; valid while it is parked
};
using FaultHandler = void (*)(const FaultInfo* fault);

// Starts the server thread and sets SA_SIGINFO|SA_ONSTACK actions for the
// four fault signals; installing again only replaces the handler. False when
// nothing could be installed. When the handler returns, the faulting thread
// puts the previous action back and faults again.
bool InstallFaultHandler(FaultHandler handler);
bool FaultHandlerInstalled();

// Gives the calling thread an alternate signal stack unless it has one, so a
// fault from a stack overflow can still be handled. Freed at thread exit.
bool EnsureAltSignalStack();

int CurrentThreadId();
// The process's threads in /proc order; answers the number stored.
int ListThreads(int* ids, int room);

// Pauses the listed threads (never the caller, nor a thread parked in a
// fault) and waits up to a second for each to stop. Pauses nest: threads stay
// paused until as many ResumeThreads as PauseThreads calls.
int PauseThreads(const int* ids, int count);
void ResumeThreads();

struct ThreadRegisters {
    std::uint64_t ip, sp, fp;
    const ucontext_t* context;  // null for a paused thread
};
// The registers of a paused thread or of the thread parked in a fault.
bool GetThreadRegisters(int threadId, ThreadRegisters* registers);

}  // namespace Platform
}  // namespace Tarnwell
