// A loose file: an ordinary file in the save folder, downloaded into a
// ".part" block log and written out once every byte is present.
#pragma once

#include <memory>

#include "Agent/P2P/Storage/LooseFile.h"

namespace Shared {
namespace BitTorrent {

class LooseStorageFile : public StorageFile {
public:
    // Null when the file cannot be opened; StorageException for its folder.
    static std::unique_ptr<StorageFile> Make(const std::string& path, int64_t size, ProgressCallback* callback);

    bool Read(int64_t offset, void* buffer, int32_t* count) override { return m_inner->Read(offset, buffer, count); }
    bool Write(int64_t offset, const void* buffer, int32_t* count) override {
        return m_inner->Write(offset, buffer, count);
    }
    bool WriteConsuming(int64_t offset, void* buffer, int32_t* count) override {
        return m_inner->WriteConsuming(offset, buffer, count);
    }
    bool IsComplete() override { return m_inner->IsComplete(); }
    int64_t GetSize() const override { return m_inner->size; }
    const char* GetPath() const override { return m_inner->path.c_str(); }
    bool HasRange(int64_t offset, int64_t length) override { return m_inner->HasRange(offset, length); }
    int32_t GetKind() const override { return kKindLoose; }
    bool HoldsData() override { return m_inner->HoldsData(); }
    bool HoldsUncheckedData() override { return m_inner->HoldsUncheckedData(); }
    bool Finalize() override;
    void Close() override { m_inner->CloseHandle(); }
    void Discard(int64_t offset, int64_t length) override { m_inner->Discard(offset, length); }

private:
    explicit LooseStorageFile(std::unique_ptr<LooseInternal> inner) : m_inner(std::move(inner)) {}
    // The real file is in place: it replaces the loose one, and the log goes.
    bool Adopt(LooseFile* loose);
    std::unique_ptr<LooseInternal> m_inner;
};

}  // namespace BitTorrent
}  // namespace Shared
