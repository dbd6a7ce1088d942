// The exception log: a register dump of a processor exception, appended to
// "Exceptions.log" through log channel 5.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Debug {

struct CpuRegisters;

enum ExceptionKind : int {
    kExceptionNone = 0,
    kExceptionUnknown = 1,
    kExceptionIllegalInstruction = 2,
    kExceptionAccessViolation = 3,
    kExceptionDivideByZero = 4,
    kExceptionFloatingPoint = 5,
    kExceptionBreak = 6
};

// The kind's text ("memory access violation", ...); kinds are 0 to 6.
const char* ExceptionKindText(ExceptionKind kind);

}  // namespace Debug

namespace Log {
// The ten integer registers of the record are printed.
void LogException(Debug::ExceptionKind kind, std::uint32_t nativeCode, std::uint64_t address,
                  const Debug::CpuRegisters* registers);
}  // namespace Log
}  // namespace Tarnwell
