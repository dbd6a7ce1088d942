// Thread backtraces and the signal hook: diagnostic entry points beside the
// crash report. The hook routes the fault signals of the process to one
// callback (the arguments of Log::LogException) and records the faulting
// instruction for later backtraces; the backtraces give return addresses of
// one thread or the text of every thread with symbol names.
#pragma once

#include <cstddef>
#include <cstdint>

#include <signal.h>

#include "Tarnwell/Sys/Debug/CrashDump.h"
#include "Tarnwell/Sys/Debug/ExceptionLog.h"
#include "Tarnwell/Sys/String/CoreString.h"

namespace Tarnwell {
namespace Debug {

// The register record of a signal, built on the handler's stack from the
// machine context and valid only during the callback. The integer registers
// carry the whole 64-bit registers (EAX holds rax, EIP holds rip, ...).
struct CpuRegisters {
    void* context;
    std::uint64_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip, eflags;
    std::uint32_t fpuControl;
    std::uint32_t fpuStatus;
    std::uint32_t fpuTag;
    std::uint64_t fpuIp;
    std::uint32_t fpuCs;
    std::uint64_t fpuDp;
    std::uint32_t fpuDs;
    std::uint8_t fpuRegisters[80];
    std::uint32_t mxcsr;
    std::uint8_t xmm[128];
};

using SignalCallback = void (*)(ExceptionKind kind, std::uint32_t nativeCode, std::uint64_t address,
                                const CpuRegisters* registers);

// Installs the hook with that callback (the first installed stays), or
// removes it with null. After the callback of a fault signal the action in
// force before the hook is put back and the signal raised again.
void InstallSignalHandler(SignalCallback callback);
void OnSignal(int signalNumber, siginfo_t* information, void* context);
ExceptionKind SignalKind(int signalNumber);
std::uint64_t SetFaultAddress(std::uint64_t address);

// A frame of a backtrace.
struct BacktraceFrame {
    std::uint64_t pc;
    std::uint64_t framePointer;
    std::uint32_t flags;
};
constexpr std::uint32_t kFrameNotValid = 1;
constexpr std::uint32_t kFramePcNotValid = 2;
constexpr std::uint32_t kFrameSignalHandler = 4;

constexpr std::uint32_t kBacktraceAllThreads = 1;  // GetThreadsBacktraceText
constexpr std::uint32_t kBacktracePlainWalk = 2;   // calling thread only, no fault address
constexpr std::uint32_t kBacktraceMaxFrames = 256;

// Up to count return addresses of a thread (0 = the calling thread), stored
// innermost first; count is set to the number stored.
void GetThreadBacktrace(std::uint32_t flags, std::uint64_t* addresses, std::uint32_t* count, std::uint32_t thread,
                        std::uint32_t leaveOut);
void GetBacktrace(std::uint32_t flags, std::uint64_t* addresses, std::uint32_t* count, std::uint32_t leaveOut);
// The frame count that GetThreadBacktrace gathers for a wanted count.
std::uint32_t BacktraceFramesWanted(std::uint32_t count);
// The clean-up steps of GetThreadBacktrace on gathered frames: trailing
// frames not valid dropped (the first stays), the fault address put in.
std::uint32_t TrimBacktraceFrames(BacktraceFrame* frames, std::uint32_t count, std::uint32_t flags);

// A new text of the memory layer (String::Duplicate), freed by the caller.
char* GetThreadsBacktraceText(std::uint32_t flags, std::uint32_t limit, std::uint32_t leaveOut);
// The text of one thread: a header line, one line per address, "\n\n\n".
String::CoreString FormatThreadBacktrace(const std::uint64_t* addresses, std::uint32_t count, int number,
                                         const char* label);

// The plain frame-pointer walk of the calling thread; answers 0.
int WalkFramePointers(BacktraceFrame* frames, std::uint32_t room, std::uint32_t* count);

// Frame record with symbol information; the texts are the caller's buffers.
struct SymbolFrame {
    StackFrame frame;
    char* firstText;
    char* symbolName;
    std::uint32_t symbolNameSize;
    std::uint32_t offset;
    char* sourceFile;
    std::uint32_t sourceFileSize;
    std::uint32_t line;
};
constexpr std::uint32_t kStackNoSymbols = 1;

std::uint32_t GetStackAddresses(std::uint32_t* threadId, std::uint64_t* addresses, std::uint32_t room,
                                const RegisterSnapshot* snapshot, std::uint32_t leaveOut);
std::uint32_t GetStackWithSymbols(std::uint32_t* threadId, SymbolFrame* frames, std::uint32_t room,
                                  const RegisterSnapshot* snapshot, std::uint32_t leaveOut, std::uint32_t flags);
std::uint32_t GetStackWithSymbols(SymbolFrame* frames, std::uint32_t room, const RegisterSnapshot* snapshot,
                                  std::uint32_t leaveOut, std::uint32_t flags);

}  // namespace Debug

namespace File {
// True when the name holds one of * / : > < | ? "; false for null.
bool HasForbiddenNameCharacter(const char* name);
}  // namespace File
}  // namespace Tarnwell
