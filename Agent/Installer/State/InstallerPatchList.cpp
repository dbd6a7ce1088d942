/*
 * Turns an archive's patch list into table entries that can be looked up by digest.
 * ReadInstallerPatchList loads the whole text into memory, AddLines splits each line at semicolons
 * into five fields, and ParsePatchDigest converts the three digest fields before the entry is
 * inserted.
 */
#include "Agent/Installer/State/InstallerPatchList.h"

#include <vector>

#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {

namespace {

constexpr const char* kListName = "installerpatch.lst";

std::uint8_t HexValue(char c) {
    if (c >= '0' && c <= '9') return std::uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return std::uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return std::uint8_t(c - 'A' + 10);
    return 0;
}

}  // namespace

Digest ParsePatchDigest(const std::string& field) {
    Digest digest{};
    if (field.size() <= 1) return digest;
    // Even positions fill the high half of a byte and odd ones the low half: "a3" gives 10 << 4 =
    // 160, then 160 | 3 = 163. Characters after the 32nd are ignored.
    for (std::size_t i = 0; i < digest.size() * 2 && i < field.size(); ++i) {
        const std::uint8_t v = HexValue(field[i]);
        digest[i / 2] = std::uint8_t(digest[i / 2] | (i % 2 == 0 ? v << 4 : v));
    }
    return digest;
}

// The pointer leads into the map and stays valid while other keys are added; a later line with the
// same key overwrites the entry it points to.
const InstallerPatchEntry* InstallerPatchTable::Find(const Digest& key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}

InstallerStatus InstallerPatchTable::AddLines(const char* data, int size) {
    LineReader reader;
    InstallerStatus status = reader.Open(data, size);
    if (!status.IsOk()) return status;
    while (!reader.AtEnd()) {
        const std::string line = reader.ReadLine();
        // A line of fewer than two characters, such as a blank one, makes no entry.
        if (line.size() < 2) continue;
        InstallerPatchEntry entry;
        entry.key = ParsePatchDigest(InstallerGetField(line.c_str(), ';', 0));
        entry.baseDigest = ParsePatchDigest(InstallerGetField(line.c_str(), ';', 1));
        entry.baseName = InstallerGetField(line.c_str(), ';', 2);
        entry.patchDigest = ParsePatchDigest(InstallerGetField(line.c_str(), ';', 3));
        entry.patchName = InstallerGetField(line.c_str(), ';', 4);
        Insert(entry);
    }
    return status;
}

InstallerStatus ReadInstallerPatchList(InstallerPatchTable& table, HKArchive archive) {
    std::string bytes;
    InstallerStatus status = ReadArchiveFile(kListName, archive, bytes);
    if (!status.IsOk()) return status;
    // AddLines takes the size as an int, so a larger text must be refused before the cast below
    // narrows it.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("The patch list %s is too large. {ContactTechSupport} (ReadInstallerPatchList)",
                                     kListName),
            kDetailRead);
    }
    status.Fold(table.AddLines(bytes.data(), static_cast<int>(bytes.size())));
    return status;
}

}  // namespace Installer
}  // namespace Agent
