/*
 * Keeps one process-wide list of key=value records behind a single mutex and sends it as two
 * requests shaped like BitTorrent tracker announces. Init stores the prefix texts and may choose
 * the tracker, the record calls edit the list, and Send joins it all into one text and announces
 * it. Texts are built under the lock and copied out, so the lock is free while the network is
 * awaited. Several helpers take the lock themselves and must not be called with it held, because
 * std::mutex is not recursive.
 */
#include "Agent/P2P/Report/ReportV2.h"

#include <strings.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "Agent/P2P/Report/MachineId.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace ReportV2 {

namespace {

constexpr size_t kMaxText = 1023;
constexpr unsigned int kAnnounceTimeoutMs = 1000;
// Has exactly 20 characters, the length of a BitTorrent v1 info-hash, because AnnounceUrl sends it
// in the info_hash field.
const char* const kMarker = "DOTRYEMBERLOREREALMS";

struct Record {
    std::string key;
    std::string text;  // key=value, at most 255 characters
};

struct State {
    std::mutex lock;  // guards every field below
    std::string app, version, language;
    std::string trackerUrl;
    bool initialised = false;
    std::vector<Record> records;
};

// The object is never deleted, so code that still runs while static objects are being destroyed
// finds a valid lock and list.
State& Channel() {
    static State* state = new State;  // lives until the process ends
    return *state;
}

std::string Cut(const char* text) { return std::string(text ? text : "").substr(0, kMaxText); }

std::string Format1024(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format1024(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Erases the key's old record before appending, so a key occurs at most once: setting a, b and
// then a again leaves the order b, a. The 255-character cut covers the whole key=value text, so a
// long key leaves less room for its value.
void SetRecord(const char* key, const std::string& text) {
    if (!key) return;
    State& state = Channel();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.records.begin(); it != state.records.end(); ++it)
        if (it->key == key) {
            state.records.erase(it);
            break;
        }
    state.records.push_back({key, text.substr(0, 255)});
}

std::string Encode(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 is an index from 0 to 15 into
    // kHex. A space (0x20) becomes %20.
    for (unsigned char c : bytes) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                           c == '.' || c == '-' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Made once per process: the first 10 bytes of the machine identity in hexadecimal.
const std::string& PeerId() {
    static const std::string id = [] {
        uint8_t machine[Shared::MachineId::kIdSize];
        Shared::MachineId::GetMachineId(machine);
        char text[21];
        // Each call writes two digits and a terminator, which the next call overwrites. The last
        // terminator lands in text[20], hence the 21 bytes.
        for (int i = 0; i < 10; ++i) std::snprintf(text + 2 * i, 3, "%02X", machine[i]);
        return std::string(text, 20);
    }();
    return id;
}

// Made once per process at the first announce: 8 digits from 0 to 8.
const std::string& Key() {
    static const std::string key = [] {
        std::string digits;
        for (int i = 0; i < 8; ++i) digits.push_back(static_cast<char>('0' + std::rand() % 9));
        return digits;
    }();
    return key;
}

// One announce; the answer is read and dropped.
class AnnounceCallback : public Tarnwell::URL::DownloadCallback {
public:
    unsigned int GetTimeoutMs() override { return kAnnounceTimeoutMs; }
    bool IsSynchronous() override { return false; }
    bool OnData(const void*, std::uint32_t) override { return true; }
    // Notifies with the lock held: the callback lives on Announce's stack, and the waiter cannot
    // return and destroy it before notify_all has finished.
    void OnComplete(int) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_done = true;
        m_wake.notify_all();
    }
    void WaitForCompletion() override {
        std::unique_lock<std::mutex> guard(m_lock);
        // Testing m_done covers a completion that came before the wait as well as spurious
        // wake-ups.
        m_wake.wait(guard, [this] { return m_done; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
};

// Runs the announces one after the other, so "stopped" is not requested before "started" has
// ended. Each turn needs a new callback, since m_done is never reset. A failed first announce does
// not hold back the second.
void Announce(const std::string& text) {
    if (GetTrackerUrl().empty()) return;
    for (bool started : {true, false}) {
        AnnounceCallback callback;
        // A download that could not start reports nothing, so nothing is awaited.
        if (Tarnwell::URL::Download(AnnounceUrl(text, started).c_str(), &callback)) callback.WaitForCompletion();
    }
}

std::string Prefix() {
    State& state = Channel();
    std::lock_guard<std::mutex> guard(state.lock);
    return "&stats=app=" + state.app + ",ver=" + state.version + ",lang=" + state.language;
}

}  // namespace

// Ignores case, so "engb" finds the eu entry just as "enGB" does.
std::string TrackerForLocale(const char* locale) {
    struct Region {
        const char* host;
        std::vector<const char*> locales;
    };
    static const Region kRegions[] = {
        {"us.tracker.tarnwell.com", {"enUS", "esMX", "ptBR"}},
        {"eu.tracker.tarnwell.com", {"deDE", "enGB", "esES", "frFR", "ruRU", "ptPT"}},
        {"kr.tracker.tarnwell.com", {"koKR"}},
        {"cn.tracker.tarnwell.com", {"zhCN"}},
        {"tw.tracker.tarnwell.com", {"zhTW"}},
    };
    if (!locale) return std::string();
    for (const Region& region : kRegions)
        for (const char* code : region.locales)
            if (strcasecmp(code, locale) == 0) return std::string("http://") + region.host + ":3724/announce";
    return std::string();
}

void Init(const char* app, const char* version, const char* locale) {
    State& state = Channel();
    std::lock_guard<std::mutex> guard(state.lock);
    state.app = Cut(app);
    state.version = Cut(version);
    state.language = Cut(locale);
    // A tracker already stored is kept, even one an earlier Init picked, so a second Init with
    // another locale changes the language but not the tracker. Passing null or an empty text to
    // SetTrackerUrl lets the next Init choose again.
    if (state.trackerUrl.empty()) state.trackerUrl = TrackerForLocale(locale);
    state.initialised = true;
}

void SetTrackerUrl(const char* url) {
    State& state = Channel();
    std::lock_guard<std::mutex> guard(state.lock);
    state.trackerUrl = url ? url : "";
}

std::string GetTrackerUrl() {
    State& state = Channel();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.trackerUrl;
}

bool IsInitialised() {
    std::lock_guard<std::mutex> guard(Channel().lock);
    return Channel().initialised;
}

void SetInt(const char* key, int32_t value) { SetRecord(key, Format1024("%s=%d", key, value)); }

void Remove(const char* key) {
    if (!key) return;
    State& state = Channel();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.records.begin(); it != state.records.end(); ++it)
        if (it->key == key) {
            state.records.erase(it);
            return;
        }
}

std::string RecordsText() {
    // Prefix takes and releases the lock itself, so it has to run before the guard below; called
    // after it, the thread would deadlock. App A, version 1, locale enUS and a record n=3 give
    // "&stats=app=A,ver=1,lang=enUS,n=3".
    std::string text = Prefix();
    State& state = Channel();
    std::lock_guard<std::mutex> guard(state.lock);
    for (const Record& record : state.records) text += "," + record.text;
    return text;
}

std::string AnnounceUrl(const std::string& text, bool started) {
    std::string url = GetTrackerUrl() + "?info_hash=" + Encode(kMarker) + "&peer_id=" + Encode(PeerId()) +
                      "&key=" + Encode(Key()) + "&port=3724&uploaded=0";
    // The pair describes a one-byte download: one byte left at the start, then one downloaded and
    // none left. The text is ignored for the stopped announce.
    if (started) return url + "&downloaded=0&left=1&event=started" + text;
    return url + "&downloaded=1&left=0&event=stopped";
}

void Send() {
    if (!IsInitialised()) return;
    Announce(RecordsText());
}

}  // namespace ReportV2
