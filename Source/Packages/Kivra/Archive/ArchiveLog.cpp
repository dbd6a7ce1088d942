/*
 * Passes printf-style arguments on as a va_list, which va_end closes only after VPrintf has used
 * it.
 */
#include "Source/Packages/Kivra/Archive/ArchiveLog.h"

#include <cstdarg>

#include "Tarnwell/Sys/Log/Log.h"

namespace System_Kivra {

void LogArchiveProblem(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Tarnwell::Log::VPrintf(0, "Logs/archive.log", format, args);
    va_end(args);
}

}  // namespace System_Kivra
