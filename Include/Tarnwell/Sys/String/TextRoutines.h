// Small text routines: shortening a UTF-8 text in its middle, and formatted
// output to the standard error stream or to a callback, without a log file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tarnwell/Sys/File/File.h"

namespace Tarnwell::String {

// At most n characters (UTF-8 sequences count as one): a longer text keeps
// its first (n - 3) / 2 characters, "..." and its last ones. Null for a null
// text or out, outSize 0, n below 3 or outSize below n.
char* EllipsizeUtf8(const char* text, char* out, std::size_t outSize, std::size_t n);

// Directory-walk callbacks. The first sorts entries into the record's two
// lists (folder joined with the name); the second keeps folder names and
// hands every file entry on to the record's own callback.
struct SortedEntries {
    std::vector<std::string> directories;
    std::vector<std::string> files;
};
bool SortDirEntry(File::DirEntry* entry);  // userData: SortedEntries
struct FilesThenFolders {
    std::vector<std::string> directories;
    File::DirCallback callback;
    void* userData;
};
bool ForwardFileEntry(File::DirEntry* entry);  // userData: FilesThenFolders

}  // namespace Tarnwell::String

namespace Tarnwell::File {

// Walks the folder handing each file to callback at once, then each folder
// (isDirectory set) in walk order; a false answer stops the walk with false.
// False also when the folder cannot be walked.
bool ProcessDirFilesFirst(const char* path, void* userData, DirCallback callback, bool doNotFollowLinks);

}  // namespace Tarnwell::File

namespace Tarnwell::String {

using TextCallback = void (*)(const char* text);
// Both format into 4,096 bytes.
void PrintToStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintToCallback(TextCallback callback, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Tarnwell::String
