/*
 * Merges the settings files in the ETF folder into one map, fills the gaps with defaults, and
 * writes the entries marked changed to the launcher's own run-once file. The first GetValue() or
 * SetValue() loads the map, and later calls work in memory. WriteRunOnce() uses the map as it
 * stands without loading it, so one of those calls must come first if settings from an earlier
 * run-once file are to be kept.
 */
#include "Launcher/App/Product/GameConfigFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Launcher/Backend/System/SystemFacts.h"
#include "Tarnwell/Sys/File/File.h"

namespace Aurelis {

namespace {

constexpr std::size_t kBaseFolderBound = 1023;
constexpr std::size_t kReadBound = 199;  // keys and values read from a file
constexpr std::size_t kValueBound = 99;  // values handed out
constexpr std::size_t kMaxFile = 1024 * 1024;
constexpr const char kOwnRunOnce[] = "RunOnce_Launcher.etf";

bool IsDelimiter(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"'; }

bool ReadAll(const std::string& path, std::string& text) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return false;
    text.clear();
    char chunk[4096];
    std::size_t got;
    while (text.size() < kMaxFile && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return true;
}

}  // namespace

GameConfigFile::GameConfigFile(const std::string& baseFolder, std::function<std::string()> gameLocale)
    : m_baseFolder(baseFolder.substr(0, kBaseFolderBound)), m_gameLocale(std::move(gameLocale)) {}

// "/games/a" and "/games/a/" both give "/games/a/ETF"; an empty base gives a path relative to the
// working directory.
std::string GameConfigFile::EtfFolder() const {
    if (m_baseFolder.empty()) return "ETF";
    return m_baseFolder + (m_baseFolder.back() == '/' ? "" : "/") + "ETF";
}

bool GameConfigFile::GetValue(const std::string& key, std::string& value) {
    Load();
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return false;
    // Only the copy handed out is cut to 99 characters; the stored value stays whole for writing.
    value = it->second.value.substr(0, kValueBound);
    return true;
}

// Returns whether the key was already present, not whether anything changed. Setting an equal
// value leaves the entry's changed flag as it was, so a setting that already matches is not
// written out needlessly.
bool GameConfigFile::SetValue(const std::string& key, const std::string& value) {
    Load();
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        m_entries[key] = Entry{value, true};
        return false;
    }
    if (it->second.value != value) it->second = Entry{value, true};
    return true;
}

void GameConfigFile::Load() {
    if (m_loaded) return;
    // Set before reading, so a missing folder is not tried again and leaves just the defaults.
    m_loaded = true;
    const std::string folder = EtfFolder();
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (::fnmatch("Config.etf", entry->d_name, FNM_CASEFOLD) == 0 ||
                ::fnmatch("RunOnce*.etf", entry->d_name, FNM_CASEFOLD) == 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    // readdir gives no fixed order, yet later files override earlier ones, so the names are sorted
    // without regard to case. This puts Config.etf before every RunOnce file.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    // Entries from the launcher's own file are marked changed because WriteRunOnce() replaces that
    // file; unmarked, they would be lost at the next write.
    for (const std::string& name : names) ParseFile(folder + "/" + name, strcasecmp(name.c_str(), kOwnRunOnce) == 0);
    ApplyDefaults();
}

void GameConfigFile::ParseFile(const std::string& path, bool changed) {
    std::string text;
    if (ReadAll(path, text)) ParseText(text, changed);
}

void GameConfigFile::ParseText(const std::string& text, bool changed) {
    std::size_t position = 0;
    std::string key, value;
    while (ParseNextSet(text, position, key, value)) m_entries[key] = Entry{value, changed};
}

// Finds the next "SET " from position on and takes two words after it, skipping blanks and quotes:
// SET gxApi "D3D11" gives gxApi and D3D11. Position always moves past the match, so the caller's
// loop ends.
bool GameConfigFile::ParseNextSet(const std::string& text, std::size_t& position, std::string& key,
                                  std::string& value) {
    const std::size_t found = text.find("SET ", position);
    if (found == std::string::npos) return false;
    std::size_t p = found + 4;
    auto word = [&](std::string& out) {
        while (p < text.size() && IsDelimiter(text[p])) ++p;
        const std::size_t start = p;
        while (p < text.size() && !IsDelimiter(text[p]) && p - start < kReadBound) ++p;
        out.assign(text, start, p - start);
    };
    word(key);
    word(value);
    position = p;
    return true;
}

void GameConfigFile::ApplyDefaults() {
    const std::string locale = m_gameLocale ? m_gameLocale() : std::string();
    const bool chinese = locale == "zhCN" || locale == "enCN";
    std::map<std::string, std::string> defaults = {
        {"gxWindow", chinese ? "1" : "0"},
        {"gxMaximize", chinese ? "1" : "0"},
        {"Sound_EnableHardware", "0"},
        {"gxApi", "D3D11"},
        {"launchThirtyTwoBitClient", SystemInfo::Is64BitCapable() ? "0" : "1"},
    };
    if (chinese) defaults["overridearchive"] = "1";
    // emplace leaves existing keys alone, so a default never overrides a file. The false flag
    // keeps defaults out of the run-once file until SetValue() changes them.
    for (const auto& entry : defaults) m_entries.emplace(entry.first, Entry{entry.second, false});
}

// Lines are written whole, however long: a line cut short would lose its
// line feed and run into the next setting.
std::string GameConfigFile::RunOnceText() const {
    std::string text;
    for (const auto& entry : m_entries)
        if (entry.second.changed) text += "SET " + entry.first + " \"" + entry.second.value + "\"\n";
    return text;
}

// True means the file now matches the changed entries, which includes having none to write.
bool GameConfigFile::WriteRunOnce() {
    const std::string folder = EtfFolder();
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        (void)Tarnwell::File::CreateDirectory(folder.c_str(), true);  // the write below fails without it
    }
    const std::string path = folder + "/" + kOwnRunOnce;
    const std::string fresh = path + ".new";  // renamed over the old file: never a torn one
    const int fd = Tarnwell::File::OpenForWriting(fresh.c_str(), O_TRUNC);
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!file) {
        // When fdopen fails it has not taken over the descriptor, so it is closed here; on success
        // fclose closes it.
        if (fd >= 0) ::close(fd);
        return false;
    }
    const std::string text = RunOnceText();
    const bool any = !text.empty();
    // The data is flushed and synced before the rename, so the final name is not given to contents
    // still waiting to reach the disk.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
                         ::fsync(fileno(file)) == 0;
    std::fclose(file);
    if (!any || !written) {
        ::unlink(fresh.c_str());
        // With nothing changed, the old run-once file goes too, or its outdated settings would be
        // read again at the next load.
        if (!any) ::unlink(path.c_str());
        return written;
    }
    return ::rename(fresh.c_str(), path.c_str()) == 0;
}

}  // namespace Aurelis
