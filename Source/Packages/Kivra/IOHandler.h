// Interfaces the archive-file base and the error reporting of streams call.
// The archive library supplies the implementations (sector reading and
// writing, repair on demand); the io stack only calls them.
#pragma once

#include <cstdint>

namespace System_Kivra {

struct StreamRecord;

class IOHandler {
public:
    virtual ~IOHandler() = default;
    virtual bool Flush() = 0;
    // SetSize raised the file's size to newSize.
    virtual bool Grow(int64_t newSize) = 0;
    // Narrows or moves a range to what the stream stores.
    virtual bool AdjustRange(int64_t* offset, uint32_t* length) = 0;
};

// How the archive-file base moves data through its io handler.
using IoDataFn = bool (*)(IOHandler* handler, void* buffer, int64_t offset, uint32_t count);

}  // namespace System_Kivra

namespace Tarnwell::Kivra {

class KvrErrorHandler {
public:
    virtual ~KvrErrorHandler() = default;
    // A write of the archive-file base failed; the answer does not change the result.
    virtual bool OnWriteFailure(System_Kivra::StreamRecord* stream, const void* buffer, int64_t offset) = 0;
};

}  // namespace Tarnwell::Kivra
