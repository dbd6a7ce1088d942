/*
 * Shortens UTF-8 text by characters rather than bytes, collects directory entries, and prints
 * formatted messages. The directory callbacks receive their collector through the entry's
 * userData; the files-first walk passes files on while it runs and reports folders after it ends.
 * The print functions format into a fixed stack buffer.
 */
#include "Tarnwell/Sys/String/TextRoutines.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Tarnwell/Sys/String/Utf.h"

namespace Tarnwell::String {
namespace {

// Longer messages are cut to 4095 bytes plus the terminator.
constexpr std::size_t kFormatBytes = 4096;

// UTF-8 continuation bytes have the top bits 10; any other byte begins a character.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offsets where the characters start, and the text's end.
std::vector<std::size_t> CharacterStarts(const char* text) {
    std::vector<std::size_t> starts;
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < length; ++i)
        if (!IsContinuation(text[i])) starts.push_back(i);
    // The end offset makes the size one more than the character count: "aé" gives 0, 1, 3.
    starts.push_back(length);
    return starts;
}

// Appends bytes, never more than room - 1 in all, cut on a character start.
void Append(char* out, std::size_t room, std::size_t* used, const char* from, std::size_t bytes) {
    // Equality must cut too, as the terminator needs a byte. The loop below tests the first
    // dropped byte: if it is a continuation, the cut would split a character.
    if (*used + bytes >= room) {
        bytes = room - 1 - *used;
        while (bytes > 0 && IsContinuation(from[bytes])) --bytes;
    }
    std::memcpy(out + *used, from, bytes);
    *used += bytes;
    out[*used] = '\0';
}

}  // namespace

// n counts characters and outSize bytes, so multi-byte text within n characters can still be cut
// to fit.
char* EllipsizeUtf8(const char* text, char* out, std::size_t outSize, std::size_t n) {
    if (!text || !out || outSize == 0 || n < 3 || outSize < n) return nullptr;
    const std::vector<std::size_t> starts = CharacterStarts(text);
    const std::size_t characters = starts.size() - 1;
    std::size_t used = 0;
    out[0] = '\0';
    if (characters <= n) {
        Append(out, outSize, &used, text, starts.back());
        return out;
    }
    const std::size_t head = (n - 3) / 2;
    // Even lengths give the spare character to the tail: n 10 keeps 3 + 3 + 4, n 9 keeps 3 + 3 +
    // 3. At n 3 both are 0, leaving just the dots.
    const std::size_t tail = head + (n % 2 == 0 ? 1 : 0);
    Append(out, outSize, &used, text, starts[head]);
    Append(out, outSize, &used, "...", 3);
    const std::size_t from = starts[characters - tail];
    Append(out, outSize, &used, text + from, starts.back() - from);
    return out;
}

// userData must point to a SortedEntries. Returns true for every entry.
bool SortDirEntry(File::DirEntry* entry) {
    auto* sorted = static_cast<SortedEntries*>(entry->userData);
    std::string path = entry->directory;
    if (!path.empty() && path.back() != '/') path += '/';
    path += entry->name;
    (entry->isDirectory ? sorted->directories : sorted->files).push_back(path);
    return true;
}

bool ForwardFileEntry(File::DirEntry* entry) {
    auto* walk = static_cast<FilesThenFolders*>(entry->userData);
    if (entry->isDirectory) {
        walk->directories.push_back(entry->name);
        return true;
    }
    File::DirEntry forwarded = *entry;
    // The walk occupied userData, so the caller's own pointer is put back in a copy before its
    // callback sees the entry.
    forwarded.userData = walk->userData;
    return walk->callback && walk->callback(&forwarded);
}

}  // namespace Tarnwell::String

namespace Tarnwell::File {

bool ProcessDirFilesFirst(const char* path, void* userData, DirCallback callback, bool doNotFollowLinks) {
    String::FilesThenFolders walk{{}, callback, userData};
    // If the walk fails, the folders gathered so far are not reported.
    if (!ProcessDir(path, &walk, &String::ForwardFileEntry, doNotFollowLinks)) return false;
    DirEntry entry{path, nullptr, userData, 1};
    for (const std::string& name : walk.directories) {
        // The name belongs to walk, so a callback must copy it to keep it after the call.
        entry.name = name.c_str();
        if (!callback || !callback(&entry)) return false;
    }
    return true;
}

}  // namespace Tarnwell::File

namespace Tarnwell::String {

void PrintToStderr(const char* format, ...) {
    char text[kFormatBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stderr);
}

void PrintToCallback(TextCallback callback, const char* format, ...) {
    if (!callback) return;
    char text[kFormatBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text lives on this stack frame; the callback must copy what it wants to keep.
    callback(text);
}

}  // namespace Tarnwell::String
