/*
 * Reads component records from the source that a path and kind name. ReadComponents sends each
 * kind to its reader; the reader fetches the text from a bundle, archive, executable section or
 * offset file and hands it to ParseComponentXml with the path to put in the records.
 * ReadBundleGameRecord stands apart: it makes its record from the bundle's Info.plist version,
 * without component XML. The readers add to the list and do not empty it, so
 * ComponentLocator::Locate clears it first.
 */
#include "Shared/Shared/Version/ComponentSources.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Shared/Shared/Version/BundleVersion.h"
#include "Shared/Shared/Version/ComponentLocator.h"
#include "Shared/Shared/Version/ComponentXml.h"
#include "Shared/Shared/Version/ExecutableFile.h"
#include "Shared/Shared/Version/MachOSection.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/File/File.h"

namespace Version {

namespace {

constexpr const char* kComponentFileName = "TarnwellComponent.xml";
constexpr std::uint64_t kFileSizeLimit = 0x100000000ull;
// Component text behind an offset word is a few hundred bytes.
constexpr std::uint32_t kOffsetTextLimit = 1 << 20;

// The whole file through the core library; false when it is not a
// non-empty regular file below 4 GiB or cannot be read whole.
bool ReadWholeFile(const std::string& path, std::string* content) {
    namespace File = Tarnwell::File;
    File::FileInfo info;
    // ReadFileAt is given a 32-bit count, so the size must stay below 0x100000000; the largest
    // that passes is 0xFFFFFFFF.
    if (!File::GetFileInfo(path.c_str(), &info) || info.type != File::kPathFile || info.size >= kFileSizeLimit ||
        info.size == 0)
        return false;
    // Read access is all a version look-up needs; an installation that is
    // not writable by this user still has a version.
    File::FileHandle handle = nullptr;
    if (!File::OpenFile(path.c_str(), File::kModeRead | File::kModeShareRead | File::kModeMustExist, &handle))
        return false;
    content->resize(static_cast<size_t>(info.size));
    // The result is kept, not returned at once, so that the handle is closed after a failed read
    // too.
    const bool read = File::ReadFileAt(handle, &(*content)[0], 0, static_cast<std::uint32_t>(info.size));
    File::CloseUnwritten(handle);
    return read;
}

}  // namespace

bool ReadComponents(const std::string& path, int kind, ComponentRecordList& records) {
    switch (kind) {
        case kSourceBundleFile:
        case kSourceSupportBundle: return ReadBundleComponentFile(path, records);
        case kSourceArchiveFile: return ReadArchiveComponentFile(path, records);
        case kSourceExecutable: return ReadExecutableComponentSection(path, records);
        case kSourceOffsetFile: return ReadOffsetComponentFile(path, records);
        default: records.Clear(); return false;
    }
}

bool ReadBundleComponentFile(const std::string& bundlePath, ComponentRecordList& records) {
    const std::string file = JoinComponentPath(
        JoinComponentPath(JoinComponentPath(bundlePath, "Contents"), "Resources"), kComponentFileName);
    std::string content;
    // The records carry the bundle's path, not that of the component file inside it.
    return ReadWholeFile(file, &content) && ParseComponentXml(records, bundlePath, content);
}

bool ReadExecutableComponentSection(const std::string& path, ComponentRecordList& records) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return false;
    std::string text;
    const bool found = ReadMachOSection(text, file, "__TEXT", "TARNWELLCOMPONENT");
    std::fclose(file);
    return found && ParseComponentXml(records, path, text);
}

bool ReadBundleGameRecord(const std::string& bundlePath, ComponentRecordList& records) {
    Quad version;
    if (ReadBundleInfoVersion(bundlePath.c_str(), version)) {
        const ProductCode program(version.Part(0) != 0 ? "RoE" : "RoET");
        records.PushBack(ComponentRecord(program, ProductCode("Game"), bundlePath, std::to_string(version.Part(3))));
    }
    return !records.Empty();
}

bool ReadOffsetComponentFile(const std::string& path, ComponentRecordList& records) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return false;
    std::uint32_t offset = 0;
    const std::int64_t size = FileByteCount(file);
    std::string text;
    // An offset under 4 would point into the offset word itself. The range check must come before
    // the subtraction below, which is unsigned and would wrap for an offset past the end.
    bool read =
        ReadFileBytesAt(file, 0, &offset, sizeof offset) && offset >= sizeof offset && RangeInFile(offset, 0, size);
    if (read) {
        const std::uint64_t available = static_cast<std::uint64_t>(size) - offset;
        // At most 1 MiB is read; a 100-byte file with offset 16 gives 84 bytes.
        text.resize(available < kOffsetTextLimit ? available : kOffsetTextLimit);
        read = ReadFileBytesAt(file, offset, &text[0], text.size());
        text.resize(strnlen(text.data(), text.size()));
    }
    std::fclose(file);
    return read && !text.empty() && ParseComponentXml(records, path, text);
}

bool ReadArchiveComponentFile(const std::string& path, ComponentRecordList& records) {
    // "data.arc#sub" splits into archive "data.arc" and folder "sub"; without a '#', find gives
    // npos and substr takes the whole path as the archive.
    const size_t hash = path.find('#');
    const std::string archivePath = path.substr(0, hash);
    const std::string folder = hash == std::string::npos ? std::string() : path.substr(hash + 1);
    if (archivePath.empty()) return false;
    const std::string name = folder.empty() ? kComponentFileName : JoinComponentPath(folder, kComponentFileName);
    HKArchive archive = 0;
    if (!KFileOpenArchive(archivePath.c_str(), 0, 0, &archive)) return false;
    void* bytes = nullptr;
    std::uint32_t size = 0;
    std::string text;
    if (KFileLoadFile(archive, name.c_str(), &bytes, &size, 0, 0) && bytes) {
        text.assign(static_cast<const char*>(bytes), size);
        (void)KFileUnloadFile(bytes);  // only frees memory
    }
    KFileCloseUnchangedArchive(archive);
    // After a failed load the text is empty, and the parser's verdict on that is the result.
    return ParseComponentXml(records, path, text);
}

}  // namespace Version
