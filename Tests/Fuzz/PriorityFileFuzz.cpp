// Fuzz target: any bytes as a priority file, then laid over a torrent's files.
#include <cstdint>
#include <vector>

#include "Agent/P2P/Priorities/PriorityModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Shared::BitTorrent::PriorityModel model;
    model.Parse(reinterpret_cast<const char*>(data), size);
    std::vector<Shared::BitTorrent::PriorityFileInfo> files(2);
    files[0].name = "a.kvr";
    files[0].path = "Game/Data/a.kvr";
    files[0].size = 100000;
    files[1].name = "b.kvr";
    files[1].path = "Game/b.kvr";
    files[1].size = 5000;
    model.Init(files, 16384, 7);
    return 0;
}
