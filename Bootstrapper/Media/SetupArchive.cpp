/*
 * Opens an archive, copies the text of one entry out of it and closes it again, so each read needs
 * its own Open.
 */
#include "Bootstrapper/Media/SetupArchive.h"

#include <cstring>

#include "Bootstrapper/Core/Errors.h"

namespace Bootstrapper {

bool SetupArchive::Open(const char* path) {
    HKArchive opened = 0;
    if (!path || !KFileOpenArchive(path, 0, 0, &opened) || !opened) throw OpenFileException();
    m_archive = opened;
    return true;
}

bool SetupArchive::ReadText(const char* name, std::string& out) {
    void* bytes = nullptr;
    uint32_t size = 0;
    const bool loaded = KFileLoadFile(m_archive, name, &bytes, &size, 1, 0);
    if (loaded) {
        const char* text = static_cast<const char*>(bytes);
        // The scan is bounded by size, so an entry without a zero byte is appended whole instead
        // of being read past its end.
        out.append(text, strnlen(text, size));
        (void)KFileUnloadFile(bytes);  // only frees memory
    }
    Close();
    return loaded;
}

bool SetupArchive::Close() {
    const bool closed = KFileCloseArchive(m_archive);
    m_archive = 0;
    return closed;
}

}  // namespace Bootstrapper
