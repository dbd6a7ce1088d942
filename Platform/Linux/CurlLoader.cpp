/*
 * Runs HTTP requests through libcurl, either on one background thread (PostRequest) or on the
 * caller's thread until done (PerformRequest). Both build a Transfer, which turns libcurl's
 * callbacks into calls on the HttpSink, and hand it to a TransferLoop, which owns it, drives it
 * and ends it when it completes or goes idle. If a request function returns false, the sink is not
 * called at all; after true, the end is told through OnFinished. The sink is held by plain pointer
 * and must live until OnFinished returns.
 */
#include "Tarnwell/Sys/Platform/CurlLoader.h"

#include <curl/curl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace Tarnwell {
namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

// Given to libcurl and also tested in EndOfHead. The two must agree, or a redirect would be
// announced that is not followed.
constexpr long kMaxRedirects = 10;
constexpr char kAllowedProtocols[] = "http,https";
// Loopback requests skip any proxy set in the environment.
constexpr char kNoProxyHosts[] = "127.0.0.1,localhost,::1";
// The longest a loop sleeps while transfers run; the idle check's grain.
constexpr int kLoopGrainMs = 20;
// Can be long because Post wakes the loader early.
constexpr int kLoaderIdleWaitMs = 1000;

// libcurl needs its global set-up before other use. call_once also makes a second thread wait
// until the first has finished it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The process-wide cookie store, shared by every transfer that handles
// cookies, on the loader thread and on callers' threads alike.
class CookieStore {
public:
    static CURLSH* Get() {
        // Not destroyed at exit, since the detached loader thread may still be using it then.
        static CookieStore* store = new CookieStore;  // lives for the process
        return store->m_share;
    }

private:
    CookieStore() {
        m_share = curl_share_init();
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        // Cookies alone are shared; connections and other state stay with each multi handle.
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    // One mutex serves every kind of data, and read access is locked as exclusively as write
    // access.
    static void Lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
        static_cast<CookieStore*>(self)->m_mutex.lock();
    }
    static void Unlock(CURL*, curl_lock_data, void* self) { static_cast<CookieStore*>(self)->m_mutex.unlock(); }
    CURLSH* m_share = nullptr;
    std::mutex m_mutex;
};

// Other 3xx answers, such as 304, go to the sink as ordinary responses.
bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpError MapError(CURLcode code) {
    switch (code) {
        case CURLE_OK: return HttpError::kNone;
        case CURLE_OPERATION_TIMEDOUT: return HttpError::kTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::kHostNotFound;
        case CURLE_COULDNT_CONNECT: return HttpError::kCouldNotConnect;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return HttpError::kConnectionLost;
        case CURLE_REMOTE_ACCESS_DENIED: return HttpError::kAccessDenied;
        // A callback that refuses data ends up here as a write error, but Finish turns it into
        // kStopped.
        default: return HttpError::kOther;
    }
}

// For " text/html\r\n" the result is "text/html". The bounds checks make an all-blank range an
// empty string.
std::string Trim(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t')) --end;
    return std::string(begin, end);
}

// One request in flight.
class Transfer {
public:
    // A limit of 0 means the default of 60000 ms.
    Transfer(HttpSink* sink, unsigned idleTimeoutMs)
        : m_sink(sink), m_idle(std::chrono::milliseconds(idleTimeoutMs ? idleTimeoutMs : 60000)) {}
    ~Transfer() {
        // The easy handle goes first because it points at the header list, which libcurl does not
        // copy. It must already be out of its multi handle, which TransferLoop::End sees to.
        if (m_easy) curl_easy_cleanup(m_easy);
        if (m_headers) curl_slist_free_all(m_headers);
    }

    bool Configure(const HttpRequest& request);
    CURL* Easy() const { return m_easy; }
    // Just Start, HeaderLine and Body refresh the time, so connecting, sending and waiting for the
    // first answer line must together fit in the limit.
    bool IsIdle(Clock::time_point now) const { return now - m_lastActivity >= m_idle; }
    // Restarts the clock when the loop takes the transfer, so time spent in the loader's queue
    // does not count.
    void Start() { m_lastActivity = Clock::now(); }

    // Reports the end to the sink; the transfer is finished with after it.
    void Finish(HttpError error) {
        // When the sink stopped the transfer, libcurl reports a failure of its own making, so the
        // flag decides instead.
        if (m_stopped) error = HttpError::kStopped;
        m_sink->OnFinished(error);
    }

private:
    static size_t HeaderLine(char* data, size_t size, size_t count, void* self);
    static size_t Body(char* data, size_t size, size_t count, void* self);
    bool EndOfHead();

    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    HttpSink* m_sink;
    Clock::duration m_idle;
    Clock::time_point m_lastActivity = Clock::now();
    // Headers of the answer now being read; each new status line empties it.
    HttpHeaders m_head;
    bool m_hasLocation = false;
    bool m_stopped = false;
};

// Call once per transfer. On false, whatever was already created is freed by the destructor.
// libcurl copies the strings and the body, so the request need not outlive this call.
bool Transfer::Configure(const HttpRequest& request) {
    m_easy = curl_easy_init();
    if (!m_easy) return false;
    for (const std::string& header : request.headers) m_headers = curl_slist_append(m_headers, header.c_str());
    // The Agent's HTTP/1.0 server never answers a 100-continue.
    m_headers = curl_slist_append(m_headers, "Expect:");
    if (!m_headers) return false;

    CURL* e = m_easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    // Applies the same limit to redirect targets, so a server cannot send the transfer on to a
    // file or another scheme.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Credentials are not passed on to another host after a redirect.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes the certificate match the host name.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, kNoProxyHosts);
    // Transfers run on several threads, where libcurl's use of signals for time-outs would be
    // unsafe.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Without this, a proxy's reply to CONNECT would reach HeaderLine and be taken for the
    // server's answer.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(m_idle).count()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // Lets TransferLoop::Step get from a finished easy handle back to its Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    if (request.cookies) {
        curl_easy_setopt(e, CURLOPT_SHARE, CookieStore::Get());
        // Setting this option turns on the cookie engine, which the shared store needs to have any
        // effect.
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    }

    if (request.hasBody) {
        // The size must be set before the body is copied. Otherwise libcurl measures it as a C
        // string, and a body of 'a', 0, 'b' would be cut from 3 bytes to 1.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    }
    // HEAD needs NOBODY, or libcurl would wait for a body that does not come. A POST with a body
    // needs nothing more, as setting the fields chose it. The rest, such as PUT or a GET with a
    // body, override the method name.
    if (request.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else if (request.method == "GET" && !request.hasBody) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    else if (!(request.method == "POST" && request.hasBody))
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    return ok;
}

// Called by libcurl once per header line, for every answer in a redirect chain. A return value
// other than length aborts the transfer.
size_t Transfer::HeaderLine(char* data, size_t size, size_t count, void* self) {
    Transfer* t = static_cast<Transfer*>(self);
    size_t length = size * count;
    t->m_lastActivity = Clock::now();
    // A status line starts a new answer, so headers from an interim or redirecting one are
    // dropped.
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        t->m_head.clear();
        t->m_hasLocation = false;
        return length;
    }
    // An empty line closes the head; returning 0 here is how a refusal by the sink stops the
    // transfer.
    if ((length == 2 && data[0] == '\r') || (length == 1 && data[0] == '\n')) return t->EndOfHead() ? length : 0;
    const char* colon = static_cast<const char*>(std::memchr(data, ':', length));
    if (colon) {
        std::string name = Trim(data, colon);
        // Header names are compared without regard to case. EndOfHead needs the flag because a
        // redirect status without a Location is a final answer.
        if (strcasecmp(name.c_str(), "Location") == 0) t->m_hasLocation = true;
        t->m_head.emplace_back(std::move(name), Trim(colon + 1, data + length));
    }
    return length;
}

bool Transfer::EndOfHead() {
    long status = 0;
    long redirects = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(m_easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (status >= 100 && status < 200) return true;  // an interim answer
    // The count covers redirects already followed, so it is 0 at the first. After ten, an eleventh
    // redirect goes to the sink as a response, and libcurl then ends with an error.
    if (IsRedirectStatus(status) && m_hasLocation && redirects < kMaxRedirects) {
        m_sink->OnRedirect();
        return true;
    }
    if (!m_sink->OnResponse(static_cast<int>(status), m_head)) m_stopped = true;
    return !m_stopped;
}

size_t Transfer::Body(char* data, size_t size, size_t count, void* self) {
    Transfer* t = static_cast<Transfer*>(self);
    size_t length = size * count;
    t->m_lastActivity = Clock::now();
    if (t->m_stopped) return 0;
    if (!t->m_sink->OnBody(data, length)) {
        // Remembered so that Finish reports kStopped; the returned 0 makes libcurl abort.
        t->m_stopped = true;
        return 0;
    }
    return length;
}

// Drives a set of transfers on one multi handle; owns them while they run.
class TransferLoop {
public:
    TransferLoop() : m_multi(curl_multi_init()) {}
    ~TransferLoop() { curl_multi_cleanup(m_multi); }
    CURLM* Multi() const { return m_multi; }
    bool Empty() const { return m_active.empty(); }

    // Takes the transfer, or reports its failure to its sink.
    void Add(std::unique_ptr<Transfer> transfer) {
        if (!m_multi || curl_multi_add_handle(m_multi, transfer->Easy()) != CURLM_OK) {
            transfer->Finish(HttpError::kOther);
            return;
        }
        // From here m_active holds the ownership as a raw pointer, until End takes it back.
        transfer->Start();
        m_active.push_back(transfer.release());
    }

    // Runs the transfers for at most `waitMs`; finished ones are reported.
    void Step(int waitMs) {
        if (!m_multi) {  // no multi handle to wait on: do not spin
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            return;
        }
        int still = 0;
        // Does what can be done without blocking; the waiting happens at the end of the step.
        curl_multi_perform(m_multi, &still);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
            // The result is read before End removes the handle, because the message does not
            // outlive that removal.
            End(transfer, MapError(message->data.result));
        }
        // Comes after the finished messages, so a transfer that just completed keeps its own
        // result instead of a time-out.
        ExpireIdle();
        // With waitMs 1000, the wait is 20 ms while transfers run and the full 1000 ms when none
        // do. Socket activity or a wake-up ends it sooner.
        int wait = m_active.empty() ? waitMs : std::min(waitMs, kLoopGrainMs);
        if (wait > 0) curl_multi_poll(m_multi, nullptr, 0, wait, nullptr);
    }

private:
    void End(Transfer* transfer, HttpError error) {
        // An easy handle must leave the multi handle before it is cleaned up. The transfer also
        // leaves m_active before the sink hears of the end, and is freed when this function
        // returns.
        curl_multi_remove_handle(m_multi, transfer->Easy());
        m_active.erase(std::find(m_active.begin(), m_active.end(), transfer));
        std::unique_ptr<Transfer> owned(transfer);
        owned->Finish(error);
    }

    void ExpireIdle() {
        Clock::time_point now = Clock::now();
        // Collected first, because End erases from m_active and would upset a loop running over
        // it.
        std::vector<Transfer*> idle;
        for (Transfer* transfer : m_active)
            if (transfer->IsIdle(now)) idle.push_back(transfer);
        for (Transfer* transfer : idle) End(transfer, HttpError::kTimedOut);
    }

    CURLM* m_multi;
    std::vector<Transfer*> m_active;
};

// The one loader thread of the process and its queue of posted transfers.
class Loader {
public:
    static Loader& Get() {
        static Loader* loader = new Loader;  // runs for the whole process
        return *loader;
    }

    // May be called from any thread. The first call starts the loader thread, and the flag is
    // tested under the lock so that a second one is not started.
    void Post(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(transfer));
            if (!m_started) {
                m_started = true;
                std::thread([this] { Run(); }).detach();
            }
        }
        // This multi call is allowed from another thread. If the loader is not waiting yet, its
        // next poll returns at once, so the new transfer is not left for a whole idle wait.
        curl_multi_wakeup(m_loop.Multi());
    }

private:
    // Sinks of posted requests are called on this thread, so a slow one holds up all other posted
    // transfers.
    void Run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> posted;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The queue is emptied by a swap and the lock dropped before any sink runs, so a
                // sink may itself call PostRequest.
                posted.swap(m_queue);
            }
            for (auto& transfer : posted) m_loop.Add(std::move(transfer));
            m_loop.Step(kLoaderIdleWaitMs);
        }
    }

    TransferLoop m_loop;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Transfer>> m_queue;
    bool m_started = false;
};

std::unique_ptr<Transfer> MakeTransfer(const HttpRequest& request, HttpSink* sink) {
    GlobalInit();
    auto transfer = std::make_unique<Transfer>(sink, request.idleTimeoutMs);
    if (!transfer->Configure(request)) return nullptr;
    return transfer;
}

}  // namespace

// Returns once the transfer is queued; true says nothing about its outcome.
bool PostRequest(const HttpRequest& request, HttpSink* sink) {
    std::unique_ptr<Transfer> transfer = MakeTransfer(request, sink);
    if (!transfer) return false;
    Loader::Get().Post(std::move(transfer));
    return true;
}

// Blocks until the transfer has ended, calling the sink on this thread. True means that it ran,
// even if OnFinished reported an error.
bool PerformRequest(const HttpRequest& request, HttpSink* sink) {
    std::unique_ptr<Transfer> transfer = MakeTransfer(request, sink);
    if (!transfer) return false;
    TransferLoop loop;
    loop.Add(std::move(transfer));
    while (!loop.Empty()) loop.Step(kLoopGrainMs);
    return true;
}

// On Linux the main thread's id equals the process id.
bool IsMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace Platform
}  // namespace Tarnwell
