// A file of the streaming storage, kept in a partial file beside its data.
// Written bytes count as present only once their piece passed its check, so
// neither a reader nor a restart ever takes bytes that were never verified.
#pragma once

#include <memory>

#include "Agent/P2P/Storage/StorageFile.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"

namespace Shared {
namespace BitTorrent {

class StreamingStorageFile : public StorageFile {
public:
    ~StreamingStorageFile() override;
    // False without an exception when the opener gave up for its own reason.
    bool Open(const StorageFileEntry& entry, ProgressCallback* callback);
    bool Read(int64_t offset, void* buffer, int32_t* count) override;
    bool Write(int64_t offset, const void* buffer, int32_t* count) override;
    bool IsComplete() override;
    int64_t GetSize() const override { return m_size; }
    const char* GetPath() const override { return m_path.c_str(); }
    bool HasRange(int64_t offset, int64_t length) override;
    int32_t GetKind() const override { return kKindStreaming; }
    bool HoldsData() override { return m_partial->Available() > 0; }
    void Discard(int64_t offset, int64_t length) override;
    bool ReadToCheck(int64_t offset, void* buffer, int32_t* count) override;
    void Confirm(int64_t offset, int64_t length) override;
    void Close() override;

private:
    std::string m_path;
    int64_t m_size = -1;
    int32_t m_streamVersion = 0;
    std::unique_ptr<Tarnwell::Storage::PartialFile> m_partial;
};

}  // namespace BitTorrent
}  // namespace Shared
