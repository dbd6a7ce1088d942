// Fetching one byte range of a remote file over HTTP, in the storage forms a
// manifest transport can describe: plain, MD5-checked blocks (every M data
// bytes followed by the 32 hex digits of their MD5) and files split into
// numbered pieces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarnwell::Streaming::Manifests {
class TransportItem;
}

namespace Tarnwell::Streaming::Transport {

// What the source of a streamed file tells the transport.
struct RangeSource {
    std::string url;
    const Manifests::TransportItem* transport = nullptr;
    int tries = 1;
};

struct RemoteRequest {
    std::string url;
    std::int64_t first;       // first remote byte
    std::int64_t last;        // last remote byte
    std::int64_t dataLength;  // data bytes the request carries, digests not counted
};

// Copies the remote bytes [offset, offset + length) of the source's file into
// destination. dataSize is the size of the remote file's data.
bool DownloadURL(const RangeSource& source, void* destination, std::int64_t dataSize, std::int64_t offset,
                 std::uint32_t length);

// Checks every block of the body and leaves the data alone in it.
bool VerifyMd5Blocks(std::string* body, std::uint32_t md5size);
// Widens [*start, *end] to whole blocks (the end not beyond dataSize - 1) and
// maps it to remote offsets; answers the data bytes to skip at the front.
std::int64_t AlignRangeToMd5Blocks(std::int64_t* start, std::int64_t* end, std::uint32_t md5size,
                                   std::int64_t dataSize);
// One request per piece "url.N" that the remote range [start, end] touches.
void BuildSplitRequests(const std::string& url, std::int64_t start, std::int64_t end, std::uint32_t splitsize,
                        std::uint32_t md5size, std::vector<RemoteRequest>* out);

// Reads count bytes at offset of the local file a "file://" address names.
bool ReadFileUrl(const char* address, void* buffer, std::int64_t offset, std::uint32_t count);

}  // namespace Tarnwell::Streaming::Transport
