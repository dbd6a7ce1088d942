/*
 * Collects writes in one window of pending bytes and hands them to the file together. Write,
 * Settle and Sound take the mutex; WritePending and WriteOut expect it held and must not lock it
 * again, as std::mutex is not recursive. A failed deferred write is returned by the call that
 * triggered it and also kept in m_failed.
 */
#include "Source/Packages/Kivra/IO/WriteBehind.h"

#include <cstring>

namespace System_Kivra {

namespace File = Tarnwell::File;

// Writes straight to the file; the write that brings the bytes not yet
// started to kStartEvery starts them all.
bool WriteBehind::WriteOut(File::FileHandle file, const void* bytes, int64_t position, uint32_t count) {
    // With full 32 KiB windows the 64th write reaches 2 MiB and carries the start flag; the count
    // then returns to 0.
    const bool start = m_unstarted + count >= kStartEvery;
    uint32_t done = count;
    const bool ok =
        File::WriteFileAt(file, bytes, position, &done, start ? File::kWriteStartWriteBack : 0) && done == count;
    if (ok) m_unstarted = start ? 0 : m_unstarted + count;
    return ok;
}

bool WriteBehind::WritePending(File::FileHandle file) {
    if (m_length == 0) return true;
    const bool ok = WriteOut(file, m_bytes.data(), m_start, m_length);
    // Emptied even after a failure, so the same bytes are not tried again.
    m_length = 0;
    if (!ok) m_failed = true;
    return ok;
}

bool WriteBehind::Write(File::FileHandle file, const void* buffer, int64_t position, uint32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pending bytes go first, or older ones could later overwrite this write.
    if (count >= kWindow) return WritePending(file) && WriteOut(file, buffer, position, count);
    const bool inside = m_length > 0 && position >= m_start && position <= m_start + int64_t(m_length) &&
                        position + int64_t(count) <= m_start + int64_t(kWindow);
    if (!inside) {
        if (!WritePending(file)) return false;
        m_start = position;
    }
    if (m_bytes.empty()) m_bytes.resize(kWindow);
    const uint32_t at = uint32_t(position - m_start);
    std::memcpy(m_bytes.data() + at, buffer, count);
    // Rewriting 100 bytes at the front of 500 pending ones must leave the length at 500.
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
