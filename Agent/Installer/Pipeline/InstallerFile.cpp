/*
 * Wraps one archive-library file handle together with its path and a 64-bit position that lives
 * here and is passed to each read and write. Open, OpenForWriting and Create refuse an object that
 * is already open, get a handle in their own way, then hand it to Opened, which sets the shared
 * state. Read and Overwrite move the position only on success, and Close puts the object back to
 * empty so that it can be opened again. Failures come back as an InstallerStatus carrying a
 * localized message.
 */
#include "Agent/Installer/Pipeline/InstallerFile.h"

#include "Agent/Installer/Script/InstallerStrings.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {
constexpr std::uint32_t kOpenFlagsFirst = 13;
constexpr std::uint32_t kOpenFlagsSecond = 9;
// A file read whole is refused past this size: installer files are small.
constexpr std::int64_t kMaxWholeFile = 64 * 1024 * 1024;
}  // namespace

// Closes a file that is still open, but drops the status; a caller that needs to know about a
// failed close must call Close itself.
InstallerFile::~InstallerFile() {
    Close();
}

InstallerStatus InstallerFile::Open(const char* path) {
    // Converted before the open check because the "already opened" message names the new path as
    // well as the current one.
    std::string slashed = InstallerToSlashes(path);
    if (IsOpen()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{File%sAlreadyOpenedAs%s} {ContactTechSupport} (InstallerFile::Open)", slashed.c_str(), path_.c_str()));
    }
    // A local handle keeps the members untouched until an open succeeds, so a failed call leaves
    // the object closed and reusable.
    HKFile h = nullptr;
    // The second flag set is tried only when the first fails; the error is returned when both do.
    if (!KFileOpenFileInArchive(0, slashed.c_str(), kOpenFlagsFirst, &h) &&
        !KFileOpenFileInArchive(0, slashed.c_str(), kOpenFlagsSecond, &h)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (InstallerFile::Open)", slashed.c_str()),
            kDetailOpen);
    }
    return Opened(h, slashed);
}

InstallerStatus InstallerFile::Opened(HKFile handle, const std::string& path) {
    handle_ = handle;
    path_ = path;
    position_ = 0;
    return InstallerStatus();
}

// The position starts at 0, so the first Overwrite replaces the file's leading bytes; call
// MoveToEnd first to append.
InstallerStatus InstallerFile::OpenForWriting(const char* path) {
    std::string slashed = InstallerToSlashes(path);
    if (IsOpen()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{File%sAlreadyOpenedAs%s} {ContactTechSupport} (InstallerFile::Open)", slashed.c_str(), path_.c_str()));
    }
    HKFile h = nullptr;
    // The writable mode would create a missing file; this opens existing ones only.
    if (!Tarnwell::File::IsRegularFile(slashed.c_str()) ||
        !System_Kivra::Stream::OpenArchiveFile(slashed.c_str(), System_Kivra::Stream::kOptionArchiveWritable, nullptr,
                                               &h)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (InstallerFile::Open)", slashed.c_str()),
            kDetailOpen);
    }
    return Opened(h, slashed);
}

InstallerStatus InstallerFile::Create(const char* path) {
    std::string slashed = InstallerToSlashes(path);
    if (IsOpen()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{File%sAlreadyOpenedAs%s} {ContactTechSupport} (InstallerFile::Create)", slashed.c_str(), path_.c_str()));
    }
    HKFile h = nullptr;
    if (!System_Kivra::Stream::OpenDisk(slashed.c_str(), System_Kivra::Stream::kOptionWritable, &h)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntCreateFile%s} {ContactTechSupport} (InstallerFile::Create)",
                                     slashed.c_str()),
            kDetailOpen);
    }
    return Opened(h, slashed);
}

InstallerStatus InstallerFile::Overwrite(std::uint32_t count, const void* bytes) {
    if (!IsOpen()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntOpenFile} {ContactTechSupport} (InstallerFile::Overwrite)"), kDetailOpen);
    }
    // An empty write succeeds before `bytes` is looked at, so null is fine with a count of 0, but
    // the file must still be open.
    if (count == 0) return InstallerStatus();
    if (!System_Kivra::Stream::WriteAt(handle_, bytes, position_, count)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (InstallerFile::Overwrite)", path_.c_str()),
            kDetailWrite);
    }
    position_ += count;
    return InstallerStatus();
}

// All or nothing: if 100 bytes are asked for and 60 arrive, the result is an error and the
// position stays put, though the buffer may already have been written to.
InstallerStatus InstallerFile::Read(std::uint32_t count, void* bytes) {
    std::uint32_t got = 0;
    if (!IsOpen() || !System_Kivra::Stream::ReadAt(handle_, bytes, position_, count, &got) || got != count) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{ErrorReading%s} {ContactTechSupport} (InstallerFile::Read)", path_.c_str()),
            kDetailOpen);
    }
    position_ += count;
    return InstallerStatus();
}

// On failure `size` is left negative, so check the status before using it as a length.
InstallerStatus InstallerFile::GetFileSize(std::int64_t& size) {
    size = IsOpen() ? KFileGetFileSize(handle_) : -1;
    if (size < 0) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{Error%dGettingSizeOf%s} {ContactTechSupport} (InstallerFile::GetFileSize)", 0, path_.c_str()),
            kDetailOpen);
    }
    return InstallerStatus();
}

// Reports nothing: when the file is closed or its size can't be had, the position stays as it was.
void InstallerFile::MoveToEnd() {
    std::int64_t size = IsOpen() ? KFileGetFileSize(handle_) : -1;
    if (size >= 0) position_ = size;
}

InstallerStatus InstallerFile::Close() {
    if (!IsOpen()) return InstallerStatus();
    InstallerStatus result;
    // The message is built here, while path_ still holds the name; the clearing below would empty
    // it.
    if (!KFileCloseFile(handle_)) {
        result = InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dClosing%s} {ContactTechSupport} (InstallerFile::Close)",
                                     static_cast<int>(KFileGetLastError()), path_.c_str()),
            kDetailOpen);
    }
    // Cleared even when the close failed, so the destructor doesn't close the same handle a second
    // time.
    handle_ = nullptr;
    path_.clear();
    position_ = 0;
    return result;
}

InstallerStatus ReadInstallerFile(const char* path, std::string& bytes) {
    bytes.clear();
    InstallerFile file;
    InstallerStatus result = file.Open(path);
    std::int64_t size = 0;
    if (result.IsOk()) result.Fold(file.GetFileSize(size));
    // Must come before the narrowing cast below: 67108864 bytes still pass and fit 32 bits, while
    // 67108865 are refused before any memory is taken.
    if (result.IsOk() && size > kMaxWholeFile) {
        result.Fold(InstallerStatus::Error(
            InstallerFormatLocalized("{File%sIsTooLarge} (ReadInstallerFile)", file.Path().c_str()), kDetailOpen));
    }
    if (result.IsOk()) {
        bytes.resize(static_cast<std::size_t>(size));
        // An empty file is a success with an empty buffer, and no read is issued for it.
        if (size > 0) result.Fold(file.Read(static_cast<std::uint32_t>(size), &bytes[0]));
    }
    if (!result.IsOk()) bytes.clear();
    return result;
}

}  // namespace Installer
}  // namespace Agent
