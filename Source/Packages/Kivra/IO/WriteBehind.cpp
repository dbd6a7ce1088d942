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
    if (length_ == 0) return true;
    uint32_t done = length_;
    const bool ok = File::WriteFileAt(file, bytes_.data(), start_, &done, FlagsFor(length_)) && done == length_;
    length_ = 0;
    if (!ok) failed_ = true;
    return ok;
}

bool WriteBehind::Write(File::FileHandle file, const void* buffer, int64_t position, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count >= kWindow) {
        if (!WritePending(file)) return false;
        uint32_t done = count;
        return File::WriteFileAt(file, buffer, position, &done, FlagsFor(count)) && done == count;
    }
    const bool inside = length_ > 0 && position >= start_ && position <= start_ + int64_t(length_) &&
                        position + int64_t(count) <= start_ + int64_t(kWindow);
    if (!inside) {
        if (!WritePending(file)) return false;
        start_ = position;
    }
    if (bytes_.empty()) bytes_.resize(kWindow);
    const uint32_t at = uint32_t(position - start_);
    std::memcpy(bytes_.data() + at, buffer, count);
    if (at + count > length_) length_ = at + count;
    return true;
}

bool WriteBehind::Settle(File::FileHandle file, int64_t position, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool overlaps = position < start_ + int64_t(length_) && position + int64_t(count) > start_;
    if (count > 0 && !overlaps) return true;
    return WritePending(file);
}

bool WriteBehind::Sound() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
}

}  // namespace System_Kivra
