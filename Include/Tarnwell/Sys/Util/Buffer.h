// Byte buffers: a plain heap buffer, buffers with N inline bytes that move
// to the heap only when they grow beyond them, a short-string holder, and
// lists of owned buffers and plain nodes. One owner at a time.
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

// A text with 300 inline bytes; size is its length + 1.
struct InlineString {
    static constexpr std::uint32_t kInlineBytes = 300;

    std::uint32_t size;
    char* data;
    char inlineBytes[kInlineBytes];

    explicit InlineString(const char* text);
    ~InlineString();
    InlineString(const InlineString&) = delete;
    InlineString& operator=(const InlineString&) = delete;

    const char* c_str() const { return data; }
};

struct BufferList {
    struct Node {
        std::uint8_t* buffer;  // from new[], may be null
        std::uintptr_t ownerWords[2];
        Node* next;
    };
    // Deletes each node's buffer and the node (made with new).
    static void FreeAll(Node* head);
};

// Lists of plain nodes from the C heap whose first word links to the next.
struct NodeList {
    static void FreeAll(void* head);
    // Frees every node after node, which becomes the end of the list.
    static void FreeAfter(void* node);
};

}  // namespace Util
}  // namespace Tarnwell
