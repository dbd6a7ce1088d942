// The preferences folder and access checks.
#pragma once

#include <cstdint>
#include <string>

namespace Shared {

enum AccessFlags : uint32_t {
    kAccessRead = 1,
    kAccessWrite = 2,
    kAccessExecute = 4,
};

// The preferences folder, made when missing; empty when unknown.
std::string GetPreferencesFolder();

// Whether this process may read, write or execute the path. A path that is
// not writable still passes when a folder can be made beside it.
bool CheckAccess(const char* path, uint32_t flags);
bool IsRunningAsRoot();

}  // namespace Shared
