// Byte buffers: a plain heap buffer, and buffers with N inline bytes that
// move to the heap only when they grow beyond them. One owner at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace Tarnwell {
namespace Util {

struct Buffer {
    std::uint32_t size = 0;
    std::uint8_t* data = nullptr;  // from new[]

    Buffer() = default;
    ~Buffer() { Free(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // 0 frees; the same size changes nothing; otherwise the first
    // min(size, n) bytes move to a new array.
    void Resize(std::uint32_t n);
    void Free() { Resize(0); }
};

template <std::uint32_t N>
struct InlineBuffer {
    std::uint32_t size = 0;
    std::uint8_t* data = inlineBytes;
    std::uint8_t inlineBytes[N];

    InlineBuffer() = default;
    explicit InlineBuffer(std::uint32_t n) { Resize(n); }
    ~InlineBuffer() {
        if (data != inlineBytes) delete[] data;
    }
    InlineBuffer(const InlineBuffer&) = delete;
    InlineBuffer& operator=(const InlineBuffer&) = delete;

    bool IsInline() const { return data == inlineBytes; }

    void Resize(std::uint32_t n) {
        const std::uint32_t keep = size < n ? size : n;
        if (n > N) {
            if (n != size || IsInline()) {
                std::uint8_t* grown = new std::uint8_t[n];
                std::memcpy(grown, data, keep);
                if (!IsInline()) delete[] data;
                data = grown;
            }
        } else if (!IsInline()) {
            std::memcpy(inlineBytes, data, keep);
            delete[] data;
            data = inlineBytes;
        }
        size = n;
    }
};

}  // namespace Util
}  // namespace Tarnwell
