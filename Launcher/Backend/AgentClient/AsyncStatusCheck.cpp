/*
 * Finds the Agent on this machine, confirms over HTTP that the right one answers, and starts it
 * when none does. CheckOrStart drives it all: it takes a port from the .dat file beside the
 * Agent's bundle, or a default, and has CheckOnce request the status from it. If the first round
 * of checks fails, StartAgent launches the bundle and the checks go on with growing timeouts until
 * a limit. Facts from a successful check are kept in Impl; the accessors read the atomic ones
 * freely and the text ones under checkLock, which a running check holds throughout.
 */
#include "Launcher/Backend/AgentClient/AsyncStatusCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Launcher/Backend/AgentClient/BundleNames.h"
#include "Launcher/Backend/Launch/LaunchApplication.h"
#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/Platform/ConnectionOwner.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Agent {

namespace {

// Limits the whole wait after the Agent was launched, not a single check.
constexpr unsigned kStartLimitMs = 30000;
// The single first-round timeout used when SetTimeouts gave none.
constexpr unsigned kFirstPhaseDefaultMs = 30000;
constexpr std::size_t kMaxStatusReply = 64 * 1024;
constexpr std::size_t kMaxSmallFile = 64 * 1024;

// The value wraps after about 49 days. Only differences between two readings are used, and
// unsigned subtraction keeps those right across a wrap.
unsigned NowMs() {
    using namespace std::chrono;
    return static_cast<unsigned>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The whole of a small file; false when it cannot be read or is too large.
bool ReadSmallFile(const std::string& path, std::string& text) {
    // The "e" opens the file close-on-exec, so a program launched meanwhile does not inherit it.
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return false;
    text.clear();
    char chunk[4096];
    std::size_t got;
    // Stops once the limit is passed, so at most one chunk too many is held. The test after the
    // loop then refuses the file; exactly 64 KB is still accepted.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= kMaxSmallFile) {
        text.append(chunk, got);
    }
    std::fclose(file);
    return text.size() <= kMaxSmallFile;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Joins with one separator at the seam: "/a/" and "/b" give "/a/b". An empty folder gives the name
// without its leading separators, which is a relative path.
std::string Join(const std::string& folder, const std::string& name) {
    std::size_t skip = 0;
    while (skip < name.size() && (name[skip] == '/' || name[skip] == '\\')) ++skip;
    if (folder.empty()) return name.substr(skip);
    const bool slash = folder.back() == '/' || folder.back() == '\\';
    return folder + (slash ? "" : "/") + name.substr(skip);
}

// A control file counts only when nobody but the user (or root) can have
// written it: a regular file of theirs, not writable by group or others.
bool IsTrustedControlFile(const std::string& path) {
    struct stat info;
    // lstat does not follow a symbolic link, so a link fails the regular-file test whatever it
    // points to.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_uid != ::getuid() && info.st_uid != 0) return false;
    // Mode 0644 passes; 0664 fails for its group write bit.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The Agent's status resource, fetched synchronously with a bounded body.
class StatusCallback : public Tarnwell::URL::DownloadCallback {
public:
    StatusCallback(unsigned timeoutMs, const Tarnwell::URL::HeaderMap& headers)
        : m_timeoutMs(timeoutMs), m_headers(headers) {
        m_body.reserve(1024);
    }
    const char* GetMethod() override { return "GET"; }
    bool IsSynchronous() override { return true; }
    unsigned int GetTimeoutMs() override { return m_timeoutMs; }
    // The pointer leads into this object, so the callback has to live until the download is over.
    const Tarnwell::URL::HeaderMap* GetHeaders() override { return &m_headers; }
    bool DisableCookieHandling() override { return true; }
    void OnStatusCode(int status) override { m_status = status; }
    bool OnData(const void* bytes, std::uint32_t length) override {
        // A piece that would pass the limit is refused whole, so the body never grows beyond 64
        // KB.
        if (m_body.size() + length > kMaxStatusReply) return false;
        m_body.append(static_cast<const char*>(bytes), length);
        return true;
    }
    void OnComplete(int result) override { m_result = result; }

    int Status() const { return m_status; }
    int Result() const { return m_result; }
    const std::string& Body() const { return m_body; }

private:
    unsigned m_timeoutMs;
    Tarnwell::URL::HeaderMap m_headers;
    std::string m_body;
    // Stays 0 when no status line arrives, so the caller's test for 200 fails.
    int m_status = 0;
    int m_result = -1;
};

// Whether the socket listening on the loopback port belongs to this user.
bool ListenerIsOurs(int port) {
    const uid_t self = ::getuid();
    // A socket bound to the loopback address receives these connections ahead of one bound to all
    // addresses, so it is looked up first. The first match decides, and no match counts as not
    // ours.
    for (uint32_t address : {htonl(INADDR_LOOPBACK), htonl(INADDR_ANY)}) {
        uid_t owner = 0;
        unsigned long inode = 0;
        if (Tarnwell::Platform::FindTcpSocket(address, static_cast<uint16_t>(port), 0, 0, &owner, &inode)) {
            return owner == self;
        }
    }
    return false;
}

}  // namespace

struct AsyncStatusCheck::Impl {
    std::atomic<bool> found{false};
    std::atomic<int> pid{-1};
    std::atomic<int> port{kDefaultPort};
    // The buffers hold 31, 32 and 19 characters and a terminator. A version or authorization that
    // is longer fails the check instead of being cut.
    char version[32] = {};
    char authorization[33] = {};
    char agentType[20] = {};
    std::vector<unsigned> timeouts;
    std::string launcherPath;
    std::string locale;
    std::atomic<int> error{0};
    int channel = ChannelRetail;
    // The port for the next check; 0 means it must be worked out again from the .dat file.
    int lastPort = 0;
    Revision revision;
    std::string statusUrl;
    // Looked at between checks and after the pauses in CheckOrStart. It does not interrupt a
    // request already under way.
    std::atomic<bool> stopping{false};
    // One check at a time, whichever thread asks; the facts above that are
    // not atomic are written only under it.
    mutable std::mutex checkLock;

    bool CheckOnce(unsigned timeoutMs);
    bool StartAgent(unsigned sleepMs, AsyncStatusCheck& owner);
    bool SleepUnlessStopping(unsigned ms);
};

// The unnamed first argument is not used. Passing 0 on selects the int overload, which does the
// actual set-up.
AsyncStatusCheck::AsyncStatusCheck(const std::string&, const std::string& launcherPath, const std::string& locale)
    : AsyncStatusCheck(0, launcherPath, locale, ChannelRetail) {}

AsyncStatusCheck::AsyncStatusCheck(int, const std::string& launcherPath, const std::string& locale, int channel)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->launcherPath = launcherPath;
    m_impl->locale = locale;
    m_impl->channel = channel;
}

// "beta" and "ptr" are recognised in upper or lower case; any other name, an empty one included,
// means retail.
AsyncStatusCheck::AsyncStatusCheck(const std::string&, const std::string& launcherPath, const std::string& locale,
                                   const std::string& channelName)
    : AsyncStatusCheck(0, launcherPath, locale,
                       strcasecmp(channelName.c_str(), "beta") == 0  ? ChannelBeta
                       : strcasecmp(channelName.c_str(), "ptr") == 0 ? ChannelPtr
                                                                     : ChannelRetail) {}

AsyncStatusCheck::~AsyncStatusCheck() { m_impl->stopping.store(true); }

int AsyncStatusCheck::Port() const { return m_impl->port.load(); }
int AsyncStatusCheck::Pid() const { return m_impl->pid.load(); }
int AsyncStatusCheck::LastError() const { return m_impl->error.load(); }
bool AsyncStatusCheck::Found() const { return m_impl->found.load(); }

std::string AsyncStatusCheck::Version() const {
    // The text is copied under the lock because a check rewrites the array. The call can therefore
    // wait for a running check to end.
    std::lock_guard<std::mutex> hold(m_impl->checkLock);
    return m_impl->version;
}

std::string AsyncStatusCheck::AgentType() const {
    std::lock_guard<std::mutex> hold(m_impl->checkLock);
    return m_impl->agentType;
}

void AsyncStatusCheck::SetRevision(const Revision& revision) {
    std::lock_guard<std::mutex> hold(m_impl->checkLock);
    m_impl->revision = revision;
    m_impl->port.store(revision.defaultPort);
}

void AsyncStatusCheck::Reset() {
    std::lock_guard<std::mutex> hold(m_impl->checkLock);
    // Makes the next check read the port file again, even after a successful one.
    m_impl->lastPort = 0;
}

void AsyncStatusCheck::SetTimeouts(const std::vector<unsigned>& ms) {
    std::lock_guard<std::mutex> hold(m_impl->checkLock);
    m_impl->timeouts = ms;
}

// Tries three places in order and writes the first existing bundle's path into `path`. It takes no
// lock: CheckOrStart calls it with checkLock held, and locking that mutex again here would
// deadlock.
bool AsyncStatusCheck::FindAgentDir(char* path, int size) {
    if (!path || size <= 0) return false;
    const std::string& launcher = m_impl->launcherPath;
    auto accept = [&](const std::string& folder) {
        const std::string bundle = Join(folder, Aurelis::GetAgentAppName());
        // The bundle must be a directory and its path must fit with the terminator; otherwise
        // `path` is not written and the search goes on.
        if (!IsDirectory(bundle) || bundle.size() + 1 > static_cast<std::size_t>(size)) return false;
        std::memcpy(path, bundle.c_str(), bundle.size() + 1);
        return true;
    };
    // 1. The developer's control file beside the launcher bundle.
    const std::size_t dot = launcher.find_last_of('.');
    if (dot != std::string::npos) {
        // The extension is replaced: "/x/Launcher.app" gives "/x/Launcher.DEBUG".
        const std::string control = launcher.substr(0, dot + 1) + "DEBUG";
        std::string text;
        if (IsTrustedControlFile(control) && ReadSmallFile(control, text)) {
            auto value = [&](const char* key) -> std::string {
                const std::size_t at = text.find(key);
                // A marker for a key that is not there, so that it differs from a key with an
                // empty value.
                if (at == std::string::npos) return "\x01";
                const std::size_t from = at + std::strlen(key);
                // Takes the rest of the line. Without a line end the count becomes huge and substr
                // stops at the end of the text.
                return text.substr(from, text.find_first_of("\r\n", from) - from);
            };
            std::string folder = value("agentdir=");
            if (folder == "\x01") {
                folder = value("rpntdir=");
                if (folder != "\x01") folder = Join(folder, "Agent");
            }
            if (folder != "\x01" && folder.size() + 1 <= static_cast<std::size_t>(size) && accept(folder)) return true;
        }
    }
    // 2. The shared data folder.
    char shared[1024];
    if (!Tarnwell::File::GetSharedDataFolder(shared, sizeof shared)) return false;
    if (accept(Join(shared, "Rallypoint/Agent"))) return true;
    // 3. Inside the launcher's bundle.
    struct stat info;
    std::string base = launcher.substr(0, 1023);
    // If the launcher path is a plain file instead of a bundle folder, the search starts from the
    // folder that holds it.
    if (::stat(base.c_str(), &info) == 0 && S_ISREG(info.st_mode)) base = base.substr(0, base.find_last_of('/') + 1);
    return accept(Join(base, "Apps/Rallypoint/Agent"));
}

// A plain text search, not a JSON parser: it finds the first quoted key and copies the next quoted
// string, leaving escapes as they are. The opening quote is looked for from the third character
// after the key, so in `"version" : "1.2"` it finds 1.2. A value too long for `out` returns false
// and leaves `out` unchanged.
bool AsyncStatusCheck::ReadQuotedValue(const char* body, const char* key, char* out, int size) {
    if (!body || !key || !out || size <= 0) return false;
    const std::string quoted = std::string("\"") + key + "\"";
    const char* at = std::strstr(body, quoted.c_str());
    if (!at) return false;
    const char* after = at + quoted.size();
    if (std::strlen(after) < 2) return false;
    const char* open = std::strchr(after + 2, '"');
    if (!open) return false;
    const char* close = open + 1;
    while (*close && !(*close == '"' && close[-1] != '\\')) ++close;
    if (*close != '"') return false;
    const std::size_t length = static_cast<std::size_t>(close - open - 1);
    if (length + 1 > static_cast<std::size_t>(size)) return false;
    std::memcpy(out, open + 1, length);
    out[length] = '\0';
    return true;
}

// Which Agent types a client channel puts up with; case is ignored. The rule is not symmetric: a
// ptr client accepts a beta Agent, but a beta client refuses a ptr one. An unknown channel accepts
// only debug.
bool AsyncStatusCheck::ChannelAccepts(int channel, const char* type) {
    auto is = [type](const char* name) { return strcasecmp(type, name) == 0; };
    switch (channel) {
        case ChannelRetail: return is("retail") || is("ptr") || is("beta") || is("debug");
        case ChannelBeta: return is("beta") || is("debug");
        case ChannelPtr: return is("ptr") || is("beta") || is("debug");
        default: return is("debug");
    }
}

// Doubles the timeout but never beyond the time left, and never to 0. With a limit of 30000, a
// timeout of 1000 after 1100 ms becomes 2000; 16000 after 29000 ms becomes 1000; past the limit it
// is 1.
unsigned AsyncStatusCheck::NextTimeout(unsigned current, unsigned elapsedMs, unsigned limitMs) {
    const unsigned left = elapsedMs < limitMs ? limitMs - elapsedMs : 1;
    const unsigned doubled = current > limitMs ? limitMs : current * 2;
    return doubled < left ? doubled : left;
}

bool AsyncStatusCheck::Impl::SleepUnlessStopping(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !stopping.load();
}

int AsyncStatusCheck::PortOfDatText(const std::string& text, int defaultPort) {
    // A number past int would be undefined for atoi; no port is that large.
    const long port = std::strtol(text.c_str(), nullptr, 10);
    return port > 0 && port <= INT_MAX ? static_cast<int>(port) : defaultPort;
}

bool AsyncStatusCheck::CheckOrStart() {
    Impl& impl = *m_impl;
    std::vector<unsigned> first;
    {
        // Copied under the lock, so SetTimeouts on another thread cannot change the list while the
        // first round walks through it.
        std::lock_guard<std::mutex> hold(impl.checkLock);
        if (impl.timeouts.empty()) impl.timeouts = {kFirstPhaseDefaultMs};
        first = impl.timeouts;
    }
    auto check = [&](unsigned timeoutMs) {
        // Held for one check only, so other threads get a turn between two checks.
        std::lock_guard<std::mutex> hold(impl.checkLock);
        if (impl.lastPort == 0) {
            char bundle[2048];
            int port = impl.revision.defaultPort;
            if (FindAgentDir(bundle, sizeof bundle)) {
                std::string dat(bundle);
                // The port file lies beside the bundle under the same name: "/x/Name.app" gives
                // "/x/Name.dat". If it cannot be read, the revision's default port stands.
                dat = dat.substr(0, dat.find_last_of('.')) + ".dat";
                std::string text;
                if (ReadSmallFile(dat, text)) port = PortOfDatText(text, port);
            }
            impl.lastPort = port;
            char url[64];
            std::snprintf(url, sizeof url, "http://127.0.0.1:%d/agent", port);
            impl.statusUrl = url;
        }
        return impl.CheckOnce(timeoutMs);
    };
    for (unsigned timeout : first) {
        if (impl.stopping.load()) return false;
        if (check(timeout)) return true;
    }
    // Taken before the launch, so the time the launch itself needs counts towards the limit.
    const unsigned started = NowMs();
    if (impl.stopping.load() || !impl.StartAgent(100, *this)) return false;
    unsigned timeout = 1000;
    for (;;) {
        if (check(timeout)) return true;
        if (!impl.SleepUnlessStopping(100)) return false;
        const unsigned elapsed = NowMs() - started;
        timeout = NextTimeout(timeout, elapsed, kStartLimitMs);
        // Once the limit has passed, one last check with the smallest timeout decides the result.
        if (elapsed > kStartLimitMs) return check(timeout);
    }
}

// Runs under checkLock with statusUrl and lastPort set for this check.
bool AsyncStatusCheck::Impl::CheckOnce(unsigned timeoutMs) {
    // Set first, so that every early return below leaves this error behind. Found, pid, port and
    // version still hold the last successful check's values.
    error.store(kErrorNotAnswering);
    const int usedPort = lastPort;
    lastPort = 0;  // a failed check reads the port file again
    Tarnwell::URL::HeaderMap headers{{"PID", std::to_string(::getpid())}};
    StatusCallback callback(timeoutMs, headers);
    if (!Tarnwell::URL::Download(statusUrl.c_str(), &callback) || callback.Status() != 200) return false;
    // Comes before anything in the reply is used, so an answer from a listener of another user
    // changes none of the kept facts.
    if (!ListenerIsOurs(usedPort)) return false;  // another user's program on the port
    const char* body = callback.Body().c_str();
    char versionText[32];
    if (!ReadQuotedValue(body, "version", versionText, sizeof versionText)) return false;
    const char* pidAt = std::strstr(body, "\"pid\"");
    if (!pidAt) return false;
    const char* p = pidAt + 5;
    // Only within the member's own value: a later member's digits are no pid.
    while (*p && !(*p >= '0' && *p <= '9') && *p != '.' && *p != '-' && *p != ',' && *p != '}') ++p;
    bool negative = false, any = false;
    long value = 0;
    if (*p == '-') negative = any = true, ++p;
    while (*p >= '0' && *p <= '9' && value < 100000000) value = value * 10 + (*p++ - '0'), any = true;
    if (!any) return false;
    char authorizationText[33];
    if (!ReadQuotedValue(body, "authorization", authorizationText, sizeof authorizationText)) return false;
    char typeText[20];
    // A type that is missing or longer than 19 characters counts as retail, which only a client on
    // the retail channel accepts.
    if (!ReadQuotedValue(body, "type", typeText, sizeof typeText)) std::strcpy(typeText, "retail");
    if (!AsyncStatusCheck::ChannelAccepts(channel, typeText)) return false;
    // Nothing is stored until all tests have passed, so a reply that fails halfway never mixes its
    // values with those of an earlier check.
    std::memcpy(version, versionText, sizeof version);
    std::memcpy(authorization, authorizationText, sizeof authorization);
    std::memcpy(agentType, typeText, sizeof agentType);
    pid.store(static_cast<int>(negative ? -value : value));
    // Restores what was cleared at the start, so the next check goes straight to this port and
    // skips the file.
    lastPort = usedPort;
    port.store(usedPort);
    error.store(kErrorNone);
    found.store(true);
    return true;
}

bool AsyncStatusCheck::Impl::StartAgent(unsigned sleepMs, AsyncStatusCheck& owner) {
    char bundle[2048];
    if (!owner.FindAgentDir(bundle, sizeof bundle)) {
        error.store(kErrorNoBundle);
        return false;
    }
    // The arguments form one string with a line for each. With the channel option on, channel 2
    // adds "--switcherbeta" on a second line.
    std::string arguments = "--locale=" + locale;
    static const char* const kSwitches[] = {"\n--switcherretail", "\n--switcherretail", "\n--switcherbeta",
                                            "\n--switcherptr"};
    // The range test protects the array index; a channel outside 0 to 3 adds no switch.
    if (revision.channelOption && channel >= 0 && channel <= 3) arguments += kSwitches[channel];
    // Told of the bundle just before the launch, so it also runs when the launch then fails.
    if (revision.onStart) revision.onStart(bundle);
    if (!Aurelis::LaunchApplication(bundle, arguments.c_str(), nullptr, nullptr, true, nullptr)) {
        error.store(kErrorLaunchFailed);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    return true;
}

}  // namespace Agent
