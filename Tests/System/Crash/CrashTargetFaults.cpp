// The faults of the crash test program. Built without the sanitizer checks
// for null stores and division by zero, so that the processor faults and the
// crash handler, not the sanitizer, sees them.
#include "CrashTargetFaults.h"

namespace CrashTarget {

int* volatile gNowhere = nullptr;
volatile int gZero = 0;

__attribute__((noinline)) void CrashByNullPointer(int* where) { *where = 42; }

__attribute__((noinline)) int CrashByDivision(int dividend) { return dividend / gZero; }

__attribute__((noinline)) void CrashByIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) int CrashByStackOverflow(int depth) {
    volatile char room[512];
    room[0] = static_cast<char>(depth);
    return gZero == 0 ? CrashByStackOverflow(depth + 1) + room[0] : 0;
}

}  // namespace CrashTarget
