// The Agent's HTTP client helpers on the core URL download: callbacks that
// collect a body into a string or a file, and blocking helpers built on
// them. Byte counts are 64-bit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Agent {

// Set once per download by OnComplete; waited for by the helpers.
class DoneEvent {
public:
    void Set();
    void Reset();
    void Wait();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};

// Collects the body of a request into a text.
class HttpDownloadCallback : public Tarnwell::URL::DownloadCallback {
public:
    explicit HttpDownloadCallback(const std::string& url = std::string()) : url(url) {}

    bool WantsBody() override { return true; }
    unsigned int GetTimeoutMs() override { return timeoutMs; }
    bool IsSynchronous() override { return synchronous; }
    void OnStatusCode(int code) override { status = code; }
    bool OnData(const void* data, uint32_t length) override;
    void OnComplete(int code) override;

    // Empties the text and zeroes the count, status and result.
    void Reset();

    std::string url;
    int result = 0;
    unsigned int timeoutMs = 30000;
    DoneEvent done;
    std::string text;
    uint64_t received = 0;
    bool synchronous = false;
    int status = 0;
};

// A download run on the caller's thread that records its status, byte count
// and result; the targets below say where the body goes.
class SynchronousDownloadCallback : public Tarnwell::URL::DownloadCallback {
public:
    void OnStatusCode(int code) override { status = code; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { done.Wait(); }

    DoneEvent done;
    uint64_t received = 0;
    int status = 0;
    int result = 0;
};

// Writes the body into a file, made (with its folders) on the first data.
class HttpDownloadCallbackToFile : public SynchronousDownloadCallback {
public:
    explicit HttpDownloadCallbackToFile(const std::string& path) : path(path) {}
    ~HttpDownloadCallbackToFile() override;

    bool OnData(const void* data, uint32_t length) override;
    // Closes the file; after a failure nothing more is written to the path.
    void OnComplete(int code) override;

    std::string path;
    Tarnwell::File::FileHandle file = nullptr;
};

[[nodiscard]] bool DownloadToFile(const std::vector<std::string>& urls, const char* path, uint64_t& bytes);
[[nodiscard]] bool TimedDownloadToFile(const std::vector<std::string>& urls, const char* path, uint64_t& bytes,
                                       int64_t& rate);
[[nodiscard]] bool DownloadUrlToFile(const std::vector<std::string>& urls, const char* path);
// Up to three tries while the request is not cancelled; a 2xx status wins.
[[nodiscard]] bool FetchText(HttpDownloadCallback& request, std::string& text);

}  // namespace Agent
