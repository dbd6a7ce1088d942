// The user's desktop and documents folders: $XDG_<NAME>_DIR, else the entry
// in user-dirs.dirs of the configuration folder, else ~/<fallback>.
#pragma once

#include <string>

namespace Tarnwell {
namespace Platform {

// `name` is "DESKTOP" or "DOCUMENTS"; false without a home folder.
bool FindUserDirectory(const char* name, const char* fallback, std::string& path);

}  // namespace Platform
}  // namespace Tarnwell
