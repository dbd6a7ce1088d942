/*
 * Scans the folder around a bundle for sibling folders named after it with a version number, and
 * remembers the bundle inside each one. Scanning fills the shared result that the best path and
 * the pruning step read, so it has to come first. Pruning works from that remembered list and does
 * not read the folder again.
 */
#include "Shared/Shared/Version/VersionedBundleFinder.h"

#include <sys/stat.h>

#include <cctype>
#include <vector>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/Regex.h"
#include "Tarnwell/Sys/String/String.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Version {

namespace {

constexpr std::size_t kMaxPath = 1024;
constexpr std::size_t kMaxBestPath = 1022;
constexpr std::size_t kMaxPattern = 2048;
// 14 days of 86,400 seconds, in nanoseconds.
constexpr Tarnwell::Time::Value kTwoWeeksNs = 1209600000000000LL;

bool StartsWithCaseless(const std::string& text, const std::string& prefix) {
    return Tarnwell::String::EqualsNoCaseN(text.c_str(), prefix.c_str(), static_cast<int>(prefix.size()));
}

// The bundle name goes into the pattern as literal text: a name holding
// pattern characters must neither widen the match nor break the pattern.
std::string EscapeForPattern(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        // "My-App" becomes "My\-App". Letters, digits and underscores must stay bare, since a
        // backslash before some of them has a meaning of its own in a pattern.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Entry names of a folder listing and whether each is a folder.
using Entries = std::vector<std::pair<std::string, bool>>;

bool CollectEntry(Tarnwell::File::DirEntry* entry) {
    static_cast<Entries*>(entry->userData)->emplace_back(entry->name, entry->isDirectory != 0);
    return true;
}

// lstat looks at the link itself, where stat would follow it and report the target.
bool IsSymbolicLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

VersionedBundleFinder* VersionedBundleFinder::Create(int channels) { return new VersionedBundleFinder(channels); }

void VersionedBundleFinder::Destroy(VersionedBundleFinder* finder) { delete finder; }

// The order matters: "Agent.beta.13" also begins with "Agent.", so the retail test has to come
// last. Any other middle word, as in "Agent.foo.3", therefore counts as retail.
int VersionedBundleFinder::ChannelOf(const std::string& entry, const std::string& name) {
    if (StartsWithCaseless(entry, name + ".beta.")) return kChannelBeta;
    if (StartsWithCaseless(entry, name + ".ptr.")) return kChannelPtr;
    if (StartsWithCaseless(entry, name + ".")) return kChannelRetail;
    return 0;
}

bool VersionedBundleFinder::MatchesChannel(const std::string& entry) const {
    return (ChannelOf(entry, m_name) & m_channels) != 0;
}

bool VersionedBundleFinder::BundleInFolder(const std::string& bundlePath) {
    return bundlePath.size() < kMaxPath && Tarnwell::File::IsDirectory(bundlePath.c_str());
}

// The pattern allows one optional word between name and number, so "Agent.12" gives 12 and
// "Agent.beta.13" gives 13. The digits may be missing: "Agent." matches with an empty group and
// gives version 0, which counts as found.
int VersionedBundleFinder::VersionOfFolder(const std::string& entry) const {
    std::string pattern = "^" + EscapeForPattern(m_name) + "\\.(?:\\w+\\.)?(\\d*)$";
    if (pattern.size() >= kMaxPattern) return -1;
    Tarnwell::Platform::RegexPtr regex(Tarnwell::Platform::RegexCompile(pattern.c_str(), true));
    if (!regex) return -1;
    std::vector<Tarnwell::Platform::RegexSpan> groups;
    bool matched = Tarnwell::Platform::RegexMatch(regex.get(), entry.c_str(), groups);
    if (!matched || groups.size() < 2) return -1;
    long version = 0;
    for (long i = groups[1].begin; i >= 0 && i < groups[1].end; ++i) {
        version = version * 10 + (entry[static_cast<std::size_t>(i)] - '0');
        // Tested after each digit, so the running value stays small enough for the next
        // multiplication; 2147483647 passes and 2147483648 is refused.
        if (version > 0x7FFFFFFF) return -1;  // beyond an int: not a version we can order
    }
    return static_cast<int>(version);
}

// A bundle whose information cannot be read counts as recent, which keeps it from being deleted.
bool VersionedBundleFinder::IsOlderThanTwoWeeks(const std::string& bundlePath) {
    Tarnwell::File::FileInfo info;
    if (!Tarnwell::File::GetFileInfo(bundlePath.c_str(), &info) || info.type == Tarnwell::File::kPathMissing)
        return false;
    return info.modificationTime <= Tarnwell::Time::Now() - kTwoWeeksNs;
}

// Tests the name before touching the disk. An entry must pass the channel filter, hold a bundle of
// the scanned name and carry a number before it is recorded.
void VersionedBundleFinder::Consider(const std::string& folder, const std::string& entry) {
    if (!MatchesChannel(entry)) return;
    std::string bundle = folder + entry + "/" + m_name + ".app";
    if (!BundleInFolder(bundle)) return;
    int version = VersionOfFolder(entry);
    if (version < 0) return;
    // "Agent.12" and "Agent.beta.12" share the number 12: the best path keeps the first one seen,
    // while the map keeps the last.
    if (version > m_found.bestVersion && bundle.size() <= kMaxBestPath) {
        m_found.bestVersion = version;
        m_found.bestPath = bundle;
    }
    m_found.versions[version] = bundle;
}

void VersionedBundleFinder::Scan(const char* bundlePath) {
    if (!bundlePath) return;
    // "/Apps/Agent.app/" splits into the folder "/Apps/" and the name "Agent"; a bare "Agent.app"
    // is looked for in "./". Trailing slashes have to go first, or the file part would be empty.
    std::string path = bundlePath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (folder.size() >= kMaxPath || file.size() >= kMaxPath) return;
    std::size_t dot = file.rfind('.');
    m_name = dot == std::string::npos ? file : file.substr(0, dot);

    Entries entries;
    // A folder that cannot be read holds no version folder: entries stays empty.
    (void)Tarnwell::File::ProcessDir(folder.c_str(), &entries, &CollectEntry, false);
    for (const auto& [entry, isFolder] : entries)
        if (isFolder) Consider(folder, entry);
}

bool VersionedBundleFinder::Prune() {
    if (!Found()) return true;
    std::map<int, std::string> versions = m_found.versions;
    int kept = 0;
    // Runs from the highest number down. With 12, 13, 14 and 15 found, 15 and 14 stay whatever
    // their age, and 13 and 12 go once they are old enough. A recent one is skipped without ending
    // the loop.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
        if (kept < 2) {
            ++kept;
            continue;
        }
        if (!IsOlderThanTwoWeeks(it->second)) continue;
        // The age is taken from the bundle, but the version folder around it is removed:
        // "/Apps/Agent.12/Agent.app" is cut to "/Apps/Agent.12".
        std::string folder = it->second.substr(0, it->second.rfind('/'));
        // A version folder that is a link is not ours to empty: its target
        // may be anything.
        if (IsSymbolicLink(folder) || !Tarnwell::File::DeleteDirectoryTree(folder.c_str(), true)) return false;
    }
    return true;
}

}  // namespace Version
