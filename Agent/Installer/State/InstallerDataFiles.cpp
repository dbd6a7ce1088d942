/*
 * Finds the archive with the installer's own data, unpacks files from it into a private temporary
 * folder and later removes them. ExtractInstallerData is the main path: it opens and checks the
 * archive, works out the output name and leaves the writing to ExtractKVRFile, which refuses
 * destinations outside the temporary folder. Product, locale and language decide which archive
 * folders are searched. One shared state holds the folder, the names already unpacked and the
 * paths to delete. Cleanup takes two calls in order: retiring the folder registers its contents,
 * and InstallerDeleteTemporaryPaths then removes them.
 */
#include "Agent/Installer/State/InstallerDataFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Shared/Shared/OggConverter/OggConverter.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {
namespace Installer {

namespace {
constexpr std::int32_t kDataArchivePriority = 2000;
constexpr int kFolderNameTries = 16;
constexpr std::uint32_t kEnumerateFiles = kEnumFiles | kEnumRecursive;

// folder keeps its old text after a reset, so created has to be tested before folder is used.
struct DataFilesState {
    std::mutex mutex;
    std::string folder;  // backslash form, trailing '\'
    bool created = false;
    std::set<std::string> extracted;  // kind-3 names of this folder
    // In slash form, with a folder's contents ahead of the folder itself. The list survives a
    // reset, since the old folder still has to be deleted.
    std::vector<std::string> temporaryPaths;
};

DataFilesState& Data() {
    static DataFilesState state;
    return state;
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
    std::size_t n = std::char_traits<char>::length(tail);
    // The length test keeps the pointer from landing before the start of a shorter text.
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& head) {
    return text.size() >= head.size() && strncasecmp(text.c_str(), head.c_str(), head.size()) == 0;
}

// Sounds are looked up in the archive as Ogg: "Intro.WAV" becomes "Intro.ogg". ExtractKVRFile
// turns the ending back to "wav" when it writes the decoded file.
std::string WavAsOgg(std::string name) {
    if (EndsWithNoCase(name, ".wav")) name.replace(name.size() - 4, 4, ".ogg");
    return name;
}

// Names taken from an archive stay inside the folder they are unpacked to.
bool IsSafeRelative(const std::string& name) {
    // Converted first, so that "a\..\b" is split into parts just like "a/../b".
    std::string n = InstallerToSlashes(name);
    if (n.empty() || n[0] == '/') return false;
    std::size_t start = 0;
    while (start <= n.size()) {
        std::size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        // Compares a whole part: "a/../b" is refused, while "a..b/c" passes.
        if (n.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    // An empty result means that the path does not resolve, for example because it does not exist.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

InstallerStatus CreateError(const std::string& path, const char* where) {
    return InstallerStatus::Error(InstallerFormatLocalized("{CouldntCreateFile%s} {ContactTechSupport} (%s)",
                                                           InstallerToSlashes(path).c_str(), where),
                                  StatusDetail{kDetailOpen, {}});
}

// A new file only: an existing name, a link among them, is never written through.
InstallerStatus WriteNewFile(const std::string& path, const void* data, std::size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return CreateError(path, "ExtractKVRFile");
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        // A signal arrived before any byte was written; the same write is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, otherwise the loop could spin without progress.
        if (n <= 0) {
            close(fd);
            // The partial file has to go, because ExtractKVRFile takes an existing destination as
            // already unpacked.
            unlink(path.c_str());
            return InstallerStatus::Error(
                InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (ExtractKVRFile)", path.c_str()),
                StatusDetail{kDetailWrite, {}});
        }
        // A write may take less than asked: 4096 of 10000 bytes leaves 5904 for the next round.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the result is checked here as
    // well.
    if (close(fd) != 0) return CreateError(path, "ExtractKVRFile");
    return InstallerStatus();
}

// The folders below the extraction folder, made one by one with 0700 and
// checked to resolve inside it (a planted link leads nowhere).
bool MakeFoldersInside(const std::string& root, const std::string& folder) {
    std::string canonicalRoot = Canonical(root);
    if (canonicalRoot.empty()) return false;
    // folder must begin with root, without a trailing slash on root; ExtractKVRFile checks this
    // before calling.
    std::string rel = folder.substr(root.size());
    std::string at = root;
    std::size_t start = 0;
    while (start < rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        // Skips the empty parts that come from the leading slash of rel or from doubled slashes.
        if (end > start) {
            at += "/" + rel.substr(start, end - start);
            // An existing folder is fine, since files unpacked earlier may share it.
            if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
            struct stat st;
            // lstat does not follow links, so a link to a folder is refused here rather than
            // entered.
            if (lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
        start = end + 1;
    }
    std::string canonical = Canonical(folder);
    // The added slash keeps siblings out: with the root "/tmp/a", "/tmp/a/b" is accepted and
    // "/tmp/ab" is not.
    return canonical == canonicalRoot || canonical.compare(0, canonicalRoot.size() + 1, canonicalRoot + "/") == 0;
}

std::string DataArchiveDescriptor(int kind) {
    InstallerProductData& data = GetInstallerProductData();
    const char* own = kind == kPreloadUIData ? "MacOS_PreloadUIData"
                      : kind == kMainUIData  ? "MacOS_MainUIData"
                                             : nullptr;
    // The entry for this kind wins if it is present and not empty, then the general one. An empty
    // result sends OpenInstallerDataArchive to the internal archive.
    if (own != nullptr && data.Has(own) && !data.Expand(std::string("{") + own + "}").empty()) {
        return data.Expand(std::string("{") + own + "}");
    }
    if (!data.Has("MacOS_InstallerData")) return std::string();
    return data.Expand("{MacOS_InstallerData}");
}

std::string LocaleFolder(const std::string& base) {
    InstallerProductDefs& defs = GetInstallerProductDefs();
    // With LocCode "enUS", "InstallCD\ALL" becomes "InstallCD\ALL\enUS"; without a LocCode the
    // base is returned as it is.
    return defs.Has("LocCode") ? defs.Expand(base + "\\{LocCode}") : base;
}

std::string MediaBase() {
    return GetSymbols().Has("ProductCode") ? GetSymbols().Expand("InstallCD\\{ProductCode}") : std::string("InstallCD");
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened looks the same as an empty one.
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        // Copied at once, because the next readdir may reuse the entry's buffer.
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    return names;
}

bool HoldsFile(HKArchive archive, const std::string& name) {
    HKArchive found = 0;
    // Only whether the name was found matters; the handle reported by the lookup is dropped.
    return archive != 0 && KFileLocateFileEx(archive, name.c_str(), nullptr, 0, &found, nullptr, -1) != 0;
}
}  // namespace

// Creates the folder on the first call and returns the same one until a reset. The result ends in
// a backslash, or is empty when no folder could be made, so callers have to test it. It takes the
// state's mutex and must not be called with that mutex held.
std::string InstallerGetTempDataFolder() {
    DataFilesState& d = Data();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.created) return d.folder;
    char temp[1024];
    if (!Tarnwell::File::GetTempFolder(temp, sizeof temp)) return std::string();
    std::uint32_t stamp = Tarnwell::Time::GetTickMs();
    // The stamp goes up by one for each name already taken: after 0000ffff comes 00010000.
    for (int i = 0; i < kFolderNameTries; ++i, ++stamp) {
        char name[64];
        std::snprintf(name, sizeof name, "Tarnwell Installer Temporary Data - %08x", stamp);
        std::string path = std::string(temp) + "/" + name;
        // It must be ours and new: an existing name is another's folder.
        if (mkdir(path.c_str(), 0700) == 0) {
            d.folder = InstallerToBackslashes(path) + "\\";
            d.created = true;
            // The names belong to one folder; in a new one nothing has been unpacked yet.
            d.extracted.clear();
            return d.folder;
        }
        // Only a name clash is worth another try; other errors would not be cured by a new name.
        if (errno != EEXIST) break;
    }
    return std::string();
}

// Only forgets the folder and deletes nothing. The next InstallerGetTempDataFolder call makes a
// new one.
void InstallerResetTempDataFolder() {
    DataFilesState& d = Data();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.created = false;
    d.extracted.clear();
}

InstallerStatus InstallerAddTemporaryPath(const std::string& path) {
    DataFilesState& d = Data();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.temporaryPaths.push_back(InstallerToSlashes(path));
    return InstallerStatus();
}

void InstallerDeleteTemporaryPaths() {
    DataFilesState& d = Data();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Files go first, because rmdir removes only empty folders. lstat makes sure that a link is
    // deleted itself and its target is left alone. Cleared paths are skipped by the second pass.
    for (std::string& path : d.temporaryPaths) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            unlink(path.c_str());
            path.clear();
        }
    }
    for (const std::string& path : d.temporaryPaths) {
        // Runs in the order of registration, so subfolders have to be registered before their
        // parents. A folder that still holds something stays on disk.
        if (!path.empty()) rmdir(path.c_str());
    }
    // Emptied even if some deletions failed, so each path gets one try.
    d.temporaryPaths.clear();
}

void InstallerAddTemporaryTree(const std::string& root) {
    // Deepest first: a folder's entries before the folder.
    std::vector<std::string> entries;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string at = pending.back();
        pending.pop_back();
        entries.push_back(at);
        for (const std::string& child : FolderEntries(at)) {
            std::string full = at + "/" + child;
            struct stat st;
            // A link to a folder is recorded as a plain entry and not walked, so nothing outside
            // the tree is registered.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                pending.push_back(full);
            } else {
                entries.push_back(full);
            }
        }
    }
    // A folder is recorded before what lies in it, so reading backwards gives the contents first:
    // root, root/a, root/a/f is registered as root/a/f, root/a, root.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) (void)InstallerAddTemporaryPath(*it);  // cannot fail
}

// Deletes nothing by itself: it registers the folder's tree for InstallerDeleteTemporaryPaths and
// then forgets the folder, so later extractions go to a new one.
void InstallerRetireTempDataFolder() {
    std::string folder;
    {
        DataFilesState& d = Data();
        // Held only in this block. InstallerAddTemporaryTree takes the same mutex for each path,
        // and std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.created) folder = InstallerToSlashes(d.folder);
    }
    if (!folder.empty()) {
        // Drops the trailing slash, as the tree walk adds its own between folder and entry.
        folder.pop_back();
        InstallerAddTemporaryTree(folder);
    }
    InstallerResetTempDataFolder();
}

// Without a descriptor the internal archive is used. Otherwise the file is sought in the data
// folder, then on a mounted volume, and last the user is waited on for the disc. CANCEL means that
// no archive was opened, so callers have to test for it as well as for errors.
InstallerStatus OpenInstallerDataArchive(KVRArchive& archive, int kind, std::uint32_t flags) {
    std::string descriptor = DataArchiveDescriptor(kind);
    std::string path;
    bool fromDisc = false;
    if (descriptor.empty()) {
        path = GetSymbols().Expand("{InternalArchive}");
    } else {
        std::string disc = InstallerGetField(descriptor.c_str(), ':', 1);
        std::string file = GetSymbols().Expand(InstallerGetField(descriptor.c_str(), ':', 2));
        path = InstallerToSlashes(InstallerGetDataFolder() + file);
        if (!Tarnwell::File::IsRegularFile(path.c_str())) {
            InstallerProductData& data = GetInstallerProductData();
            // These installs have no disc to ask for, so a file absent from the data folder ends
            // the search.
            if (data.Has("Web_Install") || data.Has("Discless_Install")) return InstallerStatus(kCancel);
            std::string root = InstallerFindVolume(disc, file);
            if (root.empty()) root = InstallerWaitForDisc(disc, file);
            if (root.empty()) return InstallerStatus(kCancel);
            path = InstallerToSlashes(root + file);
            // Remembered because the check below follows a different setting for media than for
            // downloaded data.
            fromDisc = true;
        }
    }
    InstallerStatus status = archive.Open(InstallerToSlashes(path).c_str(), kDataArchivePriority, flags);
    if (status.IsError()) return status;
    InstallerStatus checked = InstallerCheckDataArchive(archive, path, fromDisc, "OpenInstallerDataArchive");
    // Once the check has passed, the status of the open is returned, so anything it had to tell is
    // kept.
    return checked.IsOk() ? status : checked;
}

InstallerStatus InstallerCheckDataArchive(KVRArchive& archive, const std::string& path, bool fromDisc,
                                          const char* where) {
    const AgentSettings& settings = GetAgentSettings();
    // The condition covers both tests before the question mark: a disc or ejectable media selects
    // the media setting, everything else the setting for downloads.
    bool verify = fromDisc || InstallerIsOnEjectableMedia(path) ? settings.verifyMediaInstallerData
                                                                : settings.verifyDownloadedInstallerData;
    std::uint32_t level = 0;
    // With checking switched off in the settings, the archive is accepted without being
    // authenticated.
    if (!verify || KFileAuthenticateArchive(archive.Handle(), &level)) return InstallerStatus();
    // A patch payload is its own data archive: it carries the deployment's
    // signature under the patch archives' name.
    if (KFileAuthenticateArchiveEx(archive.Handle(), &level, nullptr, 0, nullptr, 0, kPatchSignatureName))
        return InstallerStatus();
    (void)archive.Close();  // only read: the corrupt archive is the error told
    return InstallerStatus::Error(InstallerFormatLocalized("{File%sIsCorrupt} {ContactTechSupport} (%s)",
                                                           InstallerToSlashes(path).c_str(), where),
                                  StatusDetail{kDetailOpen, {}});
}

InstallerStatus ExtractKVRFile(HKArchive archive, const std::string& name, const std::string& destination) {
    std::string dest = InstallerToSlashes(destination);
    struct stat st;
    // Whatever already exists under the destination name counts as unpacked, so repeated calls are
    // cheap and do not overwrite.
    if (lstat(dest.c_str(), &st) == 0) return InstallerStatus();
    std::string root = InstallerToSlashes(InstallerGetTempDataFolder());
    if (root.empty()) return CreateError(dest, "ExtractKVRFile");
    // Removes the trailing slash; the checks below add it back where they need it.
    root.pop_back();
    // The destination has to lie below the temporary folder, and the rest of its path must hold no
    // ".." part. Both tests are needed, since root + "/../x" passes the first one.
    if (dest.compare(0, root.size() + 1, root + "/") != 0 || !IsSafeRelative(dest.substr(root.size() + 1))) {
        return CreateError(dest, "ExtractKVRFile");
    }
    std::string bytes;
    InstallerStatus result;
    std::string loose = InstallerToSlashes(GetInstallerState().bundleDirectory + "/" + name);
    // With localOverride set, a loose file in the bundle folder takes the place of the archive's
    // copy.
    if (GetInstallerState().localOverride && IsSafeRelative(name) && Tarnwell::File::IsRegularFile(loose.c_str())) {
        result = ReadInstallerFile(loose.c_str(), bytes);
    } else {
        result = ReadArchiveFile(name.c_str(), archive, bytes);
    }
    if (result.IsError()) return result;
    std::string folder = dest.substr(0, dest.rfind('/'));
    if (!MakeFoldersInside(root, folder)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntCreateFolder%s} {ContactTechSupport} (ExtractKVRFile)", folder.c_str()),
            StatusDetail{kDetailWrite, {}});
    }
    // Ogg data is stored as WAV, and the destination changes with it: "Intro.ogg" is written as
    // "Intro.wav".
    if (EndsWithNoCase(dest, ".ogg")) {
        std::vector<std::uint8_t> wav;
        if (!OggConverter::DecodeOggToWav(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &wav)) {
            return InstallerStatus::Error(
                InstallerFormatLocalized("{ErrorReading%s} {ContactTechSupport} (ExtractKVRFile)", name.c_str()),
                StatusDetail{kDetailRead, {}});
        }
        dest.replace(dest.size() - 3, 3, "wav");
        // The test at the top looked for the .ogg name, so the name really written has to be
        // tested again. WriteNewFile would fail on an existing file.
        if (lstat(dest.c_str(), &st) == 0) return result;
        result.Fold(WriteNewFile(dest, wav.data(), wav.size()));
        return result;
    }
    result.Fold(WriteNewFile(dest, bytes.data(), bytes.size()));
    return result;
}

InstallerStatus ExtractInstallerData(const std::string& name, bool isFolder, int kind, std::uint32_t flags) {
    if (kind == kInstallerData) {
        // Makes sure that the folder exists before the names are looked up, since creating one
        // clears them. The call has to stay ahead of the lock because it takes the same mutex.
        InstallerGetTempDataFolder();
        std::lock_guard<std::mutex> lock(Data().mutex);
        if (Data().extracted.count(name) != 0) return InstallerStatus();
    }
    KVRArchive archive;
    InstallerStatus result = OpenInstallerDataArchive(archive, kind, flags);
    // CANCEL is handed on with nothing unpacked; the handle must not be used in that case.
    if (result.IsError() || result.Code() == kCancel) return result;
    std::string folder = InstallerGetTempDataFolder();
    if (folder.empty()) return CreateError("Tarnwell Installer Temporary Data", "ExtractInstallerData");
    if (kind == kInstallerData) {
        std::lock_guard<std::mutex> lock(Data().mutex);
        Data().extracted.insert(name);
    }
    if (!isFolder) {
        // The archive is asked for the .ogg name, and the output name is that name without its
        // media folder.
        std::string inArchive = WavAsOgg(name);
        std::string output = InstallMediaIndex::Get().GetOutputName(inArchive);
        if (!IsSafeRelative(output)) return CreateError(output, "ExtractKVRFile");
        return ExtractKVRFile(archive.Handle(), inArchive, folder + output);
    }
    KVREnumerator entries;
    result.Fold(entries.Open(archive.Handle(), name.c_str(), kEnumerateFiles));
    std::string entry;
    while (!result.IsError()) {
        InstallerStatus next = entries.Enumerate(entry);
        // An empty entry marks the end of the listing.
        if (next.IsError() || entry.empty()) {
            result.Fold(next);
            break;
        }
        if (!IsSafeRelative(entry)) {
            result.Fold(CreateError(entry, "ExtractKVRFile"));
            break;
        }
        // Entries are relative to the searched name, so name has to end in a separator. With
        // "Docs\" the entry "a\b.txt" is read from "Docs\a\b.txt" and lands in "a\b.txt" below the
        // temporary folder. An error ends the loop.
        result.Fold(ExtractKVRFile(archive.Handle(), name + entry, folder + InstallerToBackslashes(entry)));
    }
    return result;
}

// Looks in the bundle before the temporary folder, and in each of them in the language folder
// before the folder itself. If nothing is found, the name comes back unchanged.
std::string FindInstallerDataFile(const std::string& name, const InstallerStatus& status) {
    std::string language = InstallerGetBundleLanguage();
    std::string bundle = InstallerToSlashes(GetInstallerState().bundleDirectory);
    if (!bundle.empty() && bundle.back() != '/') bundle += '/';
    std::vector<std::string> candidates{bundle + language + "/" + name, bundle + name};
    // The empty candidate ends the search: after a failed extraction only the bundle's own copies
    // count, and the result is empty without them.
    if (status.IsError()) candidates.push_back(std::string());
    for (const std::string& c : candidates) {
        if (c.empty()) return std::string();
        if (Tarnwell::File::IsRegularFile(c.c_str())) return InstallerToSlashes(c);
    }
    std::string folder = InstallerToSlashes(InstallerGetTempDataFolder());
    for (const std::string& c : {folder + language + "/" + name, folder + name}) {
        if (!folder.empty() && Tarnwell::File::IsRegularFile(c.c_str())) return InstallerToSlashes(c);
    }
    return name;
}

const InstallMediaIndex& InstallMediaIndex::Get() {
    static std::mutex mutex;
    static InstallMediaIndex index;
    static std::string builtFor;
    std::lock_guard<std::mutex> lock(mutex);
    // Made of the product, locale and language that the scanned folder names depend on, so a
    // change in one of them rebuilds the index.
    std::string key = MediaBase() + "|" + LocaleFolder("") + "|" + InstallerGetBundleLanguage();
    if (builtFor != key) {
        // Set before the archive is opened, so a failed open leaves the index empty until the key
        // changes and is not repeated on each call.
        builtFor = key;
        KVRArchive archive;
        InstallerStatus status = OpenInstallerDataArchive(archive, kPreloadUIData, 0);
        index.Build(status.IsOk() ? archive.Handle() : 0);
    }
    return index;
}

void InstallMediaIndex::Build(HKArchive archive) {
    m_prefixes.clear();
    if (archive == 0) return;
    // The order matters: GetOutputName lets the last matching prefix win, so the product's own
    // folders go after the common ones.
    Scan(archive, "InstallCD\\ALL");
    Scan(archive, MediaBase());
}

bool InstallMediaIndex::Try(HKArchive archive, const std::string& prefix) {
    KVREnumerator entries;
    std::string first;
    // A prefix is recorded only if at least one file lies below it.
    if (!entries.Open(archive, prefix.c_str(), kEnumerateFiles).IsOk() || !entries.Enumerate(first).IsOk() ||
        first.empty()) {
        return false;
    }
    m_prefixes.push_back(prefix);
    return true;
}

void InstallMediaIndex::Scan(HKArchive archive, const std::string& base) {
    const std::string language = InstallerGetBundleLanguage();
    // Goes from special to general and stops at the first folder that holds files: the language's
    // Unpack folder, the plain Unpack folder, then the base.
    if (!Try(archive, base + "\\Global\\Unpack\\" + language + "\\") && !Try(archive, base + "\\Global\\Unpack\\")) {
        Try(archive, base + "\\");
    }
    std::string locale = LocaleFolder(base);
    // Only the language folder ends this search; without it the Unpack and EULA folders are both
    // tried, and both may be recorded.
    if (!Try(archive, locale + "\\Unpack\\" + language + "\\")) {
        Try(archive, locale + "\\Unpack\\");
        Try(archive, locale + "\\EULA\\");
    }
}

std::string InstallMediaIndex::GetOutputName(const std::string& name) const {
    std::size_t n = 0;
    std::string folder = Data().created ? Data().folder : std::string();
    if (!folder.empty() && StartsWithNoCase(InstallerToBackslashes(name), folder)) n = folder.size();
    // There is no early exit, so a later match replaces an earlier one. With the prefix
    // "InstallCD\ALL\Global\Unpack\English\", the file "readme.txt" below it comes out as
    // "readme.txt". Without a match the whole name is kept.
    for (const std::string& prefix : m_prefixes) {
        if (StartsWithNoCase(InstallerToBackslashes(name), prefix)) n = prefix.size();
    }
    return WavAsOgg(InstallerToBackslashes(name.substr(n)));
}

namespace {
// Returns the first candidate that the archive holds, or an empty string. The order runs from the
// patch's locale through the system locale and the product's locale to the common folders, so a
// localized file wins over a general one.
std::string ResolveIn(HKArchive archive, const std::string& name, const std::string& base) {
    std::vector<std::string> candidates;
    InstallerProductDefs& defs = GetInstallerProductDefs();
    if (defs.Has("patchLocale")) candidates.push_back(defs.Expand("{patchLocale}\\InstallCD\\Unpack\\") + name);
    const std::string language = InstallerGetBundleLanguage();
    const std::string locale = LocaleFolder(base);
    candidates.push_back(InstallerGetSystemLocale() + "\\" + locale + "\\Unpack\\" + name);
    candidates.push_back(locale + "\\Unpack\\" + language + "\\" + name);
    candidates.push_back(locale + "\\Unpack\\" + name);
    candidates.push_back(base + "\\Global\\Unpack\\" + language + "\\" + name);
    candidates.push_back(base + "\\Global\\Unpack\\" + name);
    candidates.push_back(base + "\\" + name);
    for (const std::string& c : candidates) {
        if (HoldsFile(archive, c)) return c;
    }
    return std::string();
}

// Names are compared without regard to case, and a match on one of them yields the row's code.
struct LocaleRow {
    const char* code;
    std::vector<const char*> names;
};

const std::vector<LocaleRow>& LocaleRows() {
    static const std::vector<LocaleRow> rows{
        {"enUS", {"English", "enUS", "en_US"}},
        {"koKR", {"Korean", "koKR", "ko_KR"}},
        {"frFR", {"French", "frFR", "fr_FR"}},
        {"deDE", {"German", "deDE", "de_DE"}},
        {"esES", {"Spanish", "esES", "es_ES"}},
        {"zhTW", {"zh_TW", "zhTW", "enTW"}},
        {"zhCN", {"zh_CN", "zhCN", "enCN"}},
        {"enGB", {"en_GB", "enGB"}},
        {"esMX", {"es_MX", "esMX"}},
        {"ruRU", {"ru_RU", "ruRU"}},
        {"itIT", {"it_IT", "itIT"}},
        {"plPL", {"pl_PL", "plPL"}},
        {"ptBR", {"pt_BR", "ptBR"}},
        {"ptPT", {"pt_PT", "ptPT"}},
    };
    return rows;
}

// An available name as the language and region it stands for ("de", "DE").
std::pair<std::string, std::string> LanguageOf(const std::string& name) {
    static const std::vector<std::pair<const char*, const char*>> names{
        {"English", "en"}, {"Korean", "ko"},    {"French", "fr"},  {"German", "de"},  {"Italian", "it"},
        {"Polish", "pl"},  {"Portugese", "pt"}, {"Russian", "ru"}, {"Spanish", "es"},
    };
    for (const auto& n : names) {
        // A plain language name carries no region, so it can match only in the language-only pass
        // of PreferredLocalization.
        if (strcasecmp(n.first, name.c_str()) == 0) return {n.second, ""};
    }
    std::string lang = name.substr(0, 2);
    // Both "pt_PT" and "ptPT" give "pt" and "PT"; a bare "de" is shorter than four characters and
    // gets no region.
    std::string region = name.size() >= 4 ? name.substr(name.size() - 2) : std::string();
    for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {lang, region};
}

// Lists the user's wishes, most wanted first: the entries of LANGUAGE, then LC_ALL, LC_MESSAGES
// and LANG. Duplicates do no harm, as the caller stops at the first match.
std::vector<std::string> UserLanguages() {
    std::vector<std::string> wanted;
    auto add = [&wanted](const std::string& text) {
        // Cuts off the encoding and the modifier: "de_DE.UTF-8" becomes "de_DE". "C" and "POSIX"
        // name no language and are dropped.
        std::string t = text.substr(0, text.find_first_of(".@"));
        if (!t.empty() && t != "C" && t != "POSIX") wanted.push_back(t);
    };
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string list = language;
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            // "fr:en" adds "fr" and then "en"; empty parts between colons are dropped by add.
            add(list.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') add(value);
    }
    return wanted;
}
}  // namespace

std::string ResolveInstallMediaPath(HKArchive archive, const std::string& name) {
    // The common tree is searched in full first, so a file there wins over one of the same name in
    // the product's tree.
    std::string found = ResolveIn(archive, name, "InstallCD\\ALL");
    return found.empty() ? ResolveIn(archive, name, MediaBase()) : found;
}

// Null and unknown names give "enUS", so callers get a usable code in every case.
std::string InstallerLanguageToLocale(const char* text) {
    if (text == nullptr) return "enUS";
    for (const LocaleRow& row : LocaleRows()) {
        for (const char* n : row.names) {
            if (strcasecmp(n, text) == 0) return row.code;
        }
    }
    return "enUS";
}

// Each wish is tried in full before the next one, so a language-only match for the first beats an
// exact match for the second. If no wish fits, the first available name is returned, which makes
// the order of the list matter.
std::string PreferredLocalization(const std::vector<std::string>& available) {
    if (available.empty()) return std::string();
    for (const std::string& want : UserLanguages()) {
        auto w = LanguageOf(want);
        if (w.first.size() != 2) continue;
        // The same language and region first, then the language alone.
        for (const std::string& a : available) {
            auto have = LanguageOf(a);
            if (have.first == w.first && !w.second.empty() && have.second == w.second) return a;
        }
        for (const std::string& a : available) {
            if (LanguageOf(a).first == w.first) return a;
        }
    }
    return available.front();
}

std::string InstallerGetSystemLocale() {
    // "English" stands first because PreferredLocalization falls back to the front of the list.
    return InstallerLanguageToLocale(
        PreferredLocalization({"English", "en_GB", "Korean", "French", "German", "Italian", "Polish", "Portugese",
                               "pt_PT", "Russian", "Spanish", "zh_TW", "zh_CN"})
            .c_str());
}

std::string InstallerGetBundleLanguage() {
    const std::string* language = GetInstallerLocalization().Find("Language");
    // The result names folders in the bundle and the archive, so it must not be empty; an empty
    // folder name would change the paths built from it.
    return language != nullptr && !language->empty() ? *language : std::string("English");
}

std::string InstallerStartupInstallPath() {
    std::string path = InstallerGetArgument(ArgInstallPath);
    if (path.empty()) return path;
    path = InstallerToBackslashes(path);
    // A root length of 0 marks a relative path, which is placed below the data folder.
    if (Tarnwell::File::GetRootLength(InstallerToSlashes(path + "\\").c_str()) == 0) {
        // Cut to 1024 characters before the trailing backslash is ensured, so the returned path
        // can be one longer.
        path = (InstallerGetDataFolder() + path).substr(0, 1024);
    }
    return InstallerEnsureTrailingChar(path, '\\');
}

}  // namespace Installer
}  // namespace Agent
