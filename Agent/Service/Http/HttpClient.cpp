/*
 * Collects downloaded bodies in memory or in a file and wraps the library's download calls in
 * blocking helpers. The library reports status, data and completion through the callback;
 * completion stores the result first and then sets the DoneEvent a caller waits on. The file
 * helpers take a list of servers and report a byte count, while the text fetch takes one URL and
 * repeats a failed try on the same request object.
 */
#include "Agent/Service/Http/HttpClient.h"

#include "Tarnwell/Sys/Time/Time.h"
#include "Tarnwell/Sys/URL/MultiServer.h"

namespace Agent {

namespace {

constexpr int kFetchTries = 3;

bool Succeeded(int code) { return code == Tarnwell::URL::Success || code == Tarnwell::URL::Cancelled; }

// Bytes per second from nanosecond clock values: 5,000,000 bytes over 2,000,000,000 ns give
// 2,500,000. The elapsed time is at least 1 so the division holds, and long double carries a
// product that would pass 64 bits from about 18 GB on.
int64_t Rate(uint64_t bytes, Tarnwell::Time::Value start) {
    int64_t elapsed = Tarnwell::Time::Now() - start;
    if (elapsed <= 0) elapsed = 1;
    return static_cast<int64_t>(static_cast<long double>(bytes) * 1000000000.0L / elapsed);
}

// "/a/b.txt" gives "/a"; "b.txt" and "/b.txt" give an empty text, which tells OnData there is no
// folder to make.
std::string ParentFolder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

void DoneEvent::Set() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_set = true;
    m_changed.notify_all();
}

void DoneEvent::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_set = false;
}

void DoneEvent::Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this] { return m_set; });
    // Consumes the signal: one Set lets one waiter through, and a Set that came before the Wait is
    // not lost.
    m_set = false;
}

bool HttpDownloadCallback::OnData(const void* data, uint32_t length) {
    if (data && length > 0) {
        text.append(static_cast<const char*>(data), length);
        received += length;
    }
    return true;
}

void HttpDownloadCallback::OnComplete(int code) {
    result = code;
    done.Set();
}

// The url, time-out and mode stay, so the same request can be sent again.
void HttpDownloadCallback::Reset() {
    text.clear();
    received = 0;
    result = 0;
    status = 0;
    done.Reset();
}

HttpDownloadCallbackToFile::~HttpDownloadCallbackToFile() {
    if (file) Tarnwell::File::CloseUnwritten(file);  // never completed: the download is given up
}

bool HttpDownloadCallbackToFile::OnData(const void* data, uint32_t length) {
    // OnComplete empties the path after a failure, so data arriving later is refused instead of
    // truncating the file anew.
    if (path.empty()) return false;
    if (length == 0) return true;  // an empty body makes no file
    if (!file) {
        std::string folder = ParentFolder(path);
        if (!folder.empty() && !Tarnwell::File::IsDirectory(folder.c_str()) &&
            !Tarnwell::File::CreateDirectory(folder.c_str(), true)) {
            return false;
        }
        if (!Tarnwell::File::OpenFile(path.c_str(), Tarnwell::File::kModeWrite | Tarnwell::File::kModeCreateOrTruncate,
                                      &file)) {
            file = nullptr;
            return false;
        }
    }
    received += length;
    return Tarnwell::File::WriteFile(file, data, length);
}

void HttpDownloadCallbackToFile::OnComplete(int code) {
    // A file whose close failed is not known to hold the whole download.
    const bool closed = !file || Tarnwell::File::CloseFile(file);
    file = nullptr;
    if (code == Tarnwell::URL::Success && !closed) code = Tarnwell::URL::Failed;
    if (code != Tarnwell::URL::Success) path.clear();
    result = code;
    done.Set();
}

bool DownloadToFile(const std::vector<std::string>& urls, const char* path, uint64_t& bytes) {
    bytes = 0;
    if (urls.empty() || !path) return false;
    HttpDownloadCallbackToFile callback(path);
    bool ok = Tarnwell::URL::DownloadFromServers(urls, &callback) && Succeeded(callback.result);
    bytes = callback.received;
    return ok;
}

bool TimedDownloadToFile(const std::vector<std::string>& urls, const char* path, uint64_t& bytes, int64_t& rate) {
    Tarnwell::Time::Value start = Tarnwell::Time::Now();
    bool ok = DownloadToFile(urls, path, bytes);
    rate = Rate(bytes, start);
    return ok;
}

bool DownloadUrlToFile(const std::vector<std::string>& urls, const char* path) {
    uint64_t bytes = 0;
    return DownloadToFile(urls, path, bytes);
}

namespace {

bool Fetch(HttpDownloadCallback& request, std::string* text) {
    for (int attempt = 0; attempt < kFetchTries && !request.IsCancelled(); ++attempt) {
        request.Reset();
        if (Tarnwell::URL::Download(request.url.c_str(), &request)) {
            request.done.Wait();
            if (request.status >= 200 && request.status <= 299) {
                if (text) *text = request.text;
                // A request cancelled during this try still reports failure, although the text was
                // already handed over.
                return !request.IsCancelled();
            }
        }
        // Leaves no body or status of a failed try behind for the caller; the result code is not
        // cleared.
        request.text.clear();
        request.status = 0;
    }
    return false;
}

}  // namespace

bool FetchText(HttpDownloadCallback& request, std::string& text) { return Fetch(request, &text); }

}  // namespace Agent
