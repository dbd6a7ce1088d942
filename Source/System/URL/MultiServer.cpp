#include "Tarnwell/Sys/URL/MultiServer.h"

#include "Source/System/URL/MultiServerCallback.h"

namespace Tarnwell {
namespace URL {

namespace {

// A server that has not begun to answer within this time loses its turn.
constexpr std::uint32_t kServerAnswerMs = 100;

}  // namespace

bool DownloadFromServers(const std::vector<std::string>& urls, DownloadCallback* callback) {
    if (urls.empty() || !callback) return false;
    MultiServerCallback* attempt = new MultiServerCallback(callback);
    bool started = false;
    for (size_t i = 0; i < urls.size(); ++i) {
        started = Download(urls[i].c_str(), attempt);
        // A try that never started holds the download's reference still and
        // never answers, so it waits out its time like a silent server. (A
        // synchronous try that failed has completed and let go already.)
        if (!started && !attempt->IsCompleted()) attempt->Release();
        if (i + 1 == urls.size()) break;
        if (attempt->WaitAnswered(kServerAnswerMs) || !attempt->Deactivate()) break;
        attempt->Release();
        attempt = new MultiServerCallback(callback);
    }
    if (started && attempt->IsActive() && callback->IsSynchronous()) attempt->WaitForCompletion();
    attempt->Release();
    return started;
}

}  // namespace URL
}  // namespace Tarnwell
