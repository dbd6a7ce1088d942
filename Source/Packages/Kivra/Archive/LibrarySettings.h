// The archive library's settings from the environment, in one record. The
// library sits below every program's own settings record, so it reads these
// itself, each once, when first asked.
#pragma once

#include <string>

namespace System_Kivra {

struct LibrarySettings {
    // TARNWELL_ARCHIVE_KEY_FILE: a file whose modulus replaces the
    // compiled-in archive key; empty for the compiled-in one.
    std::string archiveKeyFile;
};

const LibrarySettings& GetLibrarySettings();

}  // namespace System_Kivra
