// The log layer: channels, 16 file slots kept open between calls, headers,
// time stamps and path patterns under one recursive mutex; the text itself
// is formatted before and copied into its file after that mutex is let go.
#include "Tarnwell/Sys/Log/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Lock/CallOnce.h"
#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/String/String.h"
#include "Tarnwell/Sys/Time/Time.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Tarnwell {
namespace Log {
namespace {

constexpr int kSlotCount = 16;
constexpr int kMinChannels = 6;
constexpr int kFilledDefaults = 5;  // channels 0 to 4 get their own defaults
constexpr std::size_t kPathSize = 1024;
constexpr std::size_t kRootMax = 511;
constexpr std::size_t kCallbackText = 1024;
constexpr std::size_t kFileBufferSize = 64 * 1024;

struct FileSlot {
    bool used = false;
    std::string name;
    std::string path;
    FILE* file = nullptr;
    int channel = 0;
    std::uint32_t opened = 0;
    std::uint32_t lastWrite = 0;
    bool headerWritten = false;
};

struct State {
    std::atomic<int> status{0};  // 0 not started, 1 running, -1 shut down
    Time::Value startTime = 0;
    FileSlot slots[kSlotCount];
    std::vector<Channel> channels;
    std::vector<bool> filled;

    // At exit, when the registry did not shut the layer down first.
    ~State() {
        status.store(-1, std::memory_order_release);
        for (FileSlot& slot : slots)
            if (slot.file) std::fclose(slot.file);
        for (Channel& channel : channels) std::free(channel.root);
    }
};

State g_state;
Lock::Once g_startOnce = {};

// Made on first use and never destroyed: threads may still take it while
// the process exits.
std::recursive_mutex& StateMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}
// Declared after the state, so the registry's shutdown runs while it lives.
Using::ScopedUse g_logUse;
std::atomic<TextCallback> g_callback{nullptr};

char* CopyRoot(const char* text) {
    char* copy = text ? strdup(text) : nullptr;
    if (!copy) return nullptr;
    for (char* c = copy; *c; ++c)
        if (*c == '\\') *c = '/';
    return copy;
}

// Ends in its separator already.
std::string BundleFolder() {
    char folder[kPathSize] = "";
    if (!Process::GetBundleDirectory(folder, sizeof folder)) return "";
    return folder;
}

void FillDefault(int number) {
    Channel& channel = g_state.channels[number];
    if (number == 0) {
        channel.openMode = "a";
        channel.longestOpenMs = 30000;
        channel.longestIdleMs = 15000;
        channel.root = CopyRoot(BundleFolder().c_str());
    } else {
        const Channel& base = g_state.channels[0];
        channel = base;
        channel.root = CopyRoot(base.root);
        if (number == 1 || number == 2) channel.longestOpenMs = 1;
        if (number == 3) channel.disabled = 1;
    }
    g_state.filled[number] = true;
}

void GrowChannels(int channel) {
    int count = static_cast<int>(g_state.channels.size());
    if (channel < count && count >= kMinChannels) return;
    int wanted = (channel > 5 ? channel : 5) + 1;
    if (wanted < count) wanted = count;
    g_state.channels.resize(wanted, Channel{});
    g_state.filled.resize(wanted, false);
    for (int number = 0; number < kFilledDefaults; ++number)
        if (!g_state.filled[number]) FillDefault(number);
}

void Start(void*) {
    g_state.startTime = Time::Now();
    g_state.status.store(1, std::memory_order_release);
}

// Takes the layer's lock; false once the layer has been shut down.
bool Enter(int channel) {
    if (g_state.status.load(std::memory_order_acquire) == -1) return false;
    Lock::CallOnce(&g_startOnce, &Start, nullptr);
    StateMutex().lock();
    if (g_state.status.load(std::memory_order_acquire) == -1) {
        StateMutex().unlock();
        return false;
    }
    GrowChannels(channel < 0 ? 0 : channel);
    return true;
}

void Leave() { StateMutex().unlock(); }

const Channel& ChannelAt(int channel) { return g_state.channels[channel]; }

bool IsDisabled(int channel) { return ChannelAt(channel).disabled || ChannelAt(0).disabled; }

bool NoTimeStamp(int channel) { return ChannelAt(channel).noTimeStamp || ChannelAt(0).noTimeStamp; }

template <typename Field>
Field Setting(int channel, Field Channel::*field) {
    Field own = ChannelAt(channel).*field;
    return own ? own : ChannelAt(0).*field;
}

std::string ComputerName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "<unknown>";
    name[255] = '\0';
    return name;
}

// ---- paths -----------------------------------------------------------------

std::string ChooseRoot(int channel, bool folderIsAbsolute) {
    if (folderIsAbsolute) return "";
    const char* base = ChannelAt(0).root;
    if (channel == 0) return base ? base : "";
    const char* own = ChannelAt(channel).root;
    if (!own) return base ? base : "";
    if (own[0] != '/' && base && base[0] == '/') return std::string(base) + own;
    return own;
}

void AppendExpanded(std::string* out, const std::string& filePart, std::size_t limit) {
    Time::Calendar start;
    Time::ToCalendar(g_state.startTime, &start);
    for (std::size_t i = 0; i < filePart.size() && out->size() < limit; ++i) {
        char c = filePart[i];
        if (c != '%') {
            *out += c;
            continue;
        }
        char next = i + 1 < filePart.size() ? filePart[++i] : '\0';
        char text[32] = "";
        if (next == 'T')
            std::snprintf(text, sizeof text, "%02d%02d%02d-%02d%02d%02d", start.year % 100, start.month, start.day,
                          start.hour, start.minute, start.second);
        else if (next == 'Y')
            std::snprintf(text, sizeof text, "%02d%02d%02d", start.year % 100, start.month, start.day);
        else if (next == '%') std::strcpy(text, "%");
        *out += text;
    }
}

std::string BuildPath(int channel, const char* fileName, bool createFolders) {
    std::string name = std::string(fileName).substr(0, 1023);
    for (char& c : name)
        if (c == '\\') c = '/';
    std::size_t slash = name.find_last_of('/');
    bool hasFolder = slash != std::string::npos;
    std::string folder = hasFolder ? name.substr(0, slash) : "";
    std::string filePart = hasFolder ? name.substr(slash + 1) : name;
    bool absolute = hasFolder && (folder.empty() || File::IsAbsolutePath(folder.c_str()));
    std::string path = ChooseRoot(channel, absolute).substr(0, kRootMax);
    if (hasFolder) path += folder + "/";
    // A folder that could not be made shows as the open's failure.
    if (createFolders && !path.empty()) (void)File::CreateDirectory(path.c_str(), true);
    AppendExpanded(&path, filePart, kPathSize - 20);
    return path;
}

// ---- slots and files -------------------------------------------------------

void CloseSlot(FileSlot& slot) {
    if (!slot.file) return;
    std::fclose(slot.file);
    slot.file = nullptr;
}

int FindSlot(const char* fileName, std::uint32_t now) {
    int neverUsed = -1, oldestClosed = -1, oldestOpen = -1;
    std::uint32_t closedAge = 0, openAge = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        FileSlot& slot = g_state.slots[i];
        if (slot.used && slot.name == fileName) return i;
        std::uint32_t age = now - slot.lastWrite;
        if (!slot.used) {
            if (neverUsed < 0) neverUsed = i;
        } else if (!slot.file) {
            if (oldestClosed < 0 || age > closedAge) oldestClosed = i, closedAge = age;
        } else if (oldestOpen < 0 || age > openAge) {
            oldestOpen = i, openAge = age;
        }
    }
    if (neverUsed >= 0) return neverUsed;
    if (oldestClosed >= 0) return oldestClosed;
    CloseSlot(g_state.slots[oldestOpen]);
    return oldestOpen;
}

void WriteHeader(FILE* file, HeaderFunction header, int channel) {
    if (!header) return;
    char* text = header(channel);
    if (!text) return;
    std::fputs(text, file);
    std::free(text);
}

// fopen with the file's mode fixed at 0644 (at most: the creation mask may
// take more away), so a permissive mask never leaves a log open to writes,
// and never through a link planted at the log's name.
FILE* OpenLogFile(const std::string& path, const char* mode) {
    int flags = std::strchr(mode, '+') ? O_RDWR : O_WRONLY;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    else if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    else if (!std::strchr(mode, '+')) flags = O_RDONLY;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, mode);
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    // A long message goes out in one piece; every message is written out
    // as it ends (see AppendToSlot).
    std::setvbuf(file, nullptr, _IOFBF, kFileBufferSize);
    return file;
}

FILE* OpenSlotFile(int channel, const char* fileName, FileSlot** slotOut) {
    std::uint32_t now = Time::GetTickMs();
    FileSlot& slot = g_state.slots[FindSlot(fileName, now)];
    *slotOut = &slot;
    if (slot.used && slot.name == fileName && slot.file) return slot.file;
    slot.used = true;
    slot.name = fileName;
    slot.path = BuildPath(channel, fileName, true);
    slot.opened = slot.lastWrite = now;
    slot.channel = channel;
    const char* mode = Setting(channel, &Channel::openMode);
    if (!mode || !*mode) mode = "a";
    bool fresh = true;
    if (mode[0] == 'a') {
        FILE* probe = std::fopen(slot.path.c_str(), "re");
        if (probe) {
            fresh = false;
            std::fclose(probe);
        }
    }
    slot.file = OpenLogFile(slot.path, mode);
    if (!slot.file) return nullptr;
    if (!slot.headerWritten) {
        WriteHeader(slot.file, &DefaultFirstOpenHeader, channel);
        slot.headerWritten = true;
    } else if (fresh) {
        WriteHeader(slot.file, &DefaultNewFileHeader, channel);
    }
    return slot.file;
}

// "hh:mm:ss.ffff " (UTC) into `out` (at least 32 bytes); its length. Written
// digit by digit: every line takes one, and the C library's time conversion
// takes a lock of the whole process.
std::size_t FormatTimeStamp(char* out, std::size_t size) {
    constexpr std::size_t kLength = 14;  // "hh:mm:ss.ffff "
    if (size <= kLength) return 0;
    const Time::Value now = Time::Now();
    const std::int64_t ofDay = (Time::ToUnixSeconds(now) % 86400 + 86400) % 86400;
    const std::int64_t nanoseconds = (now % 1000000000 + 1000000000) % 1000000000;
    const int fraction = static_cast<int>(nanoseconds / 100000);
    auto two = [out](std::size_t at, std::int64_t value) {
        out[at] = static_cast<char>('0' + value / 10);
        out[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(0, ofDay / 3600);
    out[2] = ':';
    two(3, ofDay / 60 % 60);
    out[5] = ':';
    two(6, ofDay % 60);
    out[8] = '.';
    two(9, fraction / 100);
    two(11, fraction % 100);
    out[13] = ' ';
    out[14] = '\0';
    return kLength;
}

// A message formatted with the library's formatter, so "%I64" works as in
// every other formatted text of the system; long messages are kept whole.
class FormattedText {
public:
    FormattedText(const char* format, va_list args) {
        va_list again;
        va_copy(again, args);
        int length = String::VFormat(m_short, sizeof m_short, format, args);
        if (length >= 0 && length < static_cast<int>(sizeof m_short)) {
            m_text = m_short;
            m_length = static_cast<std::size_t>(length);
        } else if (length > 0) {
            m_long.reset(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
            if (m_long) {
                String::VFormat(m_long.get(), length + 1, format, again);
                m_text = m_long.get();
                m_length = static_cast<std::size_t>(length);
            }
        }
        va_end(again);
    }
    const char* data() const { return m_text; }
    std::size_t size() const { return m_length; }

private:
    char m_short[kCallbackText];
    std::unique_ptr<char[]> m_long;
    const char* m_text = "";
    std::size_t m_length = 0;
};

// Appends a time stamp (unless the channel has none) and the text to the
// file's slot. The layer's lock is held only to find or open the slot: the
// copy into the file runs under the file's own lock, so writers of other
// files never wait for it. A closer of this file waits in fclose for that
// lock, so the file outlives the copy.
void AppendToSlot(int channel, const char* fileName, const void* data, std::size_t length) {
    char stamp[32];
    const std::size_t stamped = FormatTimeStamp(stamp, sizeof stamp);  // outside the lock every writer takes
    if (!Enter(channel)) return;
    if (channel == kCallbackChannel || IsDisabled(channel)) {
        Leave();
        return;
    }
    FileSlot* slot = nullptr;
    FILE* file = OpenSlotFile(channel, fileName, &slot);
    if (!file) {
        Leave();
        return;
    }
    const std::size_t stampLength = NoTimeStamp(channel) ? 0 : stamped;
    slot->lastWrite = Time::GetTickMs();
    flockfile(file);
    Leave();
    if (stampLength) fwrite_unlocked(stamp, 1, stampLength, file);
    if (data && length) fwrite_unlocked(data, 1, length, file);
    // A reader of the file (tail -f, a crash later on) sees each message as
    // soon as it was logged.
    fflush_unlocked(file);
    funlockfile(file);
}

void CallBack(const char* fileName, const char* format, va_list args) {
    TextCallback callback = g_callback.load(std::memory_order_acquire);
    if (!callback) return;
    char text[kCallbackText];
    String::VFormat(text, sizeof text, format ? format : "", args);
    callback(fileName, text);
}

}  // namespace

char* DefaultFirstOpenHeader(int) {
    Time::Calendar start;
    Time::ToCalendar(g_state.startTime, &start);
    char text[4096];
    std::snprintf(text, sizeof text,
                  "\n#-----------------------------------------------------------\n"
                  "# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d\n# system: %s\n"
                  "#-----------------------------------------------------------\n",
                  start.year, start.month, start.day, start.hour, start.minute, start.second, start.nanosecond / 100000,
                  ComputerName().c_str());
    return strdup(text);
}

char* DefaultNewFileHeader(int) {
    Time::Calendar today;
    Time::ToCalendar(Time::Now(), &today);
    char text[4096];
    std::snprintf(text, sizeof text,
                  "\n#-----------------------------------------------------------\n"
                  "# %04d-%02d-%02d\n# system: %s\n"
                  "#-----------------------------------------------------------\n",
                  today.year, today.month, today.day, ComputerName().c_str());
    return strdup(text);
}

void VPrintf(int channel, const char* fileName, const char* format, va_list args) {
    if (channel < 0 || !Enter(channel)) return;
    const bool disabled = IsDisabled(channel);
    Leave();
    if (disabled) return;
    if (channel == kCallbackChannel) {
        CallBack(fileName, format, args);
        return;
    }
    if (!fileName || !format) return;
    FormattedText text(format, args);  // formatted before any lock is taken
    AppendToSlot(channel, fileName, text.data(), text.size());
}

void Printf(int channel, const char* fileName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(channel, fileName, format, args);
    va_end(args);
}

void StandardError(const char* text) {
    if (!text || !Enter(0)) return;
    const bool disabled = IsDisabled(0);
    Leave();
    if (disabled) return;
    const std::size_t length = strnlen(text, kStandardErrorLimit);
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::write(STDERR_FILENO, text + done, length - done);
        if (n <= 0) return;  // a closed or full standard error loses the message
        done += static_cast<std::size_t>(n);
    }
}

void WriteText(int channel, const char* fileName, const char* text, std::size_t length) {
    if (channel < 0 || !fileName || !text) return;
    if (channel == kCallbackChannel) {
        Printf(channel, fileName, "%.*s", static_cast<int>(std::min<std::size_t>(length, kCallbackText)), text);
        return;
    }
    AppendToSlot(channel, fileName, text, length);
}

void SetOption(int channel, int option, const char* text) {
    if (channel < 0 || !Enter(channel)) return;
    Channel& settings = g_state.channels[channel];
    if (option == kOptionOpenMode) {
        settings.openMode = text;
    } else if (option == kOptionRoot) {
        std::free(settings.root);
        settings.root = CopyRoot(text);
    }
    Leave();
}

void SetOption(int channel, int option, int value) {
    if (channel < 0 || !Enter(channel)) return;
    Channel& settings = g_state.channels[channel];
    switch (option) {
        case kOptionDisabled: settings.disabled = static_cast<unsigned char>(value); break;
        case kOptionNoTimeStamp: settings.noTimeStamp = static_cast<unsigned char>(value); break;
        case kOptionLongestOpen: settings.longestOpenMs = value; break;
        case kOptionLongestIdle: settings.longestIdleMs = value; break;
        default: break;
    }
    Leave();
}

void SetCallback(TextCallback callback) { g_callback.store(callback, std::memory_order_release); }

void CloseIdleFiles() {
    if (!Enter(0)) return;
    std::uint32_t now = Time::GetTickMs();
    for (FileSlot& slot : g_state.slots) {
        if (!slot.file) continue;
        int channel = slot.channel < static_cast<int>(g_state.channels.size()) ? slot.channel : 0;
        auto open = static_cast<std::uint32_t>(Setting(channel, &Channel::longestOpenMs));
        auto idle = static_cast<std::uint32_t>(Setting(channel, &Channel::longestIdleMs));
        if (now - slot.opened > open || now - slot.lastWrite > idle) CloseSlot(slot);
    }
    Leave();
}

void CloseAll(int channel) {
    if (channel < 0 || !Enter(channel)) return;
    for (FileSlot& slot : g_state.slots) CloseSlot(slot);
    Leave();
}

void Shutdown() {
    if (g_state.status.load(std::memory_order_acquire) != 1) return;
    g_state.status.store(-1, std::memory_order_release);
    // A message being written completes first. The mutex itself stays, so a
    // late caller that raced past the status test never sees it destroyed.
    StateMutex().lock();
    for (FileSlot& slot : g_state.slots) CloseSlot(slot);
    for (Channel& channel : g_state.channels) {
        std::free(channel.root);
        channel.root = nullptr;
    }
    StateMutex().unlock();
}

namespace {

struct LogEntry {
    LogEntry() {
        Using::Require("Tarnwell::Log", "Tarnwell::Time");
        Using::Provide(&g_logUse, "Tarnwell::Log", &Shutdown);
    }
} g_logEntry;

}  // namespace

}  // namespace Log
}  // namespace Tarnwell
