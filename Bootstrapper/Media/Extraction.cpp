/*
 * Unpacks the Agent and Client from the setup archive, checks installed copies against it and
 * compares versions. OpenSetupArchive picks the archive and hands it to an ArchiveExtractor, which
 * owns it and closes it. Extract writes under temporary top-level names and swaps them into place
 * only after the last entry, so an aborted run leaves the previous files under their own names.
 * Verify walks the same entries and compares them with the disk. After the Client is extracted,
 * its database gets the locale and patch URL, which is why Verify treats that one file
 * differently.
 */
#include "Bootstrapper/Media/Extraction.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "Bootstrapper/Core/CoreBuild.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/UiController.h"
#include "Shared/Json/Writer.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace Bootstrapper {
namespace {

// Extract removes top-level items with either suffix when it starts, so the destination must hold
// nothing of its own that ends in them.
constexpr const char* kTemp = ".temp";
constexpr const char* kTrash = ".trash";
// The launcher's database template, given the setup's locale once extracted.
constexpr const char* kClientDatabase = ".agent.db";

// Compares from the last dot, ignoring case, so the extension has to be passed with its dot.
bool HasExtension(const std::string& name, const char* extension) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && strcasecmp(name.c_str() + dot, extension) == 0;
}

struct Listing {
    std::vector<std::string> names;
};

bool CollectName(Tarnwell::File::DirEntry* entry) {
    static_cast<Listing*>(entry->userData)->names.push_back(entry->name);
    return true;
}

// The names directly in a folder, links not followed.
std::vector<std::string> ListFolder(const std::string& folder) {
    Listing listing;
    // A folder that cannot be read lists nothing.
    (void)Tarnwell::File::ProcessDir(folder.c_str(), &listing, &CollectName, true);
    return listing.names;
}

// An item that is already gone counts as removed. lstat makes a symbolic link get unlinked itself,
// leaving its target alone.
bool RemoveItem(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) return Tarnwell::File::DeleteDirectoryTree(path.c_str(), true);
    return unlink(path.c_str()) == 0;
}

void RemoveStaged(const std::string& folder, const char* extension) {
    for (const std::string& name : ListFolder(folder))
        if (HasExtension(name, extension)) RemoveItem(JoinPath(folder, name));
}

// A link counts as existing even when its target is missing, because lstat does not follow it.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Frees the loaded entry on each way out of ExtractFile, including the exceptions thrown between
// loading and closing.
struct ScopedLoad {
    ~ScopedLoad() { (void)KFileUnloadFile(bytes); }  // only frees memory
    void* bytes = nullptr;
    uint32_t size = 0;
};

struct ScopedFile {
    ~ScopedFile() {
        if (file) KFileCloseUnwritten(file);  // read, or given up: a written file is closed by its writer
    }
    HKFile file = 0;
};

struct ScopedEnumerator {
    ~ScopedEnumerator() {
        if (enumerator) (void)KFileCloseArchiveEnumerator(enumerator);  // only frees it
    }
    HKEnumerator enumerator = nullptr;
};

// MD5 and size of a disk file, read a piece at a time.
bool DigestDiskFile(const std::string& path, uint8_t digest[16], uint64_t* size) {
    // A symbolic link as the last part of the path fails to open, so the digest is never that of a
    // link's target.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    Tarnwell::MD5::Context context;
    Tarnwell::MD5::Init(&context);
    std::vector<uint8_t> buffer(1 << 16);
    *size = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        Tarnwell::MD5::Update(&context, buffer.data(), uint32_t(n));
        *size += uint64_t(n);
    }
    close(fd);
    // After a read error the digest is left unwritten; size may already hold a partial count.
    if (n < 0) return false;
    Tarnwell::MD5::Final(&context, digest);
    return true;
}

// CheckFile takes sixteen zero bytes to mean that there is no digest.
bool IsZero(const uint8_t digest[16]) {
    for (int i = 0; i < 16; ++i)
        if (digest[i]) return false;
    return true;
}

// A packed version folder: the prefix, then digits only.
bool IsVersionFolderName(const char* name, const char* prefix, int* version) {
    // With the prefix "Agent.", "Agent.1234" gives 1234, while "Agent.", "Agent.12b" and
    // "Agent.12/x" are refused. The prefix is compared ignoring case.
    const std::size_t length = std::strlen(prefix);
    if (strncasecmp(name, prefix, length) != 0) return false;
    const char* digits = name + length;
    if (!*digits || std::strpbrk(name, "/\\")) return false;
    for (const char* c = digits; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    *version = std::atoi(digits);
    return true;
}

// Archives carry no modes: a bundle's programs live in its "Contents/MacOS"
// folder, everything else is data.
bool IsExecutableEntry(const char* name) {
    std::string path = name;
    // Entry names may use either separator, so they are brought to one form before the search.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path.find("Contents/MacOS/") != std::string::npos;
}

}  // namespace

// Accepts relative names in which each part is non-empty and none is "..". "a/b" passes; "/a",
// "a//b", "a/" and "a\..\b" do not. Backslashes count as separators because GetStagingPath turns
// them into slashes.
bool IsSafeEntryName(const char* name) {
    if (!name || !*name || name[0] == '/' || name[0] == '\\') return false;
    std::string path = name;
    for (char& c : path)
        if (c == '\\') c = '/';
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Takes over the archive handle, which may be 0; OpenEnumerator then reports that.
ArchiveExtractor::ArchiveExtractor(std::string destination, HKArchive archive, UiController* progress)
    : m_destination(std::move(destination)), m_archive(archive), m_progress(progress) {}

ArchiveExtractor::~ArchiveExtractor() {
    if (m_archive) KFileCloseUnchangedArchive(m_archive);
}

bool ArchiveExtractor::Cancelled() const { return m_progress && m_progress->IsCancelRequested(); }

// With a prefix, the extractor's archive is replaced by a view of that folder, and later loads use
// names from the view. A second call would look for the prefix inside the view, so an extractor
// serves one Extract or one Verify.
HKEnumerator ArchiveExtractor::OpenEnumerator(const std::string& prefix) {
    if (!prefix.empty()) {
        HKArchive view = 0;
        // A view that cannot be opened leaves none, which later reads report.
        if (m_archive) (void)KFileOpenArchiveView(m_archive, prefix.c_str(), 2, &view);
        // The original is closed whether or not the view opened; if it did not, m_archive is 0 and
        // the destructor has nothing left to close.
        if (m_archive) KFileCloseUnchangedArchive(m_archive);
        m_archive = view;
        if (!m_archive) throw ExtractionFailedException();
    }
    HKEnumerator enumerator = nullptr;
    if (!m_archive ||
        !KFileOpenArchiveEnumerator(m_archive, "", kEnumRecursive | kEnumFiles | kEnumFolders, &enumerator))
        return nullptr;
    return enumerator;
}

// The suffix goes on the first part of the name only, so one rename later moves a whole tree. With
// the destination "/S/Agent", "Agent.12/Agent.app/x" becomes "/S/Agent/Agent.12.temp/Agent.app/x",
// and a plain "a.txt" becomes "/S/Agent/a.txt.temp".
std::string ArchiveExtractor::GetStagingPath(const char* name) const {
    std::string path = m_destination;
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    const char* separator = std::strpbrk(name, "/\\");
    if (separator) path += std::string(name, std::size_t(separator - name)) + kTemp + separator;
    else path += std::string(name) + kTemp;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path.substr(0, 2047);
}

void ArchiveExtractor::Extract(const std::string& prefix) {
    // Clears what an interrupted earlier run left behind; otherwise old staged files would be
    // renamed into place with the new ones.
    RemoveStaged(m_destination, kTemp);
    RemoveStaged(m_destination, kTrash);
    ScopedEnumerator names;
    names.enumerator = OpenEnumerator(prefix);
    if (!names.enumerator) return;
    char name[1025];
    for (;;) {
        // Cancelling returns without an exception and before the renames. The staged items stay
        // until the next Extract clears them.
        if (Cancelled()) return;
        const int kind = KFileEnumeratorNext(names.enumerator, name, sizeof name);
        if (kind == kEnumDone) break;
        // The name is tested before it becomes part of a path on disk, and one refused name ends
        // the whole extraction.
        if ((kind == kEnumFile || kind == kEnumFolder) && !IsSafeEntryName(name)) {
            SetupLog::Get().Printf("Refusing archive entry '%s'.", name);
            throw ExtractionFailedException();
        }
        if (kind == kEnumFile) {
            ExtractFile(name);
        } else if (kind == kEnumFolder) {
            CreateFolder(name);
        } else {
            SetupLog::Get().Write("Error while enumerating archive.");
            throw ExtractionFailedException();
        }
    }
    // Reached only when the enumeration ended normally, so a partly staged tree is not put in
    // place.
    FinishRenames();
}

void ArchiveExtractor::ExtractFile(const char* name) {
    const std::string staging = GetStagingPath(name);
    ScopedLoad loaded;
    // The whole entry is held in memory. The size is set to 0 on failure so that the steps below
    // do not use a stale value.
    const bool read = KFileLoadFile(m_archive, name, &loaded.bytes, &loaded.size, 0, 0);
    if (!read) loaded.size = 0;
    // The folder is made even for an entry that could not be read: a folder
    // that cannot be made is the failure shown.
    const std::string parent = staging.substr(0, staging.rfind('/'));
    // A failed creation is accepted if the folder is there anyway.
    if (!MakeDirectories(parent.c_str()) && !Tarnwell::File::IsDirectory(parent.c_str()))
        throw DirectoryCreationFailedException(parent.c_str());
    if (!read) throw OpenFileException();
    // Checked per entry, just before writing, against the space free at that moment.
    if (Tarnwell::File::GetFreeSpace(parent.c_str()) < loaded.size) throw InsufficientDiskException();
    ScopedFile created;
    if (!KFileCreateFile(0, staging.c_str(), loaded.size, 3, &created.file) || !created.file)
        throw FileCreationFailedException(staging.c_str());
    if (loaded.size && !KFileWriteFile(created.file, loaded.bytes, loaded.size)) throw WriteFileException();
    // The handle is taken out of the guard first, so the guard does not close it a second time. A
    // failed close counts as a failed write.
    if (!KFileCloseFile(std::exchange(created.file, HKFile()))) throw WriteFileException();
    // The mode is set explicitly, so it does not depend on the process's umask.
    if (chmod(staging.c_str(), IsExecutableEntry(name) ? 0755 : 0644) != 0) throw WriteFileException();
}

void ArchiveExtractor::CreateFolder(const char* name) {
    const std::string staging = GetStagingPath(name);
    if (!MakeDirectories(staging.c_str()) && !Tarnwell::File::IsDirectory(staging.c_str()))
        throw DirectoryCreationFailedException(staging.c_str());
}

// Works in two passes. An existing "Agent.12" that has an "Agent.12.temp" beside it moves to
// "Agent.12.trash"; then "Agent.12.temp" becomes "Agent.12". Items without a staged counterpart,
// such as folders of other versions, stay. Within a pass the remaining items are still tried after
// a failure, but the second pass starts only if the first succeeded fully.
void ArchiveExtractor::FinishRenames() {
    bool ok = true;
    for (const std::string& name : ListFolder(m_destination)) {
        if (HasExtension(name, kTemp) || !Exists(JoinPath(m_destination, name + kTemp))) continue;
        const std::string from = JoinPath(m_destination, name);
        if (rename(from.c_str(), (from + kTrash).c_str()) != 0) ok = false;
    }
    if (!ok) throw IOFailedException("Failed to rename conflicting files or folders..");
    for (const std::string& name : ListFolder(m_destination)) {
        if (!HasExtension(name, kTemp)) continue;
        const std::string from = JoinPath(m_destination, name);
        // Removes the five characters of ".temp": the 13 of "Agent.12.temp" become the 8 of
        // "Agent.12".
        if (rename(from.c_str(), from.substr(0, from.size() - std::strlen(kTemp)).c_str()) != 0) ok = false;
    }
    if (!ok) throw IOFailedException("Failed to rename temporary files or folders..");
    // The old items go last, once the new ones carry their names. Trash that cannot be deleted is
    // no error, and the next Extract tries again.
    RemoveStaged(m_destination, kTrash);
}

// Stops at the first difference and reports failures as false, where Extract would throw. Only
// entries of the archive are checked, so additional files on disk go unnoticed.
bool ArchiveExtractor::Verify(const std::string& prefix) {
    ScopedEnumerator names;
    try {
        names.enumerator = OpenEnumerator(prefix);
    } catch (const BootstrapperException&) {
        return false;
    }
    if (!names.enumerator) return false;
    char name[1025];
    for (;;) {
        if (Cancelled()) return false;  // a cancelled check proves nothing
        const int kind = KFileEnumeratorNext(names.enumerator, name, sizeof name);
        if (kind == kEnumDone) return true;
        if (kind != kEnumFile && kind != kEnumFolder) {
            SetupLog::Get().Write("Error while enumerating archive.");
            return false;
        }
        if (!IsSafeEntryName(name)) return false;
        if (kind == kEnumFolder && !Tarnwell::File::IsDirectory(JoinPath(m_destination, name).c_str())) return false;
        if (kind == kEnumFile && !CheckFile(name)) return false;
    }
}

bool ArchiveExtractor::CheckFile(const char* name) const {
    const std::string path = JoinPath(m_destination, name);
    // The rewritten file no longer matches its stored digest, so it is enough that it exists.
    if (!m_rewritten.empty() && m_rewritten == name) return Tarnwell::File::IsRegularFile(path.c_str());
    uint8_t disk[16] = {0};
    uint64_t size = 0;
    if (Tarnwell::File::IsRegularFile(path.c_str()) && !DigestDiskFile(path, disk, &size)) return false;
    // A missing file skips the digest above and leaves the zeros, so it is caught here.
    if (IsZero(disk)) return false;
    ScopedFile entry;
    if (!KFileOpenFileInArchive(m_archive, name, 0, &entry.file) || !entry.file) return false;
    const int64_t entrySize = KFileGetFileSize(entry.file);
    // Sizes are compared first, which spares fetching the stored digest for a file of another
    // length. Entries above the 32-bit range fail.
    if (entrySize < 0 || entrySize > int64_t(UINT32_MAX) || uint64_t(entrySize) != size) return false;
    uint8_t stored[16] = {0};
    // An entry without a usable stored MD5 fails the check, since nothing then confirms the file.
    return KFileGetFileMD5(entry.file, stored) && !IsZero(stored) && std::memcmp(stored, disk, 16) == 0;
}

HKArchive OpenSetupArchive() {
    SetupPaths& paths = SetupPaths::Get();
    const std::string setupArchive = paths.GetSetupArchivePath();
    HKArchive archive = 0;
    if (Tarnwell::File::IsRegularFile(setupArchive.c_str())) {
        return KFileOpenArchive(setupArchive.c_str(), 1, 0x808, &archive) ? archive : 0;
    }
    HKArchive tome = 0;
    if (!KFileOpenArchive(paths.GetTomePath().c_str(), 1, 0x800, &tome) || !tome) return 0;
    ScopedFile inner;
    // A tome that does not contain the inner archive is itself returned as the setup archive.
    if (!KFileOpenFileInArchive(tome, "SetupOSX.kvr", 0, &inner.file) || !inner.file) return tome;
    if (!KFileOpenArchiveFromStream(inner.file, "SetupOSX.kvr", 1, 0x800, &archive)) archive = 0;
    KFileCloseUnwritten(inner.file);  // the inner archive holds its own reference
    // Cleared so that the guard does not close the stream again.
    inner.file = 0;
    KFileCloseUnchangedArchive(tome);
    return archive;
}

// Returns -1 when the application is missing, 0 when it exists without a version folder, and
// otherwise the highest version. For "/S/Agent/Agent.app", a folder "/S/Agent/Agent.1234" counts
// as 1234 only if it contains an "Agent.app" folder itself.
int GetInstalledVersion(const std::string& applicationPath) {
    if (!Exists(applicationPath)) return -1;
    const std::size_t slash = applicationPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : applicationPath.substr(0, slash);
    const std::string file = slash == std::string::npos ? applicationPath : applicationPath.substr(slash + 1);
    const std::string base = file.substr(0, file.rfind('.'));
    int best = 0;
    for (const std::string& entry : ListFolder(folder)) {
        int version = 0;
        if (IsVersionFolderName(entry.c_str(), (base + ".").c_str(), &version) &&
            Tarnwell::File::IsDirectory(JoinPath(JoinPath(folder, entry), file).c_str()) && version > best)
            best = version;
    }
    return best;
}

// Returns the first matching version, not the highest; 0 for no match, a cancel or a folder that
// cannot be opened, and -1 for an error while enumerating. Names containing a separator never
// match, so nested folders are passed over.
int FindPackedVersion(HKArchive archive, const char* folder, const char* prefix, UiController* progress) {
    ScopedEnumerator names;
    if (!KFileOpenArchiveEnumerator(archive, folder, kEnumRecursive | kEnumFolders, &names.enumerator)) return 0;
    char name[1025];
    for (;;) {
        if (progress && progress->IsCancelRequested()) return 0;
        const int kind = KFileEnumeratorNext(names.enumerator, name, sizeof name);
        if (kind == kEnumDone) return 0;
        if (kind != kEnumFolder && kind != kEnumFile) return -1;
        int version = 0;
        if (IsVersionFolderName(name, prefix, &version)) return version;
    }
}

int GetPackedVersion(const char* folder, const char* prefix) {
    const HKArchive archive = OpenSetupArchive();
    if (!archive) return 0;
    const int version = FindPackedVersion(archive, folder, prefix, nullptr);
    KFileCloseUnchangedArchive(archive);
    return version;
}

bool IsPackedAgentNewer() {
    // A missing Agent counts as -1, so even a packed version of 0 is newer: -1 < 0. With 1200
    // installed and 1234 packed this is true, and with equal versions false.
    return GetInstalledVersion(SetupPaths::Get().GetAgentAppPath()) < GetPackedVersion("Agent", "Agent.");
}

bool IsPackedClientNewer() {
    return GetInstalledVersion(SetupPaths::Get().GetClientAppPath()) < GetPackedVersion("Client", "Tarnwell Launcher.");
}

// Version 0 also counts as installed, because the application itself is there.
bool IsClientInstalled() { return GetInstalledVersion(SetupPaths::Get().GetClientAppPath()) >= 0; }

void ExtractAgent(UiController* progress) {
    if (progress) progress->SetStage(3, 0.0f);
    ArchiveExtractor extractor(SetupPaths::Get().agentFolder, OpenSetupArchive(), progress);
    extractor.Extract("Agent");
    // The fault reporter is searched for in the Agent folder, whose contents have just changed.
    RegisterCrashReporting(false);
    if (progress) progress->SetStage(3, 1.0f);
}

void ExtractClient(UiController* progress) {
    if (progress) progress->SetStage(5, 0.0f);
    ArchiveExtractor extractor(SetupPaths::Get().clientFolder, OpenSetupArchive(), progress);
    extractor.Extract("Client");
    // Must follow the extraction, which puts the database with its placeholders in place.
    LocalizeClientDatabase();
    if (progress) progress->SetStage(5, 1.0f);
}

bool VerifyAgent(UiController* progress) {
    ArchiveExtractor extractor(SetupPaths::Get().agentFolder, OpenSetupArchive(), progress);
    return extractor.Verify("Agent");
}

bool VerifyClient(UiController* progress) {
    ArchiveExtractor extractor(SetupPaths::Get().clientFolder, OpenSetupArchive(), progress);
    // Has to be set before Verify, or the localised database would be reported as changed.
    extractor.SetRewrittenEntry(kClientDatabase);
    return extractor.Verify("Client");
}

void LocalizeClientDatabase() {
    SetupPaths& paths = SetupPaths::Get();
    const std::string path = JoinPath(paths.clientFolder, kClientDatabase);
    if (!Tarnwell::File::IsRegularFile(path.c_str())) throw ExtractionFailedException();
    std::string text = ReadTextFile(path);
    // ReadTextFile returns an empty text for a failed read as well, so both cases end here.
    if (text.empty()) throw ExtractionFailedException();
    ReplaceAll(text, "<locale>", paths.GetLocale());
    // The launcher asks the patch service this setup asks: the publisher's
    // default or the one given on the command line. It lands in JSON text.
    ReplaceAll(text, "<patch_url>", json::Writer::Escape(paths.patchUrl));
    if (!WriteTextFile(path, text)) throw ExtractionFailedException();
}

// An empty result may mean an empty file, a failure or a file above 64 MiB; callers cannot tell
// these apart.
std::string ReadTextFile(const std::string& path) {
    Tarnwell::File::FileInfo info{};
    if (!Tarnwell::File::GetFileInfo(path.c_str(), &info) || info.size > (64u << 20)) return "";
    Tarnwell::File::FileHandle file = nullptr;
    if (!Tarnwell::File::OpenFile(path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeShareRead, &file))
        return "";
    std::string text(std::size_t(info.size), '\0');
    const bool read = text.empty() || Tarnwell::File::ReadFileAt(file, text.data(), 0, std::uint32_t(text.size()), 0);
    Tarnwell::File::CloseUnwritten(file);
    return read ? text : "";
}

// Only replaces the contents of something that already exists; a missing path returns false and is
// not created.
bool WriteTextFile(const std::string& path, const std::string& text) {
    if (!Exists(path)) return false;
    Tarnwell::File::FileHandle file = nullptr;
    if (!Tarnwell::File::OpenFile(path.c_str(), Tarnwell::File::kModeWrite | Tarnwell::File::kModeCreateOrTruncate,
                                  &file))
        return false;
    const bool written = text.empty() || Tarnwell::File::WriteFile(file, text.data(), std::uint32_t(text.size()));
    // CloseFile stands first so that the file is closed even when the write failed.
    return Tarnwell::File::CloseFile(file) && written;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text would be found at each position and the loop would not end.
    if (from.empty()) return;
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // is not replaced again: "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace Bootstrapper
