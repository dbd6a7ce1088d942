// The installer patch table: files that are not installed as the source
// archive stores them but rebuilt from a patch, keyed by the MD5 of the
// stored file. Patch archives carry its lines in "installerpatch.lst".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

using Digest = std::array<std::uint8_t, 16>;

struct InstallerPatchEntry {
    Digest key{};
    Digest baseDigest{};  // all zero: the file itself is the base
    std::string baseName;
    Digest patchDigest{};
    std::string patchName;

    bool PatchesItself() const { return baseDigest == Digest{}; }
};

class InstallerPatchTable {
public:
    // A later line with the same key replaces the earlier one.
    void Insert(const InstallerPatchEntry& entry) { m_entries[entry.key] = entry; }
    const InstallerPatchEntry* Find(const Digest& key) const;
    std::size_t Size() const { return m_entries.size(); }
    // Adds the lines of one list's text.
    InstallerStatus AddLines(const char* data, int size);

private:
    std::map<Digest, InstallerPatchEntry> m_entries;  // std::array compares byte by byte, unsigned
};

// Reads "installerpatch.lst" of the archive into the table; the table is
// unchanged when the archive has none.
InstallerStatus ReadInstallerPatchList(InstallerPatchTable& table, HKArchive archive);

// A digest field: at most one character is 16 zero bytes; otherwise two hex
// digits a byte, high first, any other character counting as 0, missing
// digits of a short field as 0.
Digest ParsePatchDigest(const std::string& field);

}  // namespace Installer
}  // namespace Agent
