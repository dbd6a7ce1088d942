/*
 * Builds the ordered list of archives a patch run works on and opens them. Build picks one of two
 * sources, the product's data sets plus a walk of the data folder, or the streaming manifest's
 * records, and both end in Add, which resolves the path and tracks the highest priority seen. The
 * alternate views are then added, the list is sorted and the archives are opened, in that order,
 * because the views take their priorities from the order of adding and from that highest value.
 * AssignPieces needs the finished list, so it comes after Build.
 */
#include "Agent/Updates/Tasks/Patch/PatchArchiveSet.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <dirent.h>
#include <pcre2.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "Agent/Updates/PatchArchiveScanner.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

namespace {

// The copy buffer in Group has one byte more than this, for the terminating zero.
constexpr size_t kMaxGroup = 1023;
// Seven digits give at most 9999999, which fits an int, so the atoi in Match can not overflow.
constexpr size_t kMaxBuildDigits = 7;
// Two offsets belong to each captured range, so 40 make 20 pairs: the whole match and the groups 1
// to 19.
constexpr int kMatchOffsets = 40;
constexpr int32_t kFileIgnored = 0x10;
constexpr int32_t kFilePatchArchive = 0x4;
constexpr int32_t kFileLocale = 0x1;
constexpr int32_t kFilePlatform = 0x2;
constexpr uint32_t kFileSound = 0x80000000u;

bool EqualNoCase(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// A capture from a name names a file inside the data folder, never above it.
bool IsConfinedPart(const std::string& text) {
    // Both separators are tested because Resolve later turns backslashes into slashes, so "\x"
    // would count as "/x".
    if (text.empty() || text[0] == '/' || text[0] == '\\') return false;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find_first_of("/\\", start), text.size());
        // Only a whole part equal to ".." is refused: "a/../b" fails at its second part, while
        // "..a" or "a..b" passes.
        if (text.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Copies one named group out of a match. A group that is unknown, took no part, is empty or is
// longer than the limit sets ok to false; success leaves ok as it was, so one flag can gather the
// result of several calls.
std::string Group(pcre2_code* code, pcre2_match_data* match, const char* name, size_t limit, bool& ok) {
    PCRE2_UCHAR buffer[kMaxGroup + 1];
    PCRE2_SIZE length = sizeof buffer;
    if (pcre2_substring_copy_byname(match, reinterpret_cast<PCRE2_SPTR>(name), buffer, &length) != 0 || length == 0 ||
        length > limit) {
        ok = false;
        return std::string();
    }
    (void)code;
    return std::string(reinterpret_cast<char*>(buffer), length);
}

}  // namespace

// A pattern that does not compile leaves m_code null. Match then answers false for each name
// instead of failing loudly, and Compiled() tells the two cases apart.
ArchiveNameScanner::ArchiveNameScanner(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &error,
                           &offset, nullptr);
}

ArchiveNameScanner::~ArchiveNameScanner() {
    if (m_code) pcre2_code_free(static_cast<pcre2_code*>(m_code));
}

// The out parameters may already be changed when this returns false, so callers must not use them
// then.
bool ArchiveNameScanner::Match(const std::string& name, std::string& prefix, std::string& dataset, int& build) const {
    if (!m_code) return false;
    auto* code = static_cast<pcre2_code*>(m_code);
    pcre2_match_data* match = pcre2_match_data_create(kMatchOffsets / 2, nullptr);
    if (!match) return false;
    // Nothing anchors the pattern here, so it can match in the middle of a name unless it carries
    // its own anchors. A result of 0 means that the offsets were too few for the groups that took
    // part, and counts as no match.
    bool ok = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()), name.size(), 0, 0, match, nullptr) > 0;
    if (ok) {
        prefix = Group(code, match, "prefix", kMaxGroup, ok);
        dataset = Group(code, match, "dataset", kMaxGroup, ok);
        const std::string digits = Group(code, match, "build", kMaxBuildDigits, ok);
        build = std::atoi(digits.c_str());
    }
    pcre2_match_data_free(match);
    return ok;
}

// A name without a leading slash is taken from the data folder. The result has single forward
// slashes, the form that AssignPieces compares with the torrent's names.
std::string PatchArchiveSet::Resolve(const std::string& name) const {
    std::string path = name;
    if (path.empty() || path[0] != '/') path = m_product->GetDataDir() + "/" + path;
    std::replace(path.begin(), path.end(), '\\', '/');
    // The search starts again after each erased slash, so longer runs shrink too: "a///b" becomes
    // "a//b" and then "a/b".
    for (size_t at = path.find("//"); at != std::string::npos; at = path.find("//")) path.erase(at, 1);
    return path;
}

// The reference returned stays good while the vector grows, since the list holds references to
// separately allocated helpers. The install folder is handed over as the prefix to strip only for
// products with fullpathHash.
ArchiveHelper& PatchArchiveSet::Add(const std::string& name, int32_t priority, int32_t kind, bool cache,
                                    bool stripped) {
    const char* strip = stripped && m_product->fullpathHash ? m_product->installDir.c_str() : nullptr;
    m_archives.push_back(ArchiveHelperRef(new ArchiveHelper(Resolve(name), priority, kind, cache, strip)));
    m_highestBuild = std::max(m_highestBuild, priority);
    return *m_archives.back();
}

void PatchArchiveSet::AddMatched(const std::string& prefix, const std::string& dataset, int build) {
    // With product build 500 an archive of build 501 is left out; a product build of 0 or less
    // sets no upper limit.
    if (build > m_product->buildConfig.build && m_product->buildConfig.build > 0) return;
    if (!IsConfinedPart(prefix) || !IsConfinedPart(dataset)) return;
    // This happens before the data set is judged, so an archive of another locale also raises the
    // value from which AddAlternate counts.
    m_highestBuild = std::max(m_highestBuild, build);
    int32_t kind;
    std::string folder = dataset + "/";
    if (EqualNoCase(dataset, m_product->selectedLocale)) {
        kind = ArchiveHelper::kLocale;
    } else if (EqualNoCase(dataset, GetPlatformOS())) {
        kind = ArchiveHelper::kPlatform;
    } else if (EqualNoCase(dataset, "base")) {
        kind = ArchiveHelper::kBase;
        if (m_product->baseUpdateFilesDirGiven) folder = m_product->baseUpdateFilesDir;
    } else {
        return;
    }
    const std::string number = std::to_string(build);
    // The archive and its cache share priority and kind, so the sort in Build can put the cache
    // directly ahead. For prefix "update", data set "base", build 123 and no folder given by the
    // product, the names are "base/update-123.KVR" and "Cache/base/patch-base-123.KVR".
    Add(folder + prefix + "-" + number + ".KVR", build, kind, false, false);
    Add("Cache/" + folder + "patch-" + dataset + "-" + number + ".KVR", build, kind, true, false);
}

bool PatchArchiveSet::AddManifestRecord(const Tarnwell::Streaming::Manifests::FileInfoRecord& record) {
    if (record.flags & kFileIgnored) return true;
    if (record.flags & kFilePatchArchive) {
        std::string prefix, dataset;
        int build = 0;
        // A record flagged as a patch archive must match the pattern; returning false reports the
        // walk as failed, unlike the folder walk, which passes over names that do not match.
        if (!m_scanner || !m_scanner->Match(record.localPath, prefix, dataset, build)) return false;
        AddMatched(prefix, dataset, build);
        return true;
    }
    // The locale bit is tested first, so flags of 0x3 give a locale archive. These archives get
    // priority 0, below those of any positive build.
    const int32_t kind = (record.flags & kFileLocale)     ? ArchiveHelper::kLocale
                         : (record.flags & kFilePlatform) ? ArchiveHelper::kPlatform
                                                          : ArchiveHelper::kBase;
    Add(record.localPath, 0, kind, false, true);
    // The sound flag is the sign bit of a 32-bit value, hence the unsigned cast before the test.
    if ((static_cast<uint32_t>(record.flags) & kFileSound) && m_product->version.performOggToWav) {
        if (record.flags & kFileLocale)
            Add("Cache/" + m_product->selectedLocale + "/soundcache-" + m_product->selectedLocale + ".kvr", 0,
                ArchiveHelper::kLocale, true, false);
        else
            Add("Cache/soundcache-" + std::to_string(m_soundCacheCounter++) + ".kvr", 0, ArchiveHelper::kBase, true,
                false);
    }
    return true;
}

// Match sees the path relative to the data folder, such as "base/x.KVR", so the pattern can test
// folder names as well.
bool PatchArchiveSet::WalkDataFolder(const std::string& folder, const std::string& relative) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        // With lstat a symbolic link is neither a directory nor a regular file here, so links are
        // not followed and can not lead the walk in circles.
        if (::lstat(path.c_str(), &info) != 0) continue;
        const std::string inside = relative.empty() ? name : relative + "/" + name;
        if (S_ISDIR(info.st_mode)) {
            // The recursive call stands first so that it runs even after an earlier folder failed;
            // one unreadable folder makes the whole result false but does not cut the walk short.
            ok = WalkDataFolder(path, inside) && ok;
            continue;
        }
        std::string prefix, dataset;
        int build = 0;
        if (S_ISREG(info.st_mode) && m_scanner->Match(inside, prefix, dataset, build))
            AddMatched(prefix, dataset, build);
    }
    ::closedir(dir);
    return ok;
}

void PatchArchiveSet::AddAlternate() {
    const std::string& locale = m_product->selectedLocale;
    if (m_product->archiveOverrideSubpath.empty() || (!EqualNoCase(locale, "zhCN") && !EqualNoCase(locale, "enCN")))
        return;
    Add("alternate.KVR", m_highestBuild + 1, ArchiveHelper::kLocale, false, false).AddView("alternate");
    // Add has just raised m_highestBuild. From a highest build of 100 the alternate archive gets
    // 101, priority starts at 102, and the views get 103, 104 and so on in the order the archives
    // were added.
    int32_t priority = m_highestBuild + 1;
    for (ArchiveHelperRef& archive : m_archives)
        archive->SetAlternateView(m_product->archiveOverrideSubpath, ++priority);
}

// Runs from the lowest priority up, so the reference becomes the lowest archive with patch bits,
// or stays 0 if there is none. A cancelled run also returns 0, so the caller has to look at its
// own stop flag before using the archives.
int PatchArchiveSet::OpenAll(HKArchive& reference) {
    reference = 0;
    for (auto at = m_archives.rbegin(); at != m_archives.rend() && !m_cancel.load(); ++at) {
        if (!(*at)->Open()) return Code(AgentError::kArchiveUnreadable);
        if (!reference && KFileArchiveHasPatchBits((*at)->Handle())) reference = (*at)->Handle();
    }
    return 0;
}

int PatchArchiveSet::Build(Product* product, HKArchive& reference,
                           Tarnwell::Streaming::Manifests::ManifestSet* manifests) {
    if (!product) return Code(AgentError::kNoProduct);
    // A repeated call after success keeps the list and leaves the caller's reference untouched.
    if (m_built) return 0;
    m_product = product;
    m_scanner.reset(new ArchiveNameScanner(product->updateRegex));
    const std::vector<ArchiveEntry> sets = product->GetActiveDataSetPaths();
    if (sets.empty()) {
        auto walk = [](const Tarnwell::Streaming::Manifests::FileInfoRecord& record, void* self) {
            return static_cast<PatchArchiveSet*>(self)->AddManifestRecord(record);
        };
        if (manifests && !manifests->EnumerateFiles(walk, this)) return Code(AgentError::kDataWalkFailed);
    } else {
        for (const ArchiveEntry& set : sets) Add(set.name, set.priority, ArchiveHelper::kBase, set.cache, !set.cache);
        ++m_highestBuild;
        if (!WalkDataFolder(product->GetDataDir(), std::string())) return Code(AgentError::kDataWalkFailed);
    }
    AddAlternate();
    // Highest priority first, then the higher kind, then a cache ahead of the archive it belongs
    // to, so a rebuilt file is met before its patch chain. Full ties keep the order of adding.
    std::stable_sort(m_archives.begin(), m_archives.end(), [](const ArchiveHelperRef& a, const ArchiveHelperRef& b) {
        if (a->Priority() != b->Priority()) return a->Priority() > b->Priority();
        if (a->Kind() != b->Kind()) return a->Kind() > b->Kind();
        return a->IsCache() && !b->IsCache();
    });
    const int opened = OpenAll(reference);
    if (opened != 0) return opened;
    m_built = true;
    return 0;
}

void PatchArchiveSet::AssignPieces(const std::vector<TorrentFile>& files, int32_t pieceSize) {
    for (ArchiveHelperRef& archive : m_archives) {
        // Cache archives are filled on this machine and are not part of the torrent, so they get
        // no pieces.
        if (archive->IsCache()) continue;
        for (const TorrentFile& file : files) {
            if (EqualNoCase(file.name, archive->Path())) {
                archive->SetPieceRange(file.firstPiece, file.lastPiece, pieceSize);
                break;
            }
        }
    }
}

}  // namespace Agent
