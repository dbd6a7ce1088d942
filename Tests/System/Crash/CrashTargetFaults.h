/*
 * Declares functions that fault on purpose, and a null pointer to fault through.
 */
#pragma once

namespace CrashTarget {
extern int* volatile gNowhere;
void CrashByNullPointer(int* where);
int CrashByDivision(int dividend);
void CrashByIllegalInstruction();
int CrashByStackOverflow(int depth);
}  // namespace CrashTarget
