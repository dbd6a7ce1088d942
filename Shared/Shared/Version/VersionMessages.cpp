/*
 * Formats a message into a stack buffer and hands it to the current sink, or to standard error
 * when none is set. Longer text is cut to 1,023 characters.
 */
#include "Shared/Shared/Version/VersionMessages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Version {

namespace {

constexpr std::size_t kMessageCapacity = 1024;

std::atomic<MessageSink> g_sink{nullptr};

void StandardError(const char* text) { std::fputs(text, stderr); }

}  // namespace

void SetMessageSink(MessageSink sink) { g_sink.store(sink); }

void Message(const char* format, ...) {
    char text[kMessageCapacity];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the sink.
    const MessageSink sink = g_sink.load();
    (sink ? sink : &StandardError)(text);
}

}  // namespace Version
