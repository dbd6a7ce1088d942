// Register dumps of processor exceptions, appended to "Exceptions.log".
#include "Tarnwell/Sys/Debug/ExceptionLog.h"

#include "Tarnwell/Sys/Debug/Backtrace.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Tarnwell {
namespace Debug {

const char* ExceptionKindText(ExceptionKind kind) {
    static const char* const kTexts[] = {
        "no exception",   "unknown exception",        "illegal instruction", "memory access violation",
        "divide by zero", "floating-point exception", "interrupt/break"};
    int index = static_cast<int>(kind);
    return index >= 0 && index <= 6 ? kTexts[index] : kTexts[1];
}

}  // namespace Debug

namespace Log {

// Registers are printed at their full width: at least eight digits, more
// where the processor's registers are wider than 32 bits.
void LogException(Debug::ExceptionKind kind, std::uint32_t nativeCode, std::uint64_t address,
                  const Debug::CpuRegisters* registers) {
    Debug::CpuRegisters none = {};
    const Debug::CpuRegisters& r = registers ? *registers : none;
    auto v = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    Printf(kExceptionChannel, "Exceptions.log",
           "\n\tTarnwell Core Exception: %s\n\tNative Exception Code: 0x%x\n"
           "\tException Address: 0x%08llx\n\tEAX    = 0x%08llx\n\tEBX    = 0x%08llx\n"
           "\tECX    = 0x%08llx\n\tEDX    = 0x%08llx\n\tEDI    = 0x%08llx\n"
           "\tESI    = 0x%08llx\n\tESP    = 0x%08llx\n\tEBP    = 0x%08llx\n"
           "\tEIP    = 0x%08llx\n\tEFLAGS = 0x%08llx\n\t",
           Debug::ExceptionKindText(kind), nativeCode, v(address), v(r.eax), v(r.ebx), v(r.ecx), v(r.edx), v(r.edi),
           v(r.esi), v(r.esp), v(r.ebp), v(r.eip), v(r.eflags));
}

}  // namespace Log
}  // namespace Tarnwell
