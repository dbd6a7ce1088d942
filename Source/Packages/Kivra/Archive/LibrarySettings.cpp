/*
 * Reads the environment on the first call and keeps the record in a function-local static, so
 * later changes to the variables go unseen.
 */
#include "Source/Packages/Kivra/Archive/LibrarySettings.h"

#include <cstdlib>

namespace System_Kivra {

namespace {

// An unset variable and an empty one both give an empty string.
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

const LibrarySettings& GetLibrarySettings() {
    static const LibrarySettings settings = [] {
        LibrarySettings read;
        read.archiveKeyFile = Setting("TARNWELL_ARCHIVE_KEY_FILE");
        return read;
    }();
    return settings;
}

}  // namespace System_Kivra
