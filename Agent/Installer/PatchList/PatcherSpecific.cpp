/*
 * Supplies the default answers a patch run gives to the installer's product questions, plus
 * helpers shared by the list readers and file-list writers. Several overrides return a constant or
 * pass straight on to a section writer, leaving a game's patcher to replace what differs. The
 * helpers intern archive names, match locales and datasets, and overwrite single files inside an
 * archive with zeros. Of these, only InternName works on the object's state, a fixed pool of
 * characters; the static ones depend on their arguments alone.
 */
#include "Agent/Installer/PatchList/PatcherSpecific.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kWipeStep = 32768;
constexpr std::size_t kLauncherValueLimit = 255;
constexpr const char* kInstallPathPrefix = "$(InstallPath)\\";

// Writes zeros in steps of at most 32768 bytes: a size of 70000 takes two full steps and one of
// 4464. A size of zero or less writes nothing and succeeds. After a failed write, the earlier
// steps stay overwritten.
bool WipeRange(Tarnwell::File::FileHandle file, std::uint64_t offset, std::int64_t size) {
    std::vector<char> zeros(kWipeStep, 0);
    for (std::int64_t done = 0; done < size;) {
        std::uint32_t step = static_cast<std::uint32_t>(std::min<std::int64_t>(kWipeStep, size - done));
        if (!Tarnwell::File::WriteFileAt(file, zeros.data(), static_cast<std::int64_t>(offset + done), step)) {
            return false;
        }
        done += step;
    }
    return true;
}

}  // namespace

// The pool gets its full size here and is not resized by InternName, so pointers into it stay
// valid as long as the object. The zero fill marks where the used part ends.
PatcherSpecific::PatcherSpecific() : m_namePool(kNamePoolSize, '\0') {}

PatcherSpecific::~PatcherSpecific() = default;

bool PatcherSpecific::IsDatasetSelected(const std::vector<std::string>&) { return false; }

std::string PatcherSpecific::GetUninstallFolder() { return uninstallFolder; }

int PatcherSpecific::QueryNumberA() { return 8; }

// Asks the streaming library rather than streamingDataPath, so a path alone does not make this
// true; Prepare must have initialised streaming.
bool PatcherSpecific::IsStreamingPatch() { return Tarnwell::Streaming::IsStreamingInitialized(); }

bool PatcherSpecific::SkipsSystemRequirements() { return true; }

bool PatcherSpecific::QueryFlagB() { return false; }

bool PatcherSpecific::UsesProductDefs() { return false; }

InstallerStatus PatcherSpecific::CheckProductCode(const std::string&, const std::string&) { return InstallerStatus(); }

InstallerStatus PatcherSpecific::WritePostPatchActions(LineWriter& writer, const PatchCommand& command) {
    return WritePostPatchActionsSection(writer, command);
}

bool PatcherSpecific::KeepsArchiveEntry(bool, const std::string&) { return true; }

InstallerStatus PatcherSpecific::WriteTempCleanup(LineWriter& writer, const std::string& folder, const LocaleList&) {
    return WriteTempCleanupSection(writer, folder);
}

InstallerStatus PatcherSpecific::SelectPatchLocales(LocaleList& locales, const std::string& installFolder,
                                                    const PatchMap& patches) {
    return SelectPatchLocalesFrom(*this, locales, installFolder, patches);
}

InstallerStatus PatcherSpecific::WriteFileListTail(LineWriter& writer, int& openArchives) {
    return WriteFileListTailSection(writer, openArchives);
}

void PatcherSpecific::ApplySubNameKey(const std::string&) {}

// Names lie end to end, each with its terminating zero: after "ab" at 0 the next starts at 3. An
// empty name marks the free space, so the walk ends there. A name already in the pool returns the
// same pointer again, and an empty name takes no space.
const char* PatcherSpecific::InternName(const std::string& name) {
    std::size_t at = 0;
    while (at < m_namePool.size() && m_namePool[at] != '\0') {
        const char* pooled = &m_namePool[at];
        if (name == pooled) return pooled;
        at += std::strlen(pooled) + 1;
    }
    // The last byte stays zero: the pool always ends with an empty name.
    if (at + 1 >= m_namePool.size()) return "";
    // Two bytes are held back, one for this name's terminator and one for the final zero. With
    // 8192 bytes and a start at 8000, at most 190 characters are copied, the terminator lands no
    // later than 8190, and byte 8191 stays zero.
    std::size_t room = m_namePool.size() - at - 2;
    std::size_t length = std::min(name.size(), room);
    std::memcpy(&m_namePool[at], name.data(), length);
    m_namePool[at + length] = '\0';
    return &m_namePool[at];
}

bool PatcherSpecific::IsLocaleListed(const std::string& code, const LocaleList& locales) {
    for (std::size_t i = 0; i < locales.size() && i < static_cast<std::size_t>(kMaxLocales); ++i) {
        // The first empty slot ends the list; locales after it are not looked at.
        if (locales[i].empty()) return false;
        if (std::strncmp(locales[i].c_str(), code.c_str(), 4) == 0) return true;
    }
    return false;
}

// An empty tag fits any key, "base" needs both characters zero, and "rpnt" needs only the second
// one set. Any other tag asks just whether the first is set, so the key {0, '1'} matches "rpnt"
// but not "enUS".
bool PatcherSpecific::MatchesDataset(const char key[2], const std::string& tag) {
    if (tag.empty()) return true;
    if (tag == "base") return key[0] == '\0' && key[1] == '\0';
    if (tag == "rpnt") return key[0] == '\0' && key[1] != '\0';
    return key[0] != '\0';
}

bool PatcherSpecific::HasNonHDEntryForLocale(const PatchMap& map, const std::string& tag) {
    for (const auto& item : map) {
        if (!item.second.isHDFile && std::strncmp(item.second.localeTag.c_str(), tag.c_str(), 4) == 0) return true;
    }
    return false;
}

// The archive library serves only to find where the file's stored bytes lie; they are then
// overwritten through plain file access. The archive's own tables are not edited.
bool PatcherSpecific::WipeArchiveFile(const std::string& archivePath, const std::string& fileName) {
    HKArchive archive = 0;
    if (!KFileOpenArchive(archivePath.c_str(), 0, 0, &archive)) return false;
    HKFile file = nullptr;
    if (!KFileOpenFileInArchive(archive, fileName.c_str(), 0, &file)) {
        KFileCloseUnchangedArchive(archive);
        return false;
    }
    // Position and size must be read while the handles are open. Both handles are closed before
    // the archive is reopened for writing.
    std::uint64_t offset = KFileGetFileOffset(file);
    std::int64_t stored = KFileGetCompressedSize(file);
    KFileCloseUnwritten(file);
    KFileCloseUnchangedArchive(archive);
    // Without a usable position or size, writing could hit the start of the archive, so the wipe
    // is refused.
    if (stored <= 0 || offset == 0) return false;
    Tarnwell::File::FileHandle disk = nullptr;
    if (!Tarnwell::File::OpenFile(
            archivePath.c_str(),
            Tarnwell::File::kModeRead | Tarnwell::File::kModeWrite | Tarnwell::File::kModeMustExist, &disk)) {
        return false;
    }
    bool written = WipeRange(disk, offset, stored);
    // The close stands first in the condition so that it also runs after a failed write; a failed
    // close makes the wipe fail too.
    written = Tarnwell::File::CloseFile(disk) && written;
    return written;
}

bool PatcherSpecific::WipeFontFiles(const std::string& archivePath) {
    for (const char* font :
         {"Fonts\\FZBWJW.TTF", "Fonts\\FZJZJW.TTF", "Fonts\\FZLBJW.TTF", "Fonts\\FZXHJW.TTF", "Fonts\\FZXHLJW.ttf"}) {
        // The first failure ends the run, including a font the archive does not hold; fonts before
        // it stay wiped.
        if (!WipeArchiveFile(archivePath, font)) return false;
    }
    return true;
}

// Takes the first word of the argument, or the text between quotes, up to 255 characters, and
// strips the install path prefix: "$(InstallPath)\Game.exe" in quotes, followed by options, gives
// Game.exe. A null argument gives an empty path, and the status returned is OK in every case.
InstallerStatus PatcherSpecific::ParseLauncherArgument(const char* argument, std::string& path) {
    std::string value;
    const char* p = argument ? argument : "";
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"' && value.size() < kLauncherValueLimit) value += *p++;
    } else {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // can hold for non-ASCII text.
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)) && value.size() < kLauncherValueLimit) {
            value += *p++;
        }
    }
    std::size_t prefix = std::strlen(kInstallPathPrefix);
    path = value.compare(0, prefix, kInstallPathPrefix) == 0 ? value.substr(prefix) : value;
    return InstallerStatus();
}

bool PatcherSpecific::IsLeftoverTempName(const std::string& path) {
    std::string extension = PatchKeyExtension(path);
    std::size_t element = path.find_last_of("/\\");
    std::string name = element == std::string::npos ? path : path.substr(element + 1);
    // The dot must be in the last path element, so a file without an extension inside a folder
    // named "old.Trash" does not count as a leftover.
    if (name.find('.') == std::string::npos) return false;
    return strcasecmp(extension.c_str(), "Temporary") == 0 || strcasecmp(extension.c_str(), "Trash") == 0;
}

}  // namespace Installer
}  // namespace Agent
