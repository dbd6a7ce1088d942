// The upload of a file as the one part of a multipart form.
#pragma once

#include <cstdint>
#include <string>

namespace FaultReporter {

// The form's boundary for a time in seconds since 2001-01-01 00:00:00 UTC.
std::string MultipartBoundary(std::uint64_t secondsSince2001);
// True only when the service answered with a 2xx status.
bool HttpPostFile(const char* path, const char* url);

}  // namespace FaultReporter
