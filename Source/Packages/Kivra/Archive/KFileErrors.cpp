// The archive library's last error (one cell per thread) and the names its
// texts give the codes.
#include "Source/Packages/Kivra/Archive/KFileReport.h"

#include <cstdio>

#include "Tarnwell/Sys/Error/ErrorList.h"

namespace {

// Starts at 0, KFILE_ERROR_NONE, in each thread. Nothing here resets it on success, so it means
// something only after a call that failed.
thread_local uint32_t t_lastError = 0;

struct CodeName {
    uint32_t code;
    const char* name;
};

// KFILE_ERROR_NONE and KFILE_ERROR_HTTP have no entry and so get the fallback name. The last three
// texts are not the enumerators' names: 2201 gives "Out of Archive Handles".
constexpr CodeName kNames[] = {
    {KFILE_ERROR_FILE_NOT_FOUND, "KFILE_ERROR_FILE_NOT_FOUND"},
    {KFILE_ERROR_INVALID_HANDLE, "KFILE_ERROR_INVALID_HANDLE"},
    {KFILE_ERROR_END_OF_FILE, "KFILE_ERROR_END_OF_FILE"},
    {KFILE_ERROR_INVALID_PARAMETER, "KFILE_ERROR_INVALID_PARAMETER"},
    {KFILE_ERROR_FILE_IO_ERROR, "KFILE_ERROR_FILE_IO_ERROR"},
    {KFILE_ERROR_NOT_ARCHIVE, "KFILE_ERROR_NOT_ARCHIVE"},
    {KFILE_ERROR_INVALID_PARAMETERS, "KFILE_ERROR_INVALID_PARAMETERS"},
    {KFILE_ERROR_BAD_PATHNAME, "KFILE_ERROR_BAD_PATHNAME"},
    {KFILE_ERROR_FILE_INVALID, "KFILE_ERROR_FILE_INVALID"},
    {KFILE_ERROR_NOT_AUTHENTICATED, "KFILE_ERROR_NOT_AUTHENTICATED"},
    {KFILE_ERROR_CANNOT_CREATE_COPY_FILE, "KFILE_ERROR_CANNOT_CREATE_COPY_FILE"},
    {KFILE_ERROR_COPY_READ_FAILED, "KFILE_ERROR_COPY_READ_FAILED"},
    {KFILE_ERROR_COPY_WRITE_FAILED, "KFILE_ERROR_COPY_WRITE_FAILED"},
    {KFILE_ERROR_COPY_CLOSE_FAILED, "KFILE_ERROR_COPY_CLOSE_FAILED"},
    {KFILE_ERROR_OPEN_FAILED, "Open Failed"},
    {KFILE_ERROR_INIT_TABLE, "INIT TABLE ERROR"},
    {KFILE_ERROR_OUT_OF_HANDLES, "Out of Archive Handles"},
};

}  // namespace

// Never returns null, so the result can go straight into a %s. The strings are literals and need
// no freeing.
const char* KFileErrorName(uint32_t code) {
    for (const CodeName& n : kNames)
        if (n.code == code) return n.name;
    return "KFILE_ERROR_UNKNOWN";
}

uint32_t KFileGetLastError() { return t_lastError; }

// Hands the code back so that a caller can set and return it in one expression.
uint32_t KFileSetLastError(uint32_t code) {
    t_lastError = code;
    return code;
}

namespace System_Kivra {

// An empty name counts as none. For example, code 161 from KFileSetBasePath gives
// "KFileSetBasePath - KFILE_ERROR_BAD_PATHNAME". snprintf cuts a longer text to 1399 characters
// and a terminator, so a very long path loses its end but cannot overrun the buffer.
void ReportError(const char* function, uint32_t code, const char* name) {
    KFileSetLastError(code);
    char text[1400];
    if (name && *name) std::snprintf(text, sizeof text, "%s - %s - %s", function, KFileErrorName(code), name);
    else std::snprintf(text, sizeof text, "%s - %s", function, KFileErrorName(code));
    Tarnwell::ErrorList::Add(int32_t(code), text, kArchiveErrorCategory);
}

void ReportText(uint32_t code, const char* text) {
    Tarnwell::ErrorList::Add(int32_t(code), text, kArchiveErrorCategory);
}

}  // namespace System_Kivra
