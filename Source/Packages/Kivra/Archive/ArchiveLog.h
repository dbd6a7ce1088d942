// The archive library's own messages (damaged tables, failed write-backs):
// one line each into "Logs/archive.log" of the core log layer's channel 0.
#pragma once

namespace System_Kivra {

void LogArchiveProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace System_Kivra
