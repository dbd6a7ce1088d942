// The publisher's own keys of a torrent file: eight in the root dictionary
// (outside "info", so not covered by the info-hash) and five in each entry of
// the "files" list, plus every file's raw path. libtorrent drops the extra
// keys and strips '\' and '/' inside path elements, so the engine reads them
// from the torrent's own dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Shared {
namespace BitTorrent {

struct FileKeys {
    std::string type;                 // "alignment" and the like; empty when absent
    std::vector<std::string> tags;    // a non-string element is kept as ""
    std::vector<int64_t> priorities;  // a non-integer element is kept as 0
    int32_t streamVersion = 0;
    int32_t priorityVersion = -1;
    // The file's path below the save path, '/'-joined, after the safety rules
    // of ReadTorrentKeys; for a single-file torrent the torrent's name.
    std::string path;
};

struct TorrentKeys {
    std::vector<std::string> directDownloadUrls;  // as written in the file
    std::string downloadLabel;
    std::string locale;
    std::string launchTarget;
    std::string macLaunchTarget;
    int32_t downloadType = 0;
    int32_t choosePath = 0;
    int32_t autolaunch = -2;
    // One per file of the torrent, in file order; only the path is set for a
    // single-file torrent.
    std::vector<FileKeys> files;
};

// Reads the keys of a bencoded torrent. A torrent whose paths could leave
// the save path (an element "..", a leading '/', a NUL) is refused: false,
// with the reason in `error`. Inside an element '\' separates folders; empty
// and "." elements are dropped.
bool ReadTorrentKeys(const char* buffer, std::size_t size, TorrentKeys& keys, std::string& error);

// The "direct download" value split at every '|' and ';', neither merged nor
// trimmed: "a||b" gives "a", "" and "b".
std::vector<std::string> SplitDirectDownload(const std::string& value);

// Invalid UTF-8 sequences become '_' each, the way libtorrent repairs texts.
std::string RepairUtf8(const std::string& text);

}  // namespace BitTorrent
}  // namespace Shared
