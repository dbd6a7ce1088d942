// How the file layer reports a failure: the thread's file error, the system
// error kept beside it, and an error record with a formatted text.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace File {
namespace Detail {

constexpr int kOriginPosix = 1;
constexpr int kOriginLockFile = 2;

void SetErrorKeepErrno(std::int32_t code, int systemError);
// Adds an error record (text formatted into 1024 bytes) with the code.
void Record(std::int32_t code, int origin, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace Detail
}  // namespace File
}  // namespace Tarnwell
