// A zip archive being written: deflated entries at the default level, stamped
// with the current local time.
#pragma once

#include <cstddef>
#include <vector>

namespace FaultReporter {

class CZipWriter {
public:
    CZipWriter() = default;
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;
    ~CZipWriter() { Close(); }

    // Closes any open archive, then creates one (replacing a file).
    bool Open(const char* path);
    bool IsOpen() const { return m_zip != nullptr; }
    // The file read in 1 MiB pieces.
    bool AddFile(const char* partName, const char* path);
    bool AddFile(const char* partName, const void* bytes, std::size_t length);
    bool Close();

private:
    bool Begin(const char* partName, bool large);

    void* m_zip = nullptr;
    std::vector<char> m_buffer;
};

}  // namespace FaultReporter
