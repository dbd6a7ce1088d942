#include "Source/Packages/Kivra/IO/WriteBehind.h"

#include <cstring>

namespace System_Kivra {

namespace File = Tarnwell::File;

namespace {

// A gathered run of this size is an archive being filled front to back: its
// pages go to the device while the next files arrive, so the flush that
// ends the archive does not wait for all of them.
uint32_t FlagsFor(uint32_t count) { return count >= WriteBehind::kWindow / 2 ? File::kWriteStartWriteBack : 0; }

}  // namespace

bool WriteBehind::WritePending(File::FileHandle file) {
    if (m_length == 0) return true;
    uint32_t done = m_length;
    const bool ok = File::WriteFileAt(file, m_bytes.data(), m_start, &done, FlagsFor(m_length)) && done == m_length;
    m_length = 0;
    if (!ok) m_failed = true;
    return ok;
}

bool WriteBehind::Write(File::FileHandle file, const void* buffer, int64_t position, uint32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (count >= kWindow) {
        if (!WritePending(file)) return false;
        uint32_t done = count;
        return File::WriteFileAt(file, buffer, position, &done, FlagsFor(count)) && done == count;
    }
    const bool inside = m_length > 0 && position >= m_start && position <= m_start + int64_t(m_length) &&
                        position + int64_t(count) <= m_start + int64_t(kWindow);
    if (!inside) {
        if (!WritePending(file)) return false;
        m_start = position;
    }
    if (m_bytes.empty()) m_bytes.resize(kWindow);
    const uint32_t at = uint32_t(position - m_start);
    std::memcpy(m_bytes.data() + at, buffer, count);
    if (at + count > m_length) m_length = at + count;
    return true;
}

bool WriteBehind::Settle(File::FileHandle file, int64_t position, uint32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool overlaps = position < m_start + int64_t(m_length) && position + int64_t(count) > m_start;
    if (count > 0 && !overlaps) return true;
    return WritePending(file);
}

bool WriteBehind::Sound() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_failed;
}

}  // namespace System_Kivra
