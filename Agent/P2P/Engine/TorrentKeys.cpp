/*
 * Reads a torrent file's additional keys, and each file's path with its own keys, straight from
 * the bencoded buffer. ReadTorrentKeys decodes the buffer, takes the optional top-level keys, and
 * leaves the info dictionary to ReadFiles, which adds one FileKeys per file in the torrent's
 * order. Paths pass through AppendElement, which settles the separators and refuses elements that
 * lead upwards. The first error ends the reading with false and a reason, whereas a missing
 * optional key just takes its default.
 */
#include "Agent/P2P/Engine/TorrentKeys.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>

namespace Shared {
namespace BitTorrent {

namespace {

// Torrents hold paths as lists; deeper nesting than this is no torrent of ours.
constexpr int kDepthLimit = 100;
// Bounds the work and memory that decoding may take; a buffer with more tokens fails in bdecode.
constexpr int kTokenLimit = 10000000;

// Keeps the low 32 bits instead of clamping: 4294967295 becomes -1 and 4294967296 becomes 0.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

std::string StringKey(const lt::bdecode_node& dict, const char* key) {
    lt::bdecode_node n = dict.dict_find_string(key);
    return n ? RepairUtf8(std::string(n.string_value())) : std::string();
}

// A value of another type counts as absent, because dict_find_int answers only for integers. The
// caller picks the default.
int32_t IntKey(const lt::bdecode_node& dict, const char* key, int32_t absent) {
    lt::bdecode_node n = dict.dict_find_int(key);
    return n ? Low32(n.int_value()) : absent;
}

// Appends the folders of one raw element to `path`; false when the element
// could lead outside the save path.
bool AppendElement(lt::string_view element, bool first, std::string& path, std::string& error) {
    // A C string ends at a NUL, so the system could open a shorter path than the one checked here.
    if (element.find('\0') != lt::string_view::npos) {
        error = "a path element holds a NUL";
        return false;
    }
    std::string text(element);
    // Backslashes are turned before any other test, so that "..\x" is split and refused just like
    // "../x".
    for (char& c : text)
        if (c == '\\') c = '/';
    // Only the first element can make the path absolute. In a later one the slash merely yields an
    // empty part, which is dropped, so "/b" adds "b".
    if (first && !text.empty() && text[0] == '/') {
        error = "a path begins with '/'";
        return false;
    }
    std::size_t start = 0;
    // One element may hold several folders: "a//./b" adds "a/b". At the last part end is the
    // text's size, so start moves past it and the loop stops; an empty element makes one pass and
    // adds nothing.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            error = "a path element is \"..\"";
            return false;
        }
        if (!path.empty()) path += '/';
        path += part;
    }
    return true;
}

// Joins the list's elements, so "a", "" and "b\c.txt" give "a/b/c.txt". A list whose elements add
// nothing, such as a single ".", is refused. On failure the path may hold the parts read so far.
bool ReadPath(const lt::bdecode_node& list, std::string& path, std::string& error) {
    for (int i = 0; i < list.list_size(); ++i) {
        lt::bdecode_node e = list.list_at(i);
        if (e.type() != lt::bdecode_node::string_t) {
            error = "a path element is no string";
            return false;
        }
        if (!AppendElement(e.string_value(), i == 0, path, error)) return false;
    }
    if (path.empty()) {
        error = "a file has an empty path";
        return false;
    }
    return true;
}

// The UTF-8 key wins by being present, whatever its type, and the plain key is then not tried.
// Callers must check the type, which also covers the case where both are missing.
lt::bdecode_node PreferUtf8(const lt::bdecode_node& dict, const char* utf8Key, const char* key) {
    lt::bdecode_node n = dict.dict_find(utf8Key);
    return n ? n : dict.dict_find(key);
}

void ReadFileLists(const lt::bdecode_node& file, FileKeys& keys) {
    keys.type = StringKey(file, "type");
    if (lt::bdecode_node tags = file.dict_find_list("tags")) {
        for (int i = 0; i < tags.list_size(); ++i) {
            lt::bdecode_node e = tags.list_at(i);
            // An entry of the wrong type is kept as an empty text, and in the priorities below as
            // 0, so that later entries keep their positions.
            keys.tags.push_back(e.type() == lt::bdecode_node::string_t ? std::string(e.string_value()) : std::string());
        }
    }
    if (lt::bdecode_node prio = file.dict_find_list("priorities")) {
        for (int i = 0; i < prio.list_size(); ++i) {
            lt::bdecode_node e = prio.list_at(i);
            keys.priorities.push_back(e.type() == lt::bdecode_node::int_t ? e.int_value() : 0);
        }
    }
    keys.streamVersion = IntKey(file, "streamVersion", 0);
    keys.priorityVersion = IntKey(file, "priorityVersion", -1);
}

bool ReadFiles(const lt::bdecode_node& info, TorrentKeys& keys, std::string& error) {
    lt::bdecode_node nameNode = PreferUtf8(info, "name.utf-8", "name");
    if (nameNode.type() != lt::bdecode_node::string_t) {
        error = "the torrent has no name";
        return false;
    }
    std::string name;
    // The name counts as a first element, so a leading slash is refused. It may itself contain
    // folders.
    if (!AppendElement(nameNode.string_value(), true, name, error)) return false;
    if (name.empty()) {
        error = "the torrent's name is empty";
        return false;
    }
    lt::bdecode_node files = info.dict_find_list("files");
    // Without a "files" list the torrent is a single file whose path is the name; its other keys
    // keep their initial values.
    if (!files) {
        keys.files.push_back(FileKeys{});
        keys.files.back().path = name;
        return true;
    }
    for (int i = 0; i < files.list_size(); ++i) {
        lt::bdecode_node file = files.list_at(i);
        if (file.type() != lt::bdecode_node::dict_t) {
            error = "a file entry is no dictionary";
            return false;
        }
        lt::bdecode_node pathList = PreferUtf8(file, "path.utf-8", "path");
        if (pathList.type() != lt::bdecode_node::list_t) {
            error = "a file has no path";
            return false;
        }
        FileKeys entry;
        std::string path;
        if (!ReadPath(pathList, path, error)) return false;
        // The name is put in front only after ReadPath has judged the file's own path from an
        // empty start, so the name cannot hide a leading slash or an empty path.
        entry.path = name + "/" + path;
        ReadFileLists(file, entry);
        keys.files.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

// Both separators count alike: "a|b;c" gives three entries. Empty pieces are kept, so "a||b" also
// gives three and an empty value gives one empty entry.
std::vector<std::string> SplitDirectDownload(const std::string& value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = value.find_first_of("|;", start);
        if (end == std::string::npos) {
            out.push_back(value.substr(start));
            return out;
        }
        out.push_back(value.substr(start, end - start));
        start = end + 1;
    }
}

// Copies valid sequences unchanged and puts one '_' for each byte that fits none. After a bad byte
// it moves on by one only, so a three-byte character cut off after two bytes becomes "__".
std::string RepairUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xC3 shifted right by 5 is 6, so two bytes. A
        // stray continuation byte such as 0x82 matches no pattern and gives 0, which means
        // invalid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Overlong forms and values past U+10FFFF are not UTF-8.
            unsigned char n = static_cast<unsigned char>(text[i + 1]);
            // The last test keeps out the surrogates U+D800 to U+DFFF, which would begin with 0xED
            // and a second byte of 0xA0 or more.
            valid = !(c == 0xC0 || c == 0xC1 || (c == 0xE0 && n < 0xA0) || (c == 0xF0 && n < 0x90) ||
                      (c == 0xF4 && n >= 0x90) || c > 0xF4 || (c == 0xED && n >= 0xA0));
        }
        if (!valid) {
            out += '_';
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

// The keys are reset first, so nothing from an earlier read survives, even on failure.
bool ReadTorrentKeys(const char* buffer, std::size_t size, TorrentKeys& keys, std::string& error) {
    keys = TorrentKeys{};
    lt::error_code ec;
    int errorPos = 0;
    // The decoded nodes point into the buffer, which must stay unchanged until this returns; the
    // results are copied into strings of their own.
    lt::bdecode_node root =
        lt::bdecode({buffer, static_cast<std::ptrdiff_t>(size)}, ec, &errorPos, kDepthLimit, kTokenLimit);
    if (ec || root.type() != lt::bdecode_node::dict_t) {
        error = ec ? ec.message() : "the torrent is no dictionary";
        return false;
    }
    lt::bdecode_node info = root.dict_find_dict("info");
    if (!info) {
        error = "the torrent has no info dictionary";
        return false;
    }
    if (lt::bdecode_node direct = root.dict_find_string("direct download"))
        keys.directDownloadUrls = SplitDirectDownload(std::string(direct.string_value()));
    keys.downloadLabel = StringKey(root, "download label");
    keys.locale = StringKey(root, "locale");
    keys.launchTarget = StringKey(root, "launch target");
    keys.macLaunchTarget = StringKey(root, "mac launch target");
    keys.downloadType = IntKey(root, "download type", 0);
    keys.choosePath = IntKey(root, "choose path", 0);
    // The default of -2 keeps a missing key apart from a stored 0 or -1.
    keys.autolaunch = IntKey(root, "autolaunch", -2);
    // The files come last, so when this fails the top-level keys and the files before the bad one
    // are already filled in; a caller must go by the result.
    return ReadFiles(info, keys, error);
}

}  // namespace BitTorrent
}  // namespace Shared
