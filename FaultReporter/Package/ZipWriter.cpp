/*
 * Writes a zip archive through minizip, one entry at a time. Open must succeed first; each AddFile
 * then begins an entry, feeds it in pieces and closes it, and Close finishes the archive. The
 * minizip handle is the shared state, and null means that no archive is open.
 */
#include "FaultReporter/Package/ZipWriter.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace FaultReporter {
namespace {

// Also the largest piece given to minizip in one call, whose length parameter is only an unsigned
// int.
constexpr std::size_t kReadPiece = 1 << 20;

}  // namespace

bool CZipWriter::Open(const char* path) {
    Close();
    unlink(path);  // a file of the name is replaced, never written through a link
    m_zip = zipOpen64(path, APPEND_STATUS_CREATE);
    return m_zip != nullptr;
}

bool CZipWriter::Begin(const char* partName, bool large) {
    if (!m_zip) return false;
    zip_fileinfo info;
    // A zero dosDate makes minizip take the time from tmz_date.
    std::memset(&info, 0, sizeof info);
    std::time_t now = std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    info.tmz_date.tm_sec = static_cast<unsigned>(t.tm_sec);
    info.tmz_date.tm_min = static_cast<unsigned>(t.tm_min);
    info.tmz_date.tm_hour = static_cast<unsigned>(t.tm_hour);
    info.tmz_date.tm_mday = static_cast<unsigned>(t.tm_mday);
    info.tmz_date.tm_mon = static_cast<unsigned>(t.tm_mon);
    info.tmz_date.tm_year = static_cast<unsigned>(t.tm_year + 1900);
    return zipOpenNewFileInZip64(m_zip, partName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_DEFAULT_COMPRESSION, large ? 1 : 0) == ZIP_OK;
}

bool CZipWriter::AddFile(const char* partName, const char* path) {
    if (!m_zip) return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (m_buffer.empty()) m_buffer.resize(kReadPiece);
    struct stat st;
    // The size comes from the open descriptor, so it belongs to the very file that is read. From
    // 0xFFFFFFFF bytes on the entry needs zip64, which must be chosen before any data is written.
    bool ok = fstat(fd, &st) == 0 && Begin(partName, st.st_size >= 0xFFFFFFFFLL);
    while (ok) {
        ssize_t n = read(fd, m_buffer.data(), m_buffer.size());
        if (n == 0) break;
        ok = n > 0 && zipWriteInFileInZip(m_zip, m_buffer.data(), static_cast<unsigned>(n)) == ZIP_OK;
    }
    close(fd);
    if (zipCloseFileInZip(m_zip) != ZIP_OK) ok = false;
    return ok;
}

// 2.5 MiB go out as pieces of 1, 1 and 0.5 MiB; a length of 0 makes an empty entry.
bool CZipWriter::AddFile(const char* partName, const void* bytes, std::size_t length) {
    if (!Begin(partName, length >= 0xFFFFFFFFULL)) return false;
    const char* p = static_cast<const char*>(bytes);
    bool ok = true;
    while (ok && length) {
        unsigned piece = static_cast<unsigned>(length < kReadPiece ? length : kReadPiece);
        ok = zipWriteInFileInZip(m_zip, p, piece) == ZIP_OK;
        p += piece;
        length -= piece;
    }
    if (zipCloseFileInZip(m_zip) != ZIP_OK) ok = false;
    return ok;
}

// The handle is dropped even when zipClose fails, so a second call does nothing and answers true.
// The destructor ignores the result; a caller who needs it must call this first.
bool CZipWriter::Close() {
    if (!m_zip) return true;
    bool ok = zipClose(m_zip, nullptr) == ZIP_OK;
    m_zip = nullptr;
    return ok;
}

}  // namespace FaultReporter
