/*
 * Reports file errors without repairing them. Each handler passes its own name and the stream
 * record to Disabled, which adds one entry to the error list and returns false, so the error's
 * other arguments go unused.
 */
#include <cstdio>

#include "Source/Packages/Kivra/IO/IOHandler.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/Error/ErrorList.h"

namespace Tarnwell::Kivra {
namespace {

constexpr int32_t kHandlingDisabled = 104;
constexpr int32_t kCategoryArchive = 4;

}  // namespace

bool KvrErrorHandler::Disabled(const char* operation, const StreamRecord* file) {
    // A null record or a record without a name is reported with empty quotes.
    const char* name = file && file->name ? file->name : "";
    char text[1100];
    // The text is cut at 1099 characters plus the terminator, so a very long file name loses its
    // end instead of overrunning the buffer.
    std::snprintf(text, sizeof text, "'%s' error handler disabled for '%s'.", operation, name);
    ErrorList::Add(kHandlingDisabled, text, kCategoryArchive);
    return false;
}

bool KvrErrorHandler::HandleInitSectorTableError(StreamRecord* file, void*, int64_t, uint32_t) {
    return Disabled("HandleInitSectorTableError", file);
}

bool KvrErrorHandler::HandleReadChecksumError(StreamRecord* file) { return Disabled("HandleReadChecksumError", file); }

bool KvrErrorHandler::HandleReadKVRFileError(StreamRecord* file, void*, int64_t, uint32_t) {
    return Disabled("HandleReadKVRFileError", file);
}

bool KvrErrorHandler::HandleWriteFileError(StreamRecord* file, const void*, int64_t) {
    return Disabled("HandleWriteFileError", file);
}

bool KvrErrorHandler::HandleMD5BlockError(StreamRecord* file, uint8_t*, uint64_t, uint32_t, uint32_t, uint32_t,
                                          uint8_t*) {
    return Disabled("HandleMD5BlockError", file);
}

bool KvrErrorHandler::HandleNonStreamableFileError(StreamRecord* file, void*, int64_t, uint32_t) {
    return Disabled("HandleNonStreamableFileError", file);
}

}  // namespace Tarnwell::Kivra
