// Assertions: a failed assertion is reported to one replaceable handler; the
// default one writes a line to standard error and to "Errors/Assert.log"
// beside the application bundle, then aborts.
#pragma once

namespace Tarnwell {
namespace Debug {

using AssertHandler = void (*)(const char* expression, const char* message, const char* file, int line);

void AssertFailed(const char* expression, const char* message, const char* file, int line);
void AssertFailed(const char* expression, const char* file, int line);
// Replaces the handler (null: assertions are reported nowhere); returns it.
AssertHandler SetAssertHandler(AssertHandler handler);
void WriteAssertion(const char* expression, const char* message, const char* file, int line);
void WriteStderr(const char* text);
[[noreturn]] void Fatal(const char* text);
// Breaks into an attached debugger; does nothing without one.
void Debugger();

}  // namespace Debug
}  // namespace Tarnwell

#define TARNWELL_ASSERT(expr) ((expr) ? (void)0 : ::Tarnwell::Debug::AssertFailed(#expr, __FILE__, __LINE__))
#define TARNWELL_ASSERT_MSG(expr, msg) \
    ((expr) ? (void)0 : ::Tarnwell::Debug::AssertFailed(#expr, (msg), __FILE__, __LINE__))
