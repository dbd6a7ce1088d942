// How the archive library reports a failure: the calling thread's last
// error and a record (category 4) on the thread's error list whose text is
// "<function> - <error name>[ - <archive or file name>]".
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/Archive/KFile.h"

namespace System_Kivra {

constexpr int32_t kArchiveErrorCategory = 4;

// Sets the last error and adds the record.
void ReportError(const char* function, uint32_t code, const char* name = nullptr);
// Adds a record with a text of the caller's own, leaving the last error.
void ReportText(uint32_t code, const char* text);

}  // namespace System_Kivra
