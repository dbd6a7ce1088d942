// A download callback that records every notification and lets the test
// wait for the completion.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tarnwell/Sys/URL/URL.h"

// Tests set the question fields before the download starts, and the getters hand them out without
// locking. The arrival fields are written under m_mutex, since notifications may come from another
// thread, so a test waits with WaitResult before it reads them directly.
class RecordingCallback : public Tarnwell::URL::DownloadCallback {
public:
    // Question answers the tests set.
    bool synchronous = false;
    unsigned timeoutMs = 60000;
    std::int64_t rangeFirst = -1, rangeLast = -1;
    const char* postData = nullptr;
    const char* contentType = nullptr;
    const char* authorization = nullptr;
    const char* ifModifiedSince = nullptr;
    const char* cookieName = nullptr;
    const char* cookieValue = nullptr;
    bool wantsBody = true;
    bool acceptData = true;
    bool cancelAfterData = false;
    bool noCookies = false;
    Tarnwell::URL::HeaderMap headers;

    // What arrived.
    std::vector<int> statuses;
    std::vector<int> results;
    std::string body;
    std::string lastModified;
    std::int64_t contentLength = -1;
    int responseStarted = 0;
    std::thread::id completionThread;

    bool IsSynchronous() override { return synchronous; }
    unsigned int GetTimeoutMs() override { return timeoutMs; }
    void GetRange(std::int64_t* first, std::int64_t* last) override {
        *first = rangeFirst;
        *last = rangeLast;
    }
    const char* GetPostData() override { return postData; }
    const char* GetContentType() override { return contentType; }
    const char* GetAuthorization() override { return authorization; }
    const char* GetIfModifiedSince() override { return ifModifiedSince; }
    void GetCookie(const char** name, const char** value) override {
        *name = cookieName;
        *value = cookieValue;
    }
    bool WantsBody() override { return wantsBody; }
    // An empty map is reported as null. Otherwise the pointer refers to this object's own map, so
    // the callback must outlive the download.
    const Tarnwell::URL::HeaderMap* GetHeaders() override { return headers.empty() ? nullptr : &headers; }
    bool IsCancelled() override { return cancelAfterData; }
    bool DisableCookieHandling() override { return noCookies; }

    void OnStatusCode(int status) override {
        Locked([&] { statuses.push_back(status); });
    }
    void OnResponseStarted() override {
        Locked([&] { ++responseStarted; });
    }
    void OnLastModified(const char* value) override {
        Locked([&] { lastModified = value; });
    }
    void OnContentLength(std::int64_t length) override {
        Locked([&] { contentLength = length; });
    }
    // The block is recorded before the answer is given, so with acceptData false the refused bytes
    // are still in body.
    bool OnData(const void* bytes, std::uint32_t length) override {
        Locked([&] { body.append(static_cast<const char*>(bytes), length); });
        return acceptData;
    }
    // Results are appended, not overwritten, so a test can detect a second completion. Notifying
    // under the lock keeps a waiter from returning, and the test from destroying this object,
    // before notify_all is done.
    void OnComplete(int result) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        results.push_back(result);
        completionThread = std::this_thread::get_id();
        m_done.notify_all();
    }

    // The first result, or -1 when none came in time.
    int WaitResult(int seconds = 60) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers spurious wakeups and a result that came before the wait. With 0
        // seconds this is a plain check.
        m_done.wait_for(lock, std::chrono::seconds(seconds), [&] { return !results.empty(); });
        return results.empty() ? -1 : results.front();
    }

private:
    // Runs f under the lock that WaitResult also takes. The mutex is not recursive, so f must not
    // call back into Locked or WaitResult.
    template <typename F>
    void Locked(F f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        f();
    }
    std::mutex m_mutex;
    std::condition_variable m_done;
};

// Runs a download from a worker thread (the main thread's downloads are
// always synchronous) and waits for its result.
inline int DownloadFromWorker(const std::string& url, RecordingCallback* callback, bool* started = nullptr) {
    bool ok = false;
    // The join ends only the starting thread and makes its write to ok visible here. An
    // asynchronous download may still be running, which is why the wait happens afterwards.
    std::thread([&] { ok = Tarnwell::URL::Download(url.c_str(), callback); }).join();
    // This is Download's own return value, separate from the result: an asynchronous download that
    // is refused gives false here and -1 below.
    if (started) *started = ok;
    // A synchronous download that failed has reported already.
    return ok || callback->synchronous ? callback->WaitResult(ok ? 60 : 0) : -1;
}
