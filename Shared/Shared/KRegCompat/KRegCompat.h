// A registry-style store of named values (numbers, strings, data, file
// aliases) under three roots, kept in one small text file per root and
// top-level key. Values read or set are cached process-wide; Flush writes
// the cache back. Used from one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace KRegCompat {

enum RootFlags : std::uint32_t {
    kRootRallypoint = 2,    // "Rallypoint": <shared folder>/Rallypoint
    kRootLocalMachine = 4,  // "Local Machine": <shared folder>/Tarnwell
    // neither: "Current User", the user's preferences folder
};

bool LoadString(const char* key, const char* valueName, std::uint32_t flags, char* buffer, std::uint32_t size);
bool LoadAliasPath(const char* key, const char* valueName, std::uint32_t flags, char* buffer, std::uint32_t size);

bool SaveNumber(const char* key, const char* valueName, std::uint32_t flags, std::int32_t number);
bool SaveString(const char* key, const char* valueName, std::uint32_t flags, const char* text);
bool SaveData(const char* key, const char* valueName, std::uint32_t flags, const void* bytes, std::uint32_t length);
bool SaveAliasPath(const char* key, const char* valueName, std::uint32_t flags, const char* path);

bool DeleteValue(const char* key, const char* valueName, std::uint32_t flags);

// Writes every cached value back to its file and empties the cache.
void Flush();

// One entry of a prefs file: its type ('#' number, '$' string, '@' data; 0
// for a deleted value) and its number or unescaped bytes.
struct PrefsEntry {
    char type = 0;
    std::int32_t number = 0;
    std::string bytes;
};
// A prefs file's entries by registry path; a path's first entry counts.
std::map<std::string, PrefsEntry> ReadPrefs(std::FILE* file);

// The escaped form of the prefs files.
void WriteEscaped(std::FILE* file, const void* bytes, std::size_t length);
// Reads one escaped value up to the end of its line; false at end of file.
bool ReadEscaped(std::FILE* file, std::string* bytes);

}  // namespace KRegCompat
