// Bringing another process's window to the front through the X11 window
// manager (_NET_ACTIVE_WINDOW).
#pragma once

#include <sys/types.h>

#include <string>

namespace Tarnwell {
namespace Platform {

// Looks for a top-level window of the process (by _NET_WM_PID) up to `tries`
// times, `pauseMs` apart, and asks the window manager to activate it. False
// at once without a display; `why` then says what was missing.
bool ActivateProcessWindow(pid_t pid, int tries, int pauseMs, std::string& why);

}  // namespace Platform
}  // namespace Tarnwell
