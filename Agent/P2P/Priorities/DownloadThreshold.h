// One speed threshold of a download: the red and yellow priority-bin marks
// that apply from a measured download speed on.
#pragma once

#include <cstdint>

namespace Agent {

struct DownloadThreshold {
    int32_t red = 0;
    int32_t yellow = 0;
    int64_t speed = 0;  // bytes per second
};

}  // namespace Agent
