// Where the version library's messages (a section an executable lacks) go:
// to the sink its caller sets, the Agent's log in the Agent; a program that
// sets none gets them on its standard error stream.
#pragma once

namespace Version {

using MessageSink = void (*)(const char* text);

void SetMessageSink(MessageSink sink);
// One line, formatted into at most 1,024 bytes.
void Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Version
