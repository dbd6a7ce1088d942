// The log layer: a caller names the log file on every call (relative to the
// channel's root folder, e.g. "Logs/repair-on-demand.log"); up to 16 files stay
// open between calls; every message starts with the time of day (UTC) and a
// header block is written when a file is opened. Channel 4 hands its text to
// a callback instead of a file. Failures are silent.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Tarnwell {
namespace Log {

// A header function returns a newly allocated text (freed with free).
using HeaderFunction = char* (*)(int channel);
using TextCallback = void (*)(const char* name, const char* text);

// The settings of one channel; zero or null fields take channel 0's value.
struct Channel {
    const char* openMode;       // 0: file-open mode, "a" on channel 0
    unsigned char disabled;     // 3
    unsigned char noTimeStamp;  // 4
    int longestOpenMs;          // 5: 30000 on channel 0
    int longestIdleMs;          // 6: 15000 on channel 0
    char* root;                 // 7: owned, '/' separators, ends in '/'
};

enum Option : int {
    kOptionOpenMode = 0,
    kOptionDisabled = 3,
    kOptionNoTimeStamp = 4,
    kOptionLongestOpen = 5,
    kOptionLongestIdle = 6,
    kOptionRoot = 7
};

constexpr int kCallbackChannel = 4;
constexpr int kExceptionChannel = 5;

void Printf(int channel, const char* fileName, const char* format, ...) __attribute__((format(printf, 3, 4)));
void VPrintf(int channel, const char* fileName, const char* format, va_list args);
// An already formatted message, written as Printf writes its text.
void WriteText(int channel, const char* fileName, const char* text, std::size_t length);
// The layer's standard error sink, for the few messages that belong there:
// the text as it is (cut at kStandardErrorLimit bytes), no time stamp,
// nothing while channel 0 is disabled.
constexpr std::size_t kStandardErrorLimit = 1024;
void StandardError(const char* text);
// Texts for options 0 and 7, numbers for 3 to 6; an option given a value
// of the other kind is ignored.
void SetOption(int channel, int option, const char* text);
void SetOption(int channel, int option, int value);
void SetCallback(TextCallback callback);
void CloseIdleFiles();
void CloseAll(int channel = 0);
// The registry's shutdown of the layer; later calls do nothing.
void Shutdown();

// The headers every log file starts with: "System started" on the first
// open of a slot, the date on a new file.
char* DefaultFirstOpenHeader(int channel);
char* DefaultNewFileHeader(int channel);

}  // namespace Log
}  // namespace Tarnwell
