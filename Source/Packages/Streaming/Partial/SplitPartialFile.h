// The split partial layout: the data file holds the data alone; "<name>.meta"
// holds the header
//   "PARTIAL1", u64 data size, i32 file version, u32 chunk size
// (little-endian) followed by the availability bit field.
#pragma once

#include <cstdint>
#include <string>

#include "Source/Packages/Streaming/Partial/PartialFile.h"

namespace Tarnwell::Storage {

constexpr std::uint32_t kMetaHeaderSize = 24;

class SplitPartialFile : public PartialFileBase {
public:
    ~SplitPartialFile() override;

    bool Write(const void* data, std::int64_t offset, std::uint32_t length) override;
    bool FlushDirty() override;
    bool Close() override;
    void Dirty(std::int64_t, std::int64_t) override {}

private:
    friend SplitPartialFile* OpenSplitPartialFile(const char*, std::int64_t, std::int32_t, const PartialFileSettings&);

    SplitPartialFile(std::string path, File::FileHandle data, File::FileHandle meta)
        : PartialFileBase(std::move(path)), m_data(data), m_meta(meta) {}
    bool ReadData(void* buffer, std::int64_t offset, std::uint32_t length) override;
    bool WriteDataBytes(const void* data, std::int64_t offset, std::uint32_t length) override;
    bool WriteMeta();

    File::FileHandle m_data;
    File::FileHandle m_meta;
};

bool ReadPartialMeta(File::FileHandle meta, std::int64_t* dataSize, std::uint32_t* chunkSize, std::int32_t* fileVersion,
                     Util::Bitfield* field);
// Writes header and field unless another process holds the lock (then true
// and nothing written).
bool WritePartialMeta(File::FileHandle meta, File::LockFile* lock, std::int64_t dataSize, std::uint32_t chunkSize,
                      std::int32_t fileVersion, const Util::Bitfield* field);
SplitPartialFile* OpenSplitPartialFile(const char* path, std::int64_t dataSize, std::int32_t fileVersion,
                                       const PartialFileSettings& settings);

}  // namespace Tarnwell::Storage
