#include "Tarnwell/Sys/Util/Buffer.h"

#include <cstdlib>

namespace Tarnwell {
namespace Util {

void Buffer::Resize(std::uint32_t n) {
    if (n == size) return;
    if (n == 0) {
        delete[] data;
        data = nullptr;
        size = 0;
        return;
    }
    std::uint8_t* grown = new std::uint8_t[n];
    if (data) std::memcpy(grown, data, size < n ? size : n);
    delete[] data;
    data = grown;
    size = n;
}

InlineString::InlineString(const char* text) {
    if (!text) text = "";
    const std::size_t length = std::strlen(text);
    size = static_cast<std::uint32_t>(length + 1);
    data = size <= kInlineBytes ? inlineBytes : new char[size];
    std::memcpy(data, text, length + 1);
}

InlineString::~InlineString() {
    if (data != inlineBytes) delete[] data;
}

void BufferList::FreeAll(Node* head) {
    while (head) {
        Node* next = head->next;
        delete[] head->buffer;
        delete head;
        head = next;
    }
}

namespace {

void*& NextOf(void* node) { return *static_cast<void**>(node); }

void FreeChain(void* node) {
    while (node) {
        void* next = NextOf(node);
        std::free(node);
        node = next;
    }
}

}  // namespace

void NodeList::FreeAll(void* head) { FreeChain(head); }

void NodeList::FreeAfter(void* node) {
    if (!node) return;
    FreeChain(NextOf(node));
    NextOf(node) = nullptr;
}

}  // namespace Util
}  // namespace Tarnwell
