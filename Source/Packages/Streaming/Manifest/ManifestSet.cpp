/*
 * Turns manifest text into maps of files, servers, server paths, timeslots, transports and
 * parameters, and answers lookups from them. Text comes from a local file or an HTTP download, and
 * both routes end in Parse, which feeds each line to a Parser; a line may name another manifest,
 * read into the same set. Resolve must run after reading, since it links files to server paths and
 * transports and merges timeslots into servers. File lookups and the weighted server choice then
 * work on that state. LoadManifest runs this sequence on one process-wide set and falls back to a
 * cached copy.
 */
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Source/Packages/Streaming/Manifest/ManifestCoverage.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Source/Packages/Streaming/Transport/TransportCallbacks.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Inode.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/String/CoreString.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Tarnwell::Streaming {

// srand seeds the one generator of the whole process, in whole seconds, so two objects made within
// a second restart the same sequence.
ManifestRandomNumberGenerator::ManifestRandomNumberGenerator() { std::srand(unsigned(std::time(nullptr))); }

// The result lies in 0 to n - 1; zero is tested first because a remainder by zero is undefined.
std::uint32_t ManifestRandomNumberGenerator::Next(std::uint32_t n) { return n ? std::uint32_t(std::rand()) % n : 0; }

}  // namespace Tarnwell::Streaming

namespace Tarnwell::Streaming::Manifests {
namespace {

constexpr std::int32_t kCategoryManifest = 20;
constexpr std::int32_t kCategoryDownload = 21;
// The outermost text has depth 0 and Nested demands depth + 1 < 8, so depths 0 to 7 are read and a
// manifest that names itself ends in failure.
constexpr int kMaxNesting = 8;  // manifests naming manifests
// 64 MiB, or 67108864 bytes. The limit also keeps a file's size within the 32-bit count that
// ReadFileAt is given.
constexpr std::uint32_t kMaxManifestBytes = 64u << 20;
constexpr int kIndirectTries = 5;

ManifestSet* g_set = nullptr;
// Absolute form of the folder that network manifests may place files in. While it is empty,
// InsideFolder refuses every path.
std::string g_dataFolder;

void Report(std::int32_t code, std::int32_t category, const char* format, ...) __attribute__((format(printf, 3, 4)));

void Report(std::int32_t code, std::int32_t category, const char* format, ...) {
    // Longer messages are cut at 2047 characters, as vsnprintf keeps the last byte for the
    // terminator.
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    ErrorList::Add(code, text, category);
}

bool Is(const std::string& key, const char* name) { return strcasecmp(key.c_str(), name) == 0; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The end is exclusive, and text of blanks alone gives an empty string.
std::string Trim(const char* begin, const char* end) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;
    return std::string(begin, end);
}

// The id that keys the files map. Parser::File takes 0 as unusable and refuses the file.
std::uint32_t PathId(const std::string& key) { return Inode::GetInode(String::ToCoreString(key)); }

std::string Separated(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// The folder made absolute, with '/' separators and a trailing one.
std::string FolderPrefix(const char* folder) {
    std::string prefix = MakeLocalPath(folder ? folder : "");
    // The trailing separator keeps "/data" from matching "/database/x". The empty test comes first
    // because back() on an empty string is undefined.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return prefix;
}

// A path lies inside a folder when, with no ".." segment, it begins with the
// folder's absolute form.
bool InsideFolder(const std::string& localPath, const std::string& folder) {
    if (folder.empty()) return false;
    const std::string prefix = FolderPrefix(folder.c_str());
    // The folder itself does not count as inside, and unlike the directory listings this
    // comparison respects case.
    if (localPath.size() <= prefix.size() || localPath.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t start = 0;
    // Checks whole segments, so "a/../b" is refused while "a/..b" passes. After the last segment
    // start becomes size + 1, which ends the loop.
    while (start <= localPath.size()) {
        std::size_t end = localPath.find('/', start);
        if (end == std::string::npos) end = localPath.size();
        if (localPath.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Keeps the closing slash, so the result can be compared with FolderPrefix directly; a bare name
// gives an empty string.
std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

// One text's walk over its lines; the set's items are filled as they come.
class ManifestSet::Parser {
public:
    Parser(ManifestSet* set, bool fromNetwork, int depth) : m_set(set), m_network(fromNetwork), m_depth(depth) {}

    // False ends the whole parse. The open item is offered the key before Tag is, so a key it
    // accepts never starts a new item.
    bool Line(const std::string& key, const std::string& value) {
        if (Is(key, "version")) return Version(value);
        if (Is(key, "manifest")) return Nested(value, "manifest tag failed");
        // The empty list lets any server compete, but only those read so far are known, and their
        // timeslots are not merged until Resolve. With no usable server the value stands alone as
        // the source.
        if (Is(key, "manifest_partial")) return Nested(m_set->ChooseServer({}) + value, "manifest_partial tag failed");
        if (m_current && m_current->SetAttribute(key.c_str(), value.c_str())) {
            // Tested after every accepted attribute, because the location may come on any line of
            // the server's block.
            if (m_network && m_currentServer && StartsWithNoCase(m_currentServer->location, "file://")) RefuseServer();
            return true;
        }
        if (!Tag(key, value)) {
            Report(0, kCategoryManifest, "ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed");
            // Without an open item, the attribute lines that follow an unknown tag cannot land in
            // the item before it. Parsing itself goes on.
            m_current = nullptr;
            m_currentServer = nullptr;
        }
        return true;
    }

private:
    bool Version(const std::string& value) {
        m_set->version = std::atoi(value.c_str());
        // The number is stored first; a 1 then ends the parse as a failure.
        return m_set->version != 1;
    }

    bool Nested(const std::string& source, const char* failure) {
        // The network mark is handed down, so a local path named by a downloaded manifest is still
        // held to the network rules. A nested failure also fails the outer text.
        if (m_depth + 1 < kMaxNesting && m_set->ReadManifestFrom(source.c_str(), m_network, m_depth + 1)) return true;
        Report(0, kCategoryManifest, "ManifestInfo::ReadDirectFileFromBuffer - %s", failure);
        return false;
    }

    template <class Item>
    Item* Fresh(std::map<std::string, Item>& map, const std::string& key) {
        // A repeated key starts over with default values instead of merging. Map nodes do not move
        // on insertion, so the returned pointer outlasts later additions.
        auto it = map.find(key);
        if (it == map.end()) it = map.emplace(key, Item(key)).first;
        else it->second = Item(key);
        return &it->second;
    }

    bool Tag(const std::string& key, const std::string& value) {
        // Cleared for every tag, so the location check in Line applies only while a server is
        // open.
        m_currentServer = nullptr;
        if (Is(key, "file")) m_current = File(value);
        else if (Is(key, "server")) m_current = m_currentServer = Fresh(m_set->servers, value);
        else if (Is(key, "serverpath")) m_current = Fresh(m_set->serverpaths, value);
        else if (Is(key, "timeslot")) m_current = Fresh(m_set->timeslots, value);
        else if (Is(key, "transport")) m_current = Fresh(m_set->transports, value);
        else if (Is(key, "parameter")) m_current = Fresh(m_set->parameters, value);
        else return false;
        return true;
    }

    ManifestItem* File(const std::string& key) {
        FileItem item(key);
        item.localPath = MakeLocalPath(key);
        const std::uint32_t id = PathId(key);
        // A network manifest must not turn files outside the data folder
        // (the Agent's own database, say) into partial files.
        if (id == 0 || (m_network && !InsideFolder(item.localPath, g_dataFolder))) {
            Report(0, kCategoryManifest,
                   "ManifestInfo::ReadDirectFileFromBuffer - File outside the data folder refused: %s", key.c_str());
            m_refused = FileItem(key);
            return &m_refused;
        }
        auto it = m_set->files.find(id);
        if (it == m_set->files.end()) it = m_set->files.emplace(id, item).first;
        else it->second = item;
        return &it->second;
    }

    void RefuseServer() {
        Report(0, kCategoryManifest, "ManifestInfo::ReadDirectFileFromBuffer - Local server location refused: %s",
               m_currentServer->key.c_str());
        m_set->servers.erase(m_currentServer->key);
        m_refusedServer = ServerItem("");
        m_current = &m_refusedServer;
        m_currentServer = nullptr;
    }

    ManifestSet* m_set;
    bool m_network;
    int m_depth;
    ManifestItem* m_current = nullptr;
    ServerItem* m_currentServer = nullptr;
    FileItem m_refused{""};
    ServerItem m_refusedServer{""};
};

ManifestSet::ManifestSet() : m_generator(std::make_unique<ManifestRandomNumberGenerator>()) {}

// Created on first use. The pointer must not be kept across DestroyManifestSet, which LoadManifest
// also calls when a load fails.
ManifestSet* GetManifestSet() {
    if (!g_set) g_set = new ManifestSet;
    return g_set;
}

void DestroyManifestSet() {
    delete g_set;
    g_set = nullptr;
}

// Needs to be set before a network manifest is read; null clears it, and all files of such
// manifests are then refused.
void SetDataFolder(const char* folder) { g_dataFolder = folder ? MakeLocalPath(folder) : std::string(); }

std::string MakeLocalPath(const std::string& key) {
    char absolute[1024];
    // When no absolute form can be made, the key itself is used with its separators unified.
    if (!File::MakeAbsolutePath(key.c_str(), absolute, sizeof absolute, false)) return Separated(key);
    return Separated(absolute);
}

bool LoadManifest(const char* source, const char* cachePath) {
    if (!source) return true;
    ManifestSet* set = GetManifestSet();
    // Reading adds to whatever the set already holds. A failed cache write does not fail the load.
    if (set->ReadManifest(source) && set->Resolve()) {
        if (cachePath) set->WriteManifest(cachePath);
        return true;
    }
    // A failed read may have left half the items behind, so the set is dropped before the cache is
    // tried. The null cache path limits this to one retry and keeps the cache from being rewritten
    // from itself.
    DestroyManifestSet();
    return cachePath ? LoadManifest(cachePath, nullptr) : false;
}

bool ManifestSet::ReadManifest(const char* source) { return ReadManifestFrom(source, false, 0); }

bool ManifestSet::ReadManifestFrom(const char* source, bool fromNetwork, int depth) {
    // The network flag is not passed on here because downloaded text is parsed as network text
    // whoever named it.
    if (StartsWithNoCase(source, "http://") || StartsWithNoCase(source, "https://"))
        return ReadIndirectFileAt(source, depth);
    return ReadDirectFileFrom(source, fromNetwork, depth);
}

bool ManifestSet::ReadDirectFileFrom(const char* path, bool fromNetwork, int depth) {
    File::FileHandle handle = nullptr;
    std::string text;
    bool loaded = File::OpenFile(path, File::kModeRead | File::kModeMustExist | File::kModeShareRead, &handle);
    if (loaded) {
        File::FileInfo info;
        // An empty file counts as a failed load, as does one above the size limit.
        loaded = File::GetFileInfo(handle, &info) && info.size > 0 && info.size <= kMaxManifestBytes;
        if (loaded) {
            text.resize(std::size_t(info.size));
            loaded = File::ReadFileAt(handle, text.data(), 0, std::uint32_t(info.size));
        }
        // Runs whether or not the read succeeded, so the handle is released on each path.
        File::CloseUnwritten(handle);
    }
    if (!loaded) {
        Report(0, kCategoryManifest, "Manifests::ReadDirectFile - LoadFile failed");
        return false;
    }
    if (!Parse(text.data(), text.size(), fromNetwork, depth)) {
        Report(0, kCategoryManifest, "Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed");
        return false;
    }
    return true;
}

bool ValidateMD5(const char* url, const std::string& body) {
    const char* name = url;
    for (const char* p = url; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    // Searched from the last path component on, so a dash in a folder or host name is not mistaken
    // for the one before the digest.
    const char* dash = std::strrchr(name, '-');
    // The digest is the 32 characters after the last dash, and anything behind them, such as an
    // extension, is ignored. A name without one passes with a warning.
    if (!dash || std::strlen(dash + 1) < 32) {
        Report(0, kCategoryManifest, "%s - Warning, failed to find MD5 from %s", "ValidateMD5", url);
        return true;
    }
    std::uint8_t expected[16], actual[16];
    // Byte i comes from characters 1 + 2i and 2 + 2i after the dash: '4' and 'f' give 0x4f. The
    // last byte reads offsets 31 and 32, which the length test above guarantees.
    for (int i = 0; i < 16; ++i) expected[i] = std::uint8_t(HexDigit(dash[1 + 2 * i]) << 4 | HexDigit(dash[2 + 2 * i]));
    MD5::Compute(body.data(), std::uint32_t(body.size()), actual);
    return std::memcmp(expected, actual, sizeof actual) == 0;
}

bool ManifestSet::ReadIndirectFileAt(const char* url, int depth) {
    System_Streaming::HttpCallback callback;
    std::uint32_t delay = 100;
    int lastResult = 0;
    for (int attempt = 0; attempt < kIndirectTries; ++attempt) {
        // A call that returns false but has completed the callback still counts as started, so its
        // result code is reported.
        const bool started = URL::Download(url, &callback) || callback.completed;
        if (started) {
            callback.Wait();
            if (callback.result != URL::Success) {
                Report(callback.result, kCategoryDownload, "%s - HTTP Download failed for %s. Error Code: %d",
                       "ReadIndirectFile", url, callback.result);
            } else if (ValidateMD5(url, callback.text)) {
                // A text that arrived but does not parse is not fetched again; only download and
                // digest failures go round the loop.
                return Parse(callback.text.data(), callback.text.size(), true, depth);
            } else {
                Report(0, kCategoryManifest, "%s - MD5 validation failed for %s", "ReadIndirectFile", url);
            }
        }
        // Copied before Reset, because the timeout test and the final report still need it.
        lastResult = started ? callback.result : 0;
        callback.Reset();
        // Only a timeout earns the next try more time. The pause grows after any failure: 100,
        // 200, 400, 800, 1600.
        if (lastResult == URL::TimedOut) callback.SetTimeout(callback.GetTimeoutMs() * 2);
        Thread::Sleep(delay);
        delay *= 2;
    }
    if (lastResult != 0)
        Report(lastResult, kCategoryManifest, "FileManifest::ReadIndirectFile - DownloadURL failed - %s", url);
    else Report(0, kCategoryManifest, "FileManifest::ReadIndirectFile - DownloadURL failed with no error");
    return false;
}

bool ManifestSet::Parse(const char* text, std::size_t length, bool fromNetwork, int depth) {
    std::array<std::uint8_t, 16> digest;
    MD5::Compute(text, std::uint32_t(length), digest.data());
    // Recorded before parsing, so a text that later fails is listed too, and a nested manifest's
    // digest follows its parent's.
    digests.push_back(digest);
    Parser parser(this, fromNetwork, depth);
    const char* end = text + length;
    const char* cursor = text;
    // A zero byte ends the text early, even before the given length.
    while (cursor < end && *cursor) {
        const char* stop = cursor;
        while (stop < end && *stop && *stop != '\r' && *stop != '\n') ++stop;
        // Skips the whole run of line breaks, so "\r\n" counts as one break and empty lines
        // vanish.
        const char* next = stop;
        while (next < end && (*next == '\r' || *next == '\n')) ++next;
        const std::string line = Trim(cursor, stop);
        cursor = next;
        if (line.empty()) continue;
        const std::size_t first = line.find('=');
        if (first == std::string::npos) {
            Report(0, kCategoryManifest, "ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed");
            return false;
        }
        // The key ends at the first '=' and the value starts after the last: "a=b=c" gives key "a"
        // and value "c". With a single '=' both positions are the same.
        const std::size_t last = line.rfind('=');
        const std::string key = Trim(line.data(), line.data() + first);
        const std::string value = Trim(line.data() + last + 1, line.data() + line.size());
        if (!parser.Line(key, value)) return false;
    }
    return true;
}

bool ManifestSet::Resolve() {
    // A missing reference only clears this flag, so everything that can be linked still is before
    // the failure is returned.
    bool ok = true;
    for (auto& [id, file] : files) {
        if (file.size == 0) continue;
        // On the first run path holds the server path's name; it is then saved in pathName and
        // path is overwritten with the prefix. A later run must look up pathName, since path is no
        // longer a name.
        const std::string name = file.pathName.empty() ? file.path : file.pathName;
        if (!name.empty()) {
            auto path = serverpaths.find(name);
            if (path == serverpaths.end()) {
                ok = false;
            } else {
                file.pathName = name;
                file.path = path->second.path;
            }
        }
        // Cleared first so that no pointer from an earlier run survives. The new one points into
        // the transports map and is valid only while that entry exists.
        file.transport = nullptr;
        if (!file.transportitem.empty()) {
            auto transport = transports.find(file.transportitem);
            if (transport != transports.end()) file.transport = &transport->second;
            else if (version >= 2) ok = false;
        }
    }
    for (auto& [name, server] : servers) {
        for (const std::string& id : server.timeslotid) {
            auto slot = timeslots.find(id);
            if (slot == timeslots.end()) ok = false;
            else server.AddTimeslot(slot->second);
        }
    }
    return ok;
}

bool ManifestSet::WriteManifest(const char* path) const {
    std::string text, item;
    char line[32];
    std::snprintf(line, sizeof line, "version=%d\r\n", version);
    text = line;
    for (const auto& entry : transports) {
        entry.second.Write(&item);
        text += item;
    }
    for (const auto& entry : servers) {
        entry.second.Write(&item);
        text += item;
    }
    for (const auto& entry : serverpaths) {
        entry.second.Write(&item);
        text += item;
    }
    for (const auto& entry : files) {
        if (entry.second.size <= 0) continue;
        entry.second.Write(&item);
        text += item;
    }
    // Written aside and moved over the old copy, so a crash never leaves a
    // torn cache.
    const std::string temporary = std::string(path) + ".tmp";
    File::FileHandle handle = nullptr;
    if (!File::OpenFile(temporary.c_str(), File::kModeRead | File::kModeWrite | File::kModeCreateOrTruncate, &handle))
        return false;
    // The flush comes before the move, so the final name is not given to data that is still
    // unwritten.
    bool ok = File::WriteFile(handle, text.data(), std::uint32_t(text.size())) && File::Flush(handle);
    // CloseFile stands first in the condition so that it runs even after a failed write.
    ok = File::CloseFile(handle) && ok;
    ok = ok && File::MoveFileReplacing(temporary.c_str(), path);
    if (!ok) (void)File::DeleteFile(temporary.c_str());  // a stray temporary is never read
    return ok;
}

const FileItem* ManifestSet::FindFile(std::uint32_t id) const {
    auto it = files.find(id);
    // An inactive file is reported as absent, which also hides it from BuildSourceUrl,
    // GetFileTransport and the server retry calls.
    return it != files.end() && it->second.active ? &it->second : nullptr;
}

FileItem* ManifestSet::FindFile(std::uint32_t id) {
    auto it = files.find(id);
    return it != files.end() && it->second.active ? &it->second : nullptr;
}

FileItem* ManifestSet::FindInactiveFile(std::uint32_t id) {
    auto it = files.find(id);
    return it != files.end() && !it->second.active ? &it->second : nullptr;
}

void ManifestSet::SetFileActive(std::uint32_t id, bool active) {
    // Searches the map itself, since FindFile would not return an inactive file to switch back on.
    // Unknown ids are ignored.
    auto it = files.find(id);
    if (it != files.end()) it->second.active = active ? 1 : 0;
}

void ManifestSet::ActivateFilesByTags(const std::vector<std::string>& tags) {
    for (auto& entry : files) {
        // Gives UpdateCoveredFlag the names and covered members it works on, without copying the
        // tags. The result replaces active for every file, so earlier SetFileActive choices are
        // lost.
        struct {
            const std::vector<std::string>& names;
            std::uint8_t covered;
        } view{entry.second.tag, 0};
        UpdateCoveredFlag(&view, tags);
        entry.second.active = view.covered;
    }
}

void ManifestSet::SetFileItem(std::uint32_t id, const FileItem& item) {
    FileItem& stored = files.insert_or_assign(id, item).first->second;
    // A transport or server path with the file's own key is adopted by name only; Resolve has to
    // run afterwards to turn the names into a pointer and a prefix.
    if (transports.count(stored.key)) stored.transportitem = stored.key;
    if (serverpaths.count(stored.key)) stored.path = stored.key;
}

void ManifestSet::RemoveFileItem(std::uint32_t id) { files.erase(id); }

bool ManifestSet::EnumerateFiles(FileCallback callback, void* userData) {
    for (auto& entry : files) {
        FileItem& file = entry.second;
        if (!file.active || file.size == 0) continue;
        // Rebuilt on each pass from the current path, without a server location; path holds the
        // prefix only after Resolve.
        file.remotePath = file.path + file.name;
        // The callback must not remove the file it is handed, as the loop still stands on that
        // entry. Returning false stops the walk.
        if (!callback({file.localPath, file.remotePath, file.flags, file.size}, userData)) return false;
    }
    return true;
}

std::vector<std::string> ManifestSet::ListDirectoryFiles(const char* folder) const {
    const std::string prefix = FolderPrefix(folder);
    std::vector<std::string> out;
    for (const auto& entry : files) {
        const FileItem& file = entry.second;
        if (!file.active || file.size <= 0) continue;
        // Only direct children match: under "/d/", "/d/a.bin" yields "a.bin" while "/d/s/b.bin" is
        // left out. Case is ignored.
        if (strcasecmp(DirectoryPart(file.localPath).c_str(), prefix.c_str()) == 0)
            out.push_back(file.localPath.substr(prefix.size()));
    }
    return out;
}

std::vector<std::string> ManifestSet::ListDirectories(const char* folder) const {
    const std::string prefix = FolderPrefix(folder);
    std::vector<std::string> out;
    for (const auto& entry : files) {
        const FileItem& file = entry.second;
        if (!file.active || file.size == 0 || !StartsWithNoCase(file.localPath, prefix)) continue;
        // The whole relative directory is listed, not its first level: "/d/s/t/b.bin" under "/d/"
        // gives "s/t/". A file directly in the folder gives an empty part and adds nothing.
        const std::string part = DirectoryPart(file.localPath.substr(prefix.size()));
        if (!part.empty() && std::find(out.begin(), out.end(), part) == out.end()) out.push_back(part);
    }
    return out;
}

bool ManifestSet::AddLocalPartialFile(const char* path) {
    using namespace Tarnwell::File;
    FileHandle handle = nullptr;
    // The wider mode is tried only after the plain read fails, and the call gives up only when
    // both do.
    if (!OpenFile(path, kModeRead | kModeShareRead | kModeMustExist, &handle) &&
        !OpenFile(path, kModeRead | kModeWrite | kModeShareRead | kModeShareWrite | kModeMustExist, &handle))
        return false;
    std::uint32_t chunkSize = 0;
    std::int64_t dataSize = 0;
    std::int32_t fileVersion = 0;
    const bool partial = Storage::ReadPartialFileHeader(handle, nullptr, &chunkSize, &dataSize, &fileVersion);
    CloseUnwritten(handle);
    if (!partial) return false;
    FileItem item(path);
    item.name = path;
    // A server path name, not a prefix: for a file of nonzero size, Resolve fails unless the
    // manifest defines an entry with this name.
    item.path = "old-version1-base";
    item.localPath = Separated(path);
    item.remotePath = path;
    item.size = dataSize;
    item.fileversion = fileVersion;
    SetFileItem(PathId(path), item);
    return true;
}

std::string ManifestSet::ChooseServer(const std::vector<std::string>& allowed) {
    const Time::Value now = Time::Now();
    Time::Value ofDay = now % kDay;
    // The remainder of a negative time is negative in C++: one hour before the epoch gives -1 h,
    // which becomes 23 h.
    if (ofDay < 0) ofDay += kDay;
    // Integer division drops the seconds, so 10:30:45 is looked up as 10:30.
    return ChooseServerAt(allowed, ofDay / kMinute * kMinute);
}

std::string ManifestSet::ChooseServerAt(const std::vector<std::string>& allowed, Time::Value timeOfDay) {
    struct Candidate {
        ServerItem* server;
        std::uint32_t runningSum;
    };
    // Every qualifying server takes part, however many there are.
    std::vector<Candidate> kept;
    std::uint32_t total = 0;
    auto consider = [&](ServerItem& server) {
        const std::int32_t weight = server.WeightAt(timeOfDay);
        // A server whose weight would overflow the total is left out, so the running sums strictly
        // rise and the search below stays valid.
        if (weight <= 0 || total > UINT32_MAX - std::uint32_t(weight)) return;
        total += std::uint32_t(weight);
        kept.push_back({&server, total});
    };
    if (allowed.empty()) {
        for (auto& entry : servers) consider(entry.second);
    } else {
        // Names without a server are skipped, and a name listed twice counts twice. If none
        // qualifies there is no fallback to the other servers.
        for (const std::string& name : allowed) {
            auto it = servers.find(name);
            if (it != servers.end()) consider(it->second);
        }
    }
    if (total == 0) return "";
    // Weights 3 and 1 give running sums 3 and 4 and a draw from 0 to 3: 0, 1 and 2 pick the first
    // server, 3 the second.
    const std::uint32_t r = m_generator->Next(total);
    for (const Candidate& c : kept) {
        if (c.runningSum > r) {
            ++c.server->useCount;
            return c.server->location;
        }
    }
    return "";
}

std::string ManifestSet::BuildSourceUrl(std::uint32_t id) {
    const FileItem* file = FindFile(id);
    if (!file) return "";
    // The parts are joined without separators, so location and path must bring their own slashes.
    // With no eligible server the result is just path and name.
    return ChooseServer(file->validserver) + file->path + file->name;
}

const TransportItem* ManifestSet::GetFileTransport(std::uint32_t id) const {
    const FileItem* file = FindFile(id);
    return file ? file->transport : nullptr;
}

// Servers are tried in key order, so with overlapping locations the first key wins, not the
// longest match. An empty location is passed over because it would be a prefix of any URL.
ServerItem* ManifestSet::FirstServerFor(const char* url) {
    for (auto& entry : servers)
        if (!entry.second.location.empty() && StartsWithNoCase(url, entry.second.location)) return &entry.second;
    return nullptr;
}

std::int32_t ManifestSet::GetServerRetries(std::uint32_t id, const char* url) const {
    if (!FindFile(id)) return 5;
    // The cast only reaches the non-const lookup; nothing is changed through the pointer. The
    // fallback of 5 equals the default of maxretry.
    ServerItem* server = const_cast<ManifestSet*>(this)->FirstServerFor(url);
    return server ? server->maxretry : 5;
}

void ManifestSet::DeactivateServers(std::uint32_t id, const char* url) {
    if (!FindFile(id)) return;
    for (auto& entry : servers) {
        ServerItem& server = entry.second;
        // Takes out every matching server that permits it, not just the first. An inactive server
        // weighs 0, so ChooseServerAt no longer picks it.
        if (server.candeactivate > 0 && StartsWithNoCase(url, server.location)) server.active = 0;
    }
}

}  // namespace Tarnwell::Streaming::Manifests
