// A padding file: reads as zeros, keeps nothing, is never on disk.
#pragma once

#include <algorithm>
#include <cstring>

#include "Agent/P2P/Storage/StorageFile.h"

namespace Shared {
namespace BitTorrent {

class AlignmentStorageFile : public StorageFile {
public:
    AlignmentStorageFile(std::string path, int64_t size) : m_path(std::move(path)), m_size(size) {}
    bool Read(int64_t offset, void* buffer, int32_t* count) override {
        int64_t left = std::max<int64_t>(0, m_size - offset);
        *count = static_cast<int32_t>(std::min<int64_t>(*count, left));
        std::memset(buffer, 0, static_cast<std::size_t>(*count));
        return true;
    }
    bool Write(int64_t, const void*, int32_t*) override { return true; }
    bool IsComplete() override { return true; }
    int64_t GetSize() const override { return m_size; }
    const char* GetPath() const override { return m_path.c_str(); }
    bool HasRange(int64_t, int64_t) override { return true; }
    // Its zeros are present from the start, so its pieces are checked at once.
    bool HoldsData() override { return true; }
    int32_t GetKind() const override { return kKindAlignment; }

private:
    std::string m_path;
    int64_t m_size;
};

}  // namespace BitTorrent
}  // namespace Shared
