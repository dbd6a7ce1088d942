// The sources a streamed file's missing bytes come from: the content servers
// the manifest names (HttpSource) and a cache that holds nothing yet
// (CacheSource), with the scheme dispatch that fetches one byte range.
#pragma once

#include <cstdint>
#include <string>

#include "Source/Packages/Streaming/Storage/StorageSource.h"

namespace Tarnwell::Streaming::Manifests {
class TransportItem;
}

namespace Tarnwell::Storage {

// Fetches [offset, offset + length) of the streamed file with the given path
// id from a server its manifest item allows.
class HttpSource : public StorageSource {
public:
    HttpSource(std::uint32_t pathId, std::int64_t fileSize)
        : StorageSource(kSourceHttp), pathId(pathId), fileSize(fileSize) {}

    bool Read(void* buffer, std::int64_t offset, std::uint32_t length) override;
    // The remote side has everything.
    bool SkipAvailable(ChunkSpan*) override { return false; }
    bool MeasureMissing(ChunkSpan*) override { return false; }
    void AlignToChunks(ChunkSpan*) override {}
    std::uint32_t ChunkSize() const override { return 0; }
    std::int64_t Available() const override { return fileSize; }

    const std::uint32_t pathId;
    const std::int64_t fileSize;
};

// Contributes nothing to a read.
class CacheSource : public StorageSource {
public:
    CacheSource() : StorageSource(kSourceCache) {}

    bool Read(void*, std::int64_t, std::uint32_t) override { return false; }
    bool SkipAvailable(ChunkSpan*) override { return false; }
    bool MeasureMissing(ChunkSpan*) override { return false; }
    void AlignToChunks(ChunkSpan*) override {}
    std::uint32_t ChunkSize() const override { return 0; }
    std::int64_t Available() const override { return 0; }
};

struct UrlRangeRequest {
    std::string url;
    const Streaming::Manifests::TransportItem* transport = nullptr;
    int tries = 5;
};

// "file://" reads a local file, "http://" and "https://" (the peer's
// certificate checked, as by every URL download) run the range transport; any
// other scheme fails.
bool FetchUrlRange(const UrlRangeRequest& request, void* buffer, std::int64_t fileSize, std::int64_t offset,
                   std::uint32_t length);

// A program may fetch plain web ranges (no transport form) its own
// way, for instance from several servers at once; none is set by default.
// The fetcher copies [offset, offset + length) of the URL's file into buffer.
using RangeFetcher = bool (*)(const std::string& url, void* buffer, std::int64_t offset, std::uint32_t length);
void SetRangeFetcher(RangeFetcher fetcher);

}  // namespace Tarnwell::Storage
