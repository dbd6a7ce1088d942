/*
 * Sets the thread's file error together with the system error behind it, and separately turns
 * printf-style arguments into error records, so a fully reported failure takes both calls.
 */
#include "Source/System/File/FileErrors.h"

#include <cstdarg>
#include <cstdio>

#include "Tarnwell/Sys/Error/ErrorList.h"

namespace Tarnwell {
namespace File {
namespace Detail {

void SetErrorKeepErrno(std::int32_t code, int systemError) {
    SetLastError(code);
    SetSystemError(systemError);
}

void Record(std::int32_t code, int origin, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ErrorList::Add(code, text, origin);
}

}  // namespace Detail
}  // namespace File
}  // namespace Tarnwell
