/*
 * Puts back an archive's header and tables from its side file after a change that was cut short.
 * RestoreFromWriteCacheBackup finds the side file, ReadBackup loads and checks it, and Apply
 * writes it into the archive unless a valid header is still there. The side file is deleted only
 * after Apply has returned, so a crash during the restore leaves it for the next attempt.
 */
#include "Source/Packages/Kivra/Write/WriteCacheBackup.h"

#include <cstring>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrHeader.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace System_Kivra {
namespace {

namespace File = Tarnwell::File;

constexpr File::Mode kReadOnly = File::kModeRead | File::kModeShareRead | File::kModeMustExist;
constexpr File::Mode kReadWrite = File::kModeRead | File::kModeWrite | File::kModeShareRead | File::kModeMustExist;
// Sizes from here up are refused, so the casts to uint32_t in ReadBackup lose nothing.
constexpr uint64_t kMaxBackup = 0xFFFFFFFFull;

// The suffix goes behind the full name: "a.kvr" gives "a.kvr.writeCacheBackup".
std::string BackupPath(const char* archivePath) { return std::string(archivePath) + ".writeCacheBackup"; }

class OpenFile {
public:
    // A file that did not open leaves get() null, which every user checks.
    OpenFile(const char* path, File::Mode mode) { (void)File::OpenFile(path, mode, &m_handle); }
    // What is written through it is flushed and checked before it goes.
    ~OpenFile() {
        if (m_handle) File::CloseUnwritten(m_handle);
    }
    File::FileHandle get() const { return m_handle; }
    // Returns -1 for a file that is not open, which callers reject together with sizes that are
    // too small.
    int64_t Size() const {
        const File::FileInfo* info = m_handle ? File::GetFileInfo(m_handle) : nullptr;
        return info ? int64_t(info->size) : -1;
    }

private:
    File::FileHandle m_handle = nullptr;
};

// The whole backup when its size and digest check.
bool ReadBackup(const std::string& path, WriteCacheBackupHead* head, std::vector<uint8_t>* bytes) {
    OpenFile f(path.c_str(), kReadOnly);
    const int64_t size = f.Size();
    if (size < int64_t(WriteCacheBackupHead::kSize) || uint64_t(size) >= kMaxBackup) return false;
    bytes->resize(size_t(size));
    if (!File::ReadFileAt(f.get(), bytes->data(), 0, uint32_t(size))) return false;
    if (!WriteCacheBackupHead::Read(bytes->data(), bytes->size(), head) || head->FileSize() != uint64_t(size))
        return false;
    uint8_t digest[16];
    // The last 16 bytes are the digest of what comes before them: in a file of 1000 bytes, 0 to
    // 983 are hashed and compared with 984 to 999.
    Tarnwell::MD5::Compute(bytes->data(), uint32_t(size - 16), digest);
    return std::memcmp(digest, bytes->data() + size - 16, 16) == 0;
}

// A position at or past the end of the file counts as no valid header, so an archive cut off there
// can still be restored.
bool HoldsValidHeader(OpenFile& archive, uint64_t position) {
    const int64_t size = archive.Size();
    if (size < 0 || position >= uint64_t(size)) return false;
    uint8_t bytes[kHeaderSizeV3] = {};
    // Asks for no more than the file still has, so a short rest is parsed as it is instead of
    // failing the read.
    uint32_t count = uint32_t(std::min<uint64_t>(sizeof bytes, uint64_t(size) - position));
    if (!File::ReadFileAt(archive.get(), bytes, int64_t(position), &count)) return false;
    KvrHeader h;
    return ReadHeader(bytes, count, true, &h) == HeaderResult::kOk &&
           ValidateHeaderLayout(h, uint64_t(size) - position);
}

bool Apply(const char* archivePath, const WriteCacheBackupHead& head, const std::vector<uint8_t>& bytes) {
    OpenFile archive(archivePath, kReadWrite);
    if (!archive.get() || HoldsValidHeader(archive, head.headerPos)) return false;
    // The header bytes follow the backup's head, and the table bytes follow the header.
    const uint8_t* header = bytes.data() + WriteCacheBackupHead::kSize;
    const uint8_t* tables = header + head.headerSize;
    // The tables go first, so a stop in between does not leave a header pointing at tables not yet
    // restored. The file is then cut at the end of the tables: a position of 5000 and a length of
    // 800 give 5800.
    return File::WriteFileAt(archive.get(), tables, int64_t(head.tablePos), head.tableLength) &&
           File::WriteFileAt(archive.get(), header, int64_t(head.headerPos), head.headerSize) &&
           File::SetFileSize(archive.get(), int64_t(head.tablePos + head.tableLength)) && File::Flush(archive.get());
}

}  // namespace

bool RestoreFromWriteCacheBackup(const char* archivePath) {
    if (!archivePath) return false;
    const std::string backup = BackupPath(archivePath);
    if (File::GetPathType(backup.c_str()) != File::kPathFile) return false;
    WriteCacheBackupHead head;
    std::vector<uint8_t> bytes;
    // Apply relies on the sizes in head, so it runs only after ReadBackup has accepted them.
    const bool restored = ReadBackup(backup, &head, &bytes) && Apply(archivePath, head, bytes);
    // A backup left behind is applied again on the next open, which is harmless.
    (void)File::DeleteFile(backup.c_str());
    return restored;
}

void DeleteWriteCacheBackup(const char* archivePath) {
    if (!archivePath) return;
    const std::string backup = BackupPath(archivePath);
    // A backup left behind is applied again on the next open, which is harmless.
    if (File::GetPathType(backup.c_str()) == File::kPathFile) (void)File::DeleteFile(backup.c_str());
}

}  // namespace System_Kivra
