// The value cache, the prefs files behind it and the operations on both.
#include "Shared/Shared/KRegCompat/KRegCompat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "Shared/Shared/KRegCompat/AliasRecord.h"
#include "Shared/Shared/Util/SharedFolders.h"
#include "Tarnwell/Sys/Memory/Memory.h"
#include "Tarnwell/Sys/Platform/FileIO.h"
#include "Tarnwell/Sys/Platform/FindFolder.h"
#include "Tarnwell/Sys/Platform/Gestalt.h"

namespace KRegCompat {

namespace {

constexpr char kSource[] = "KRegCompat_MacOSX";
constexpr std::size_t kMaxFolderPath = 1023;
constexpr std::size_t kMaxRegistryPath = 16383;
// Folders that every user's installers share; the sticky bit keeps one
// user from replacing another's files.
constexpr mode_t kSharedFolderMode = 01777;

enum ValueType { kDeleted = 0, kNumber = 1, kString = 2, kData = 3 };

struct RegCompatValue {
    int type = kDeleted;
    std::int32_t number = 0;
    void* bytes = nullptr;  // strings keep their terminating zero
    std::uint32_t length = 0;
};

struct Store {
    std::map<std::string, RegCompatValue> cache;
    std::set<std::string> readFiles;
    bool foldersLooked = false;
    std::string preferences;  // the user's preferences folder
    std::string shared;       // <users folder>/Shared
};

Store& TheStore() {
    static Store* store = new Store;  // lives for the process
    return *store;
}

void FreeBytes(RegCompatValue* value) {
    if (value->bytes) Tarnwell::Memory::Free(value->bytes);
    value->bytes = nullptr;
    value->length = 0;
}

void* CopyBytes(const void* bytes, std::uint32_t length, int line) {
    void* copy = Tarnwell::Memory::AllocWithSource(length ? length : 1, 0, kSource, line, "");
    if (copy && length) std::memcpy(copy, bytes, length);
    return copy;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A name made, renamed or removed in the folder reaches the device only
// with the folder's own sync. Nothing is left to undo when that fails: the
// change itself was made.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)Tarnwell::Platform::FullSync(fd);
    ::close(fd);
}

// Makes every missing folder of the path, each synced into its parent.
bool MakeFolders(const std::string& path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!part.empty()) {
            if (::mkdir(part.c_str(), mode) == 0) {
                SyncFolder(FolderOf(part));
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (slash == std::string::npos) break;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void LookUpFolders() {
    Store& store = TheStore();
    if (store.foldersLooked) return;
    store.foldersLooked = true;
    std::string preferences = Shared::GetPreferencesFolder();
    if (preferences.size() <= kMaxFolderPath) store.preferences = preferences;
    std::string users;
    if (Tarnwell::Platform::FindFolder(Tarnwell::Platform::FourCharCode("usrs"), true, users)) {
        std::string shared = users + "/Shared";
        if (MakeFolders(shared, 0755)) store.shared = shared;
    }
}

const char* RootName(std::uint32_t flags) {
    if (flags & kRootRallypoint) return "Rallypoint";
    if (flags & kRootLocalMachine) return "Local Machine";
    return "Current User";
}

// The folder of a root, chosen by the registry path's first character.
std::string RootFolder(char root) {
    LookUpFolders();
    const Store& store = TheStore();
    switch (root) {
        case 'C': return store.preferences;
        case 'L': return store.shared.empty() ? std::string() : store.shared + "/Tarnwell";
        case 'R': return store.shared.empty() ? std::string() : store.shared + "/Rallypoint";
        default: return std::string();
    }
}

// The key's first part names a file, so it must stay one name.
bool IsFileNamePart(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

std::string PrefsFilePath(const std::string& folder, const std::string& firstPart) {
    return folder + "/com.tarnwell." + firstPart + ".prefs";
}

// The registry path and the file of a value; false for arguments that
// cannot name one.
bool Locate(const char* key, const char* valueName, std::uint32_t flags, std::string* registryPath,
            std::string* filePath) {
    if (!key || !*key || !valueName || !*valueName) return false;
    std::string k = key;
    std::string firstPart = k.substr(0, k.find('\\'));
    if (!IsFileNamePart(firstPart)) return false;
    const char* root = RootName(flags);
    *registryPath = std::string(root) + "\\" + k + "\\" + valueName;
    std::string folder = RootFolder(root[0]);
    if (folder.empty()) return false;
    *filePath = PrefsFilePath(folder, firstPart);
    return true;
}

bool ReadLine(std::FILE* file, std::string* line, std::size_t limit) {
    line->clear();
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n')
        if (line->size() < limit) line->push_back(static_cast<char>(c));
    return c != EOF || !line->empty();
}

void ReadEntryValue(std::FILE* file, PrefsEntry* entry) {
    if (entry->type == '#') {
        std::string line;
        ReadLine(file, &line, 64);
        entry->number = static_cast<std::int32_t>(std::strtol(line.c_str(), nullptr, 10));
        return;
    }
    ReadEscaped(file, &entry->bytes);
}

// A read entry into the cache's form; strings keep their terminating zero.
void CacheEntry(const PrefsEntry& entry, RegCompatValue* value) {
    std::uint32_t length = static_cast<std::uint32_t>(entry.bytes.size());
    switch (entry.type) {
        case '#':
            value->type = kNumber;
            value->number = entry.number;
            break;
        case '$':
            value->bytes = CopyBytes(entry.bytes.c_str(), length + 1, __LINE__);
            value->type = kString;
            break;
        case '@':
            value->bytes = CopyBytes(entry.bytes.data(), length, __LINE__);
            value->length = length;
            value->type = kData;
            break;
        default: break;
    }
}

// Values already cached stay as they are: they are newer than the file.
void ReadPrefsFile(const std::string& filePath) {
    std::FILE* file = std::fopen(filePath.c_str(), "re");
    if (!file) return;  // a missing file reads as empty
    std::map<std::string, PrefsEntry> entries = ReadPrefs(file);
    std::fclose(file);
    for (const auto& entry : entries) {
        auto inserted = TheStore().cache.emplace(entry.first, RegCompatValue());
        if (inserted.second) CacheEntry(entry.second, &inserted.first->second);
    }
}

RegCompatValue* LoadFile(const std::string& registryPath, const std::string& filePath) {
    Store& store = TheStore();
    auto found = store.cache.find(registryPath);
    if (found != store.cache.end()) return &found->second;
    if (store.readFiles.insert(filePath).second) ReadPrefsFile(filePath);
    found = store.cache.find(registryPath);
    return found == store.cache.end() ? nullptr : &found->second;
}

RegCompatValue* Find(const char* key, const char* valueName, std::uint32_t flags, int type) {
    std::string registryPath, filePath;
    if (!Locate(key, valueName, flags, &registryPath, &filePath)) return nullptr;
    RegCompatValue* value = LoadFile(registryPath, filePath);
    return value && value->type == type ? value : nullptr;
}

// The cached entry to overwrite, after its file has been read once.
RegCompatValue* Slot(const char* key, const char* valueName, std::uint32_t flags) {
    std::string registryPath, filePath;
    if (!Locate(key, valueName, flags, &registryPath, &filePath)) return nullptr;
    LoadFile(registryPath, filePath);
    RegCompatValue* value = &TheStore().cache[registryPath];
    FreeBytes(value);
    return value;
}

// Text into a caller's buffer, cut to fit with its terminating zero; no
// buffer takes nothing.
void CopyCut(const char* text, std::size_t length, char* buffer, std::uint32_t size) {
    if (!buffer || size == 0) return;
    length = std::min<std::size_t>(length, size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
}

// One prefs file being rewritten: a temporary file beside it that replaces
// it only once it is complete on disk.
struct PendingFile {
    std::string path;
    std::string temporary;
    std::FILE* file = nullptr;
    bool written = false;
};

bool OpenPending(const std::string& registryPath, std::size_t secondSlash, PendingFile* pending) {
    std::string folder = RootFolder(registryPath[0]);
    std::size_t firstSlash = registryPath.find('\\');
    std::string firstPart = registryPath.substr(firstSlash + 1, secondSlash - firstSlash - 1);
    if (folder.empty() || !IsFileNamePart(firstPart)) return false;
    pending->path = PrefsFilePath(folder, firstPart);
    bool shared = registryPath[0] != 'C';
    if (!MakeFolders(folder, shared ? 0755 : 0700)) return false;
    struct stat st;
    // Never open up a folder that is a link to somewhere else, or not ours.
    if (shared && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(folder.c_str(), kSharedFolderMode);
    std::string pattern = pending->path + ".tmp-XXXXXX";
    int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    pending->temporary = pattern;
    pending->file = ::fdopen(fd, "w");
    if (!pending->file) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return false;
    }
    return true;
}

void WriteEntry(std::FILE* file, const std::string& registryPath, const RegCompatValue& value) {
    switch (value.type) {
        case kNumber: std::fprintf(file, "%c%s\n%d\n", '#', registryPath.c_str(), value.number); break;
        case kString:
            std::fprintf(file, "%c%s\n", '$', registryPath.c_str());
            WriteEscaped(file, value.bytes, std::strlen(static_cast<const char*>(value.bytes)));
            std::fputc('\n', file);
            break;
        case kData:
            std::fprintf(file, "%c%s\n", '@', registryPath.c_str());
            WriteEscaped(file, value.bytes, value.length);
            std::fputc('\n', file);
            break;
        default: break;
    }
}

// Replaces the old file by the new one, or deletes it when nothing was
// written. On any write failure the old file stays as it was.
void FinishPending(PendingFile* pending) {
    if (!pending->file) return;
    bool ok = std::fflush(pending->file) == 0 && !std::ferror(pending->file) && ::fsync(::fileno(pending->file)) == 0;
    ok = std::fclose(pending->file) == 0 && ok;
    if (!ok) {
        ::unlink(pending->temporary.c_str());
        return;
    }
    if (!pending->written) {
        ::unlink(pending->temporary.c_str());
        if (::unlink(pending->path.c_str()) == 0) SyncFolder(FolderOf(pending->path));
        return;
    }
    if (::rename(pending->temporary.c_str(), pending->path.c_str()) != 0) {
        ::unlink(pending->temporary.c_str());
        return;
    }
    SyncFolder(FolderOf(pending->path));
}

}  // namespace

std::map<std::string, PrefsEntry> ReadPrefs(std::FILE* file) {
    std::map<std::string, PrefsEntry> entries;
    int typeChar;
    std::string path;
    while ((typeChar = std::fgetc(file)) != EOF) {
        ReadLine(file, &path, kMaxRegistryPath);
        bool hasValue = typeChar == '#' || typeChar == '$' || typeChar == '@';
        auto inserted = entries.emplace(path, PrefsEntry());
        if (!inserted.second) {
            if (hasValue) {  // already read: skip its value line
                std::string skipped;
                ReadLine(file, &skipped, SIZE_MAX);
            }
            continue;
        }
        if (!hasValue) continue;
        inserted.first->second.type = static_cast<char>(typeChar);
        ReadEntryValue(file, &inserted.first->second);
    }
    return entries;
}

bool LoadString(const char* key, const char* valueName, std::uint32_t flags, char* buffer, std::uint32_t size) {
    RegCompatValue* value = Find(key, valueName, flags, kString);
    if (!value) return false;
    const char* text = static_cast<const char*>(value->bytes);
    CopyCut(text, std::strlen(text), buffer, size);
    return true;
}

bool LoadAliasPath(const char* key, const char* valueName, std::uint32_t flags, char* buffer, std::uint32_t size) {
    RegCompatValue* value = Find(key, valueName, flags, kData);
    std::string path;
    if (!value || value->length == 0 || !ResolveAliasRecord(value->bytes, value->length, &path)) return false;
    CopyCut(path.data(), path.size(), buffer, size);
    return true;
}

bool SaveNumber(const char* key, const char* valueName, std::uint32_t flags, std::int32_t number) {
    RegCompatValue* value = Slot(key, valueName, flags);
    if (!value) return false;
    value->type = kNumber;
    value->number = number;
    return true;
}

bool SaveString(const char* key, const char* valueName, std::uint32_t flags, const char* text) {
    if (!text) return false;
    RegCompatValue* value = Slot(key, valueName, flags);
    if (!value) return false;
    value->bytes = CopyBytes(text, static_cast<std::uint32_t>(std::strlen(text) + 1), __LINE__);
    value->type = value->bytes ? kString : kDeleted;
    return value->bytes != nullptr;
}

bool SaveData(const char* key, const char* valueName, std::uint32_t flags, const void* bytes, std::uint32_t length) {
    if (!bytes && length) return false;
    RegCompatValue* value = Slot(key, valueName, flags);
    if (!value) return false;
    value->bytes = CopyBytes(bytes, length, __LINE__);
    value->length = value->bytes ? length : 0;
    value->type = value->bytes ? kData : kDeleted;
    return value->bytes != nullptr;
}

bool SaveAliasPath(const char* key, const char* valueName, std::uint32_t flags, const char* path) {
    std::string record;
    if (!MakeAliasRecord(path, &record)) return false;
    return SaveData(key, valueName, flags, record.data(), static_cast<std::uint32_t>(record.size()));
}

// The value's file is read first, as a save does, so a value an earlier
// run wrote is deleted too and the next flush leaves it out.
bool DeleteValue(const char* key, const char* valueName, std::uint32_t flags) {
    std::string registryPath, filePath;
    if (!Locate(key, valueName, flags, &registryPath, &filePath)) return true;
    RegCompatValue* value = LoadFile(registryPath, filePath);
    if (value != nullptr) {
        FreeBytes(value);
        value->type = kDeleted;
    }
    return true;
}

void Flush() {
    Store& store = TheStore();
    std::map<std::string, PendingFile> files;  // by root and first key part
    for (auto& entry : store.cache) {
        const std::string& registryPath = entry.first;
        std::size_t first = registryPath.find('\\');
        std::size_t second = first == std::string::npos ? first : registryPath.find('\\', first + 1);
        if (second == std::string::npos) continue;
        std::string prefix = registryPath.substr(0, second);
        auto opened = files.find(prefix);
        if (opened == files.end()) {
            opened = files.emplace(prefix, PendingFile()).first;
            if (!OpenPending(registryPath, second, &opened->second)) opened->second.file = nullptr;
        }
        PendingFile& pending = opened->second;
        if (entry.second.type != kDeleted && pending.file) {
            WriteEntry(pending.file, registryPath, entry.second);
            pending.written = true;
        }
    }
    for (auto& entry : store.cache) FreeBytes(&entry.second);
    store.cache.clear();
    store.readFiles.clear();
    for (auto& file : files) FinishPending(&file.second);
}

}  // namespace KRegCompat
