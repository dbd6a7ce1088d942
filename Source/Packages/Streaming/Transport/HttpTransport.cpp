/*
 * Downloads a byte range of a remote file into a caller's buffer, or reads one from a local file.
 * For a download, data offsets are first mapped to remote offsets when MD5 digests are
 * interleaved, then cut into one request per piece when the file is split. One RangeJob runs the
 * requests in order, reusing its callback and body, and strips the digests once they match. The
 * copy then drops the extra bytes that block alignment added at either end.
 */
#include "Source/Packages/Streaming/Transport/HttpTransport.h"

#include <cstdio>
#include <cstring>

#include "Source/Packages/Streaming/Manifest/ManifestItems.h"
#include "Source/Packages/Streaming/Transport/TransportCallbacks.h"
#include "Source/Packages/Streaming/Transport/TransportSettings.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell::Streaming::Transport {
namespace {

constexpr std::int64_t kDigestChars = 32;
constexpr std::int32_t kCategoryDownload = 21;
constexpr std::uint32_t kRetrySleepMs = 10;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// hex must have 32 readable characters. Two of them make one byte, so "a7" gives (10 << 4) | 7 =
// 167; a character that is not a hex digit fails the match.
bool DigestMatches(const char* data, std::size_t length, const char* hex) {
    std::uint8_t digest[MD5::kDigestSize];
    MD5::Compute(data, std::uint32_t(length), digest);
    for (int i = 0; i < MD5::kDigestSize; ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0 || digest[i] != ((high << 4) | low)) return false;
    }
    return true;
}

// Digest characters inside a remote span of a file stored in MD5 blocks.
std::int64_t DigestBytesIn(std::int64_t remoteLength, std::uint32_t md5size) {
    if (md5size == 0) return 0;
    const std::int64_t unit = std::int64_t(md5size) + kDigestChars;
    // Rounds up, because a short last block carries a full digest too: with md5size 1000 a span of
    // 1532 bytes is two blocks, so 64 digest characters.
    return ((remoteLength + unit - 1) / unit) * kDigestChars;
}

const char* FailureText(int result) {
    switch (result) {
        case URL::TimedOut: return "DownloadURL failed - Timed out";
        case URL::NotFound: return "DownloadURL failed - File not found";
        default: return "DownloadURL failed";
    }
}

// Holds what the tries of one download share. It keeps only a reference to the source, which must
// outlive it, and message and lastResult keep the latest failure for the final error report.
struct RangeJob {
    const RangeSource& source;
    std::uint32_t md5size;
    std::string body;
    TransportHttpCallback callback;
    const char* message = "Unknown error";
    int lastResult = 0;

    RangeJob(const RangeSource& s, std::uint32_t m, std::uint32_t reserve)
        : source(s), md5size(m), callback(reserve, &body) {}

    // One try of a request; true when body holds its data.
    bool Try(const RemoteRequest& request) {
        // Every try and every piece uses this body, so it must start empty for the length check
        // below.
        body.clear();
        callback.SetRange(request.first, request.last);
        const TransportSettings& settings = GetTransportSettings();
        if (!settings.cookieName.empty() && !settings.cookieValue.empty())
            callback.SetCookie(settings.cookieName, settings.cookieValue);
        // A download run on this thread may answer false after it reported
        // its end; only one that never reported did not start.
        const bool started = URL::Download(request.url.c_str(), &callback) || callback.Completed();
        if (!started) {
            Thread::Sleep(kRetrySleepMs);
            message = "DownloadURL failed with no error";
            lastResult = callback.Result();
            return false;
        }
        if (!settings.synchronous) callback.WaitForCompletion();
        lastResult = callback.Result();
        if (!callback.Succeeded()) {
            Thread::Sleep(kRetrySleepMs);
            message = FailureText(lastResult);
            return false;
        }
        // Both ends are inclusive, so 0 to 99 needs exactly 100 bytes; a longer body is refused as
        // well. This has to come before the MD5 step, which shrinks the body.
        if (std::int64_t(body.size()) != request.last - request.first + 1) {
            message = "Downloaded smaller than expected";
            return false;
        }
        if (md5size != 0 && !VerifyMd5Blocks(&body, md5size)) {
            message = "MD5 check failed";
            return false;
        }
        return true;
    }

    bool Fetch(const RemoteRequest& request) {
        const int tries = source.tries > 0 ? source.tries : 1;
        for (int i = 0; i < tries; ++i) {
            if (Try(request)) return true;
            // The callback is shared, so a doubled timeout is not put back for the pieces that
            // follow.
            if (lastResult == URL::TimedOut) callback.SetTimeout(callback.GetTimeoutMs() * 2);
        }
        return false;
    }
};

}  // namespace

// Compacts the body in place as it checks. With md5size 1000, a body of 1532 bytes is 1000 data,
// 32 digest, 468 data, 32 digest, and ends as 1468 bytes. An empty body or a tail too short to
// hold data and a digest fails, and a failure may leave the body partly compacted.
bool VerifyMd5Blocks(std::string* body, std::uint32_t md5size) {
    if (md5size == 0) return false;
    std::size_t read = 0, written = 0;
    bool checked = false;
    char* bytes = body->data();
    while (body->size() - read > std::size_t(kDigestChars)) {
        std::size_t data = body->size() - read - std::size_t(kDigestChars);
        if (data > md5size) data = md5size;
        if (!DigestMatches(bytes + read, data, bytes + read + data)) return false;
        // Source and target can overlap, since they are only the digests already dropped apart.
        std::memmove(bytes + written, bytes + read, data);
        written += data;
        read += data + std::size_t(kDigestChars);
        checked = true;
    }
    if (read != body->size()) return false;
    body->resize(written);
    return checked;
}

// md5size must not be 0. With md5size 1000 and dataSize 1468, the range 1200 to 1300 widens to
// 1000 to 1467, becomes remote 1032 to 1531, and answers a skip of 200.
std::int64_t AlignRangeToMd5Blocks(std::int64_t* start, std::int64_t* end, std::uint32_t md5size,
                                   std::int64_t dataSize) {
    const std::int64_t m = md5size;
    const std::int64_t blockStart = *start / m * m;
    std::int64_t dataEnd = (*end / m + 1) * m - 1;
    // The last block may be short; a dataSize of 0 or less leaves the end uncapped.
    if (dataSize > 0 && dataEnd > dataSize - 1) dataEnd = dataSize - 1;
    const std::int64_t skip = *start - blockStart;
    *start = blockStart + (blockStart / m) * kDigestChars;
    *end = dataEnd + (dataEnd / m) * kDigestChars + kDigestChars;
    return skip;
}

// splitsize must not be 0. Offsets in the result count from the start of their own piece: with
// splitsize 2000 and md5size 1000 a piece is 2064 bytes, so remote 1032 to 3095 becomes ".0" 1032
// to 2063 and ".1" 0 to 1031.
void BuildSplitRequests(const std::string& url, std::int64_t start, std::int64_t end, std::uint32_t splitsize,
                        std::uint32_t md5size, std::vector<RemoteRequest>* out) {
    const std::int64_t piece =
        std::int64_t(splitsize) + (md5size ? (std::int64_t(splitsize) / md5size) * kDigestChars : 0);
    for (std::int64_t k = start / piece; k <= end / piece; ++k) {
        const std::int64_t base = k * piece;
        const std::int64_t first = (start > base ? start : base) - base;
        const std::int64_t last = (end < base + piece - 1 ? end : base + piece - 1) - base;
        char name[32];
        std::snprintf(name, sizeof name, ".%lld", static_cast<long long>(k));
        const std::int64_t remote = last - first + 1;
        out->push_back({url + name, first, last, remote - DigestBytesIn(remote, md5size)});
    }
}

bool DownloadURL(const RangeSource& source, void* destination, std::int64_t dataSize, std::int64_t offset,
                 std::uint32_t length) {
    const std::uint32_t md5size =
        source.transport && source.transport->md5size > 0 ? std::uint32_t(source.transport->md5size) : 0;
    const std::uint32_t splitsize =
        source.transport && source.transport->splitsize > 0 ? std::uint32_t(source.transport->splitsize) : 0;
    std::int64_t first = offset, last = offset + std::int64_t(length) - 1, skip = 0;
    // From here first and last are remote offsets, no longer data offsets.
    if (md5size) skip = AlignRangeToMd5Blocks(&first, &last, md5size, dataSize);
    std::vector<RemoteRequest> requests;
    if (splitsize) {
        BuildSplitRequests(source.url, first, last, splitsize, md5size, &requests);
    } else {
        const std::int64_t remote = last - first + 1;
        requests.push_back({source.url, first, last, remote - DigestBytesIn(remote, md5size)});
    }
    // A range can touch two blocks more than length / md5size: 1002 bytes from offset 999 touch
    // three blocks of 1000.
    const std::uint32_t digestRoom = md5size ? (length / md5size + 2) * std::uint32_t(kDigestChars) : 0;
    RangeJob job(source, md5size, length + digestRoom);
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint32_t copied = 0;
    // An empty range or a negative offset fetches nothing and goes straight to the error report.
    bool ok = length > 0 && offset >= 0;
    for (std::size_t r = 0; ok && r < requests.size(); ++r) {
        const RemoteRequest& request = requests[r];
        if (!job.Fetch(request)) {
            ok = false;
            break;
        }
        const std::size_t from = r == 0 ? std::size_t(skip) : 0;
        if (job.body.size() <= from) continue;
        std::size_t n = job.body.size() - from;
        // Cuts the tail that alignment added and keeps the copy inside destination.
        if (n > length - copied) n = length - copied;
        std::memcpy(out + copied, job.body.data() + from, n);
        copied += std::uint32_t(n);
    }
    // Reached when the aligned end was capped at dataSize, for example; destination then already
    // holds the bytes copied so far.
    if (ok && copied < length) {
        job.message = "Copied smaller than expected";
        ok = false;
    }
    if (!ok) {
        char text[2048];
        std::snprintf(text, sizeof text, "%s - %s", job.message, source.url.c_str());
        ErrorList::Add(job.lastResult, text, kCategoryDownload);
    }
    return ok;
}

bool ReadFileUrl(const char* address, void* buffer, std::int64_t offset, std::uint32_t count) {
    if (!address || std::strlen(address) < 7) return false;
    File::FileHandle handle = nullptr;
    if (!File::OpenFile(address + 7, File::kModeRead | File::kModeShareRead | File::kModeMustExist, &handle))
        return false;
    std::uint32_t read = count;
    // read goes in as the wanted count and is compared afterwards, so a short read fails.
    const bool ok = File::ReadFileAt(handle, buffer, offset, &read) && read == count;
    File::CloseUnwritten(handle);
    return ok;
}

}  // namespace Tarnwell::Streaming::Transport
