// The reporter's preferences (the last reporter name, the per-user UUID) and
// the UUID text of reports.
#pragma once

#include <cstddef>

namespace FaultReporter {

// False when not stored. Otherwise needs the UTF-8 size plus one: copies into
// buffer when *length is at least that (true), else writes the size into
// *length (false). A non-zero number makes the key "name/number".
bool RegistryRetrieveString(const char* name, char* buffer, std::size_t* length, unsigned number);
bool RegistryStoreString(const char* name, const char* text, unsigned number);

// 36 upper-case hexadecimal characters in the 8-4-4-4-12 grouping; nothing is
// written when size is 36 or less.
void GenerateUUIDString(char* buffer, std::size_t size);

}  // namespace FaultReporter
