/*
 * Turns a read of a streamed file into a fetch over the network or from a local file.
 * HttpSource::Read asks the manifest set for a URL, a transport form and a retry count and hands
 * them to FetchUrlRange, which picks the reader by scheme. When the fetch fails, that URL goes
 * back to the set through DeactivateServers.
 */
#include "Source/Packages/Streaming/Storage/StorageSources.h"

#include <strings.h>

#include <atomic>
#include <mutex>

#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Transport/HttpTransport.h"

namespace Tarnwell::Storage {
namespace {

std::atomic<RangeFetcher> g_rangeFetcher{nullptr};

// The manifest set's server choice counts uses and clears active bytes; the
// readers of several streamed files reach it at once.
std::mutex& ManifestMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

bool HasScheme(const std::string& url, const char* scheme) {
    const std::size_t n = std::char_traits<char>::length(scheme);
    return url.size() >= n && strncasecmp(url.c_str(), scheme, n) == 0;
}

}  // namespace

// Release pairs with the acquire load in FetchUrlRange, so state set up before this call is
// visible to the thread that runs the fetcher.
void SetRangeFetcher(RangeFetcher fetcher) { g_rangeFetcher.store(fetcher, std::memory_order_release); }

bool FetchUrlRange(const UrlRangeRequest& request, void* buffer, std::int64_t fileSize, std::int64_t offset,
                   std::uint32_t length) {
    if (HasScheme(request.url, "file://"))
        return Streaming::Transport::ReadFileUrl(request.url.c_str(), buffer, offset, length);
    if (!HasScheme(request.url, "http://") && !HasScheme(request.url, "https://")) return false;
    const RangeFetcher fetcher = g_rangeFetcher.load(std::memory_order_acquire);
    // A source with a transport form stays with DownloadURL, since the fetcher's signature cannot
    // carry the form.
    if (fetcher && !request.transport) return fetcher(request.url, buffer, offset, length);
    Streaming::Transport::RangeSource source;
    source.url = request.url;
    source.transport = request.transport;
    source.tries = request.tries;
    return Streaming::Transport::DownloadURL(source, buffer, fileSize, offset, length);
}

bool HttpSource::Read(void* buffer, std::int64_t offset, std::uint32_t length) {
    UrlRangeRequest request;
    {
        // The lock ends before the fetch, so a slow download does not hold up the readers of other
        // files.
        std::lock_guard<std::mutex> lock(ManifestMutex());
        Streaming::Manifests::ManifestSet* set = Streaming::Manifests::GetManifestSet();
        request.url = set->BuildSourceUrl(pathId);
        if (request.url.empty()) return false;
        request.transport = set->GetFileTransport(pathId);
        request.tries = set->GetServerRetries(pathId, request.url.c_str());
    }
    if (FetchUrlRange(request, buffer, fileSize, offset, length)) return true;
    std::lock_guard<std::mutex> lock(ManifestMutex());
    Streaming::Manifests::GetManifestSet()->DeactivateServers(pathId, request.url.c_str());
    return false;
}

}  // namespace Tarnwell::Storage
