#include "Tarnwell/Sys/Platform/WindowActivation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace Tarnwell {
namespace Platform {

namespace {

// The windows the window manager lists as its clients.
std::vector<Window> ClientWindows(Display* display) {
    std::vector<Window> windows;
    Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (clientList == None) return windows;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 1 << 16, False, XA_WINDOW, &type,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 32) {
        const Window* list = reinterpret_cast<const Window*>(data);
        windows.assign(list, list + count);
    }
    if (data) XFree(data);
    return windows;
}

bool WindowPid(Display* display, Window window, Atom pidAtom, pid_t& pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                    &remaining, &data) == Success &&
                 data && format == 32 && count == 1;
    if (found) pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
    if (data) XFree(data);
    return found;
}

Window FindWindowOf(Display* display, pid_t pid) {
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return None;
    for (Window window : ClientWindows(display)) {
        pid_t owner = 0;
        if (WindowPid(display, window, pidAtom, owner) && owner == pid) return window;
    }
    return None;
}

void RequestActivation(Display* display, Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager or task list, which window managers honour
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XMapRaised(display, window);
    XFlush(display);
}

}  // namespace

bool ActivateProcessWindow(pid_t pid, int tries, int pauseMs, std::string& why) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        why = "no X display (DISPLAY is not set)";
        return false;
    }
    Display* display = XOpenDisplay(name);
    if (!display) {
        why = std::string("cannot open the X display ") + name;
        return false;
    }
    Window window = None;
    for (int attempt = 0; attempt < tries && window == None; ++attempt) {
        window = FindWindowOf(display, pid);
        if (window == None) ::usleep(static_cast<useconds_t>(pauseMs) * 1000);
    }
    if (window == None) why = "the process has no window on the display";
    else RequestActivation(display, window);
    XCloseDisplay(display);
    return window != None;
}

}  // namespace Platform
}  // namespace Tarnwell
