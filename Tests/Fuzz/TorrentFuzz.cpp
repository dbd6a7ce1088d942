// Fuzz target: any bytes as a torrent whose publisher keys are read.
#include <cstdint>
#include <string>

#include "Agent/P2P/Engine/TorrentKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Shared::BitTorrent::TorrentKeys keys;
    std::string error;
    Shared::BitTorrent::ReadTorrentKeys(reinterpret_cast<const char*>(data), size, keys, error);
    for (const std::string& url : keys.directDownloadUrls) Shared::BitTorrent::SplitDirectDownload(url);
    return 0;
}
