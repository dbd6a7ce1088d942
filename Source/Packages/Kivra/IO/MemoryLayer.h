// The memory base of the io stack: a stream over a growable byte buffer.
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/Util/Buffer.h"

namespace System_Kivra {

constexpr uint32_t kMemoryStreamInitialSize = 0x8000;

struct MemoryBufferHolder {
    Tarnwell::Util::Buffer* buffer = nullptr;
    bool owned = false;  // the holder made the buffer and frees it at Close
};

}  // namespace System_Kivra
