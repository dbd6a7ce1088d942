// The records a patch run builds from the lists inside its patch archives:
// the patch map (ordered by extension, then by the whole key, both ignoring
// case; equal keys keep the order they were added in), the HD-file map, the
// name sets, the reuse and migration records, the run's locale list and
// the archive rules of a product.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

// The text after the last "." of the last path element; "" when none.
std::string PatchKeyExtension(const std::string& key);

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct PatchKeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct PatchEntry {
    std::string source;  // inside the patch archive, slash form
    // The installed archive the inventory found the old file in (pooled), or null.
    const char* sourceData = nullptr;
    std::string localeTag;  // four characters
    std::string subfolder;  // the tag's folder and a backslash, or ""
    std::string listedTarget;
    std::string extra;
    std::string target;
    bool isCopyOrMarker = false;
    bool isCopy = false;
    bool isDeleteMarker = false;
    bool isRevert = false;
    bool isHDFile = false;
    bool noBackup = false;
    bool isUninstallerFile = false;
    bool isRunOnce = false;
    bool foundAsTarget = false;
    std::uint32_t sourceSize = 0;
    HKArchive archive = 0;
};

using PatchMap = std::multimap<std::string, PatchEntry, PatchKeyLess>;

struct HDFileEntry {
    bool handled = false;
    std::string localeTag;
    int number = 0;
};

using HDFileMap = std::multimap<std::string, HDFileEntry, NoCaseLess>;
using NoCaseNameSet = std::set<std::string, NoCaseLess>;

struct ReuseEntry {
    std::string archivePath;
    std::string localeTag;
};

struct MigrationEntry {
    std::string target;  // slash form
    std::string localeTag;
    std::int64_t size = 0;
    bool kvrCopy = false;
    int minimumExpansionLevel = 0;
};

// Up to 40 four-letter tags; the list ends at its first empty entry.
constexpr int kMaxLocales = 40;
using LocaleList = std::vector<std::string>;

// One installed archive a product's inventory may open for a locale.
struct ArchiveRule {
    std::string namePattern;
    bool required = false;
    int lowestLayout = 0;
    int highestLayout = 0;
    char datasetFirst = 0;
    bool fixFonts = false;
    char datasetSecond = 0;
};

// An open patch archive and the name prefix it was opened with as a view.
struct PatchArchive {
    HKArchive handle = 0;
    std::string viewPrefix;
};

// The form a list path is checked in: slash form, "." and empty elements
// dropped. False, and nothing to use, when the path is absolute, rooted
// (a leading separator or a drive letter), holds a ".." element or names
// nothing below the folder: list paths name files inside the install
// folder only.
bool NormaliseListPath(const std::string& path, std::string& normalised);

}  // namespace Installer
}  // namespace Agent
