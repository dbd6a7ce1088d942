#include "Tarnwell/Sys/Platform/WindowActivation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace Tarnwell {
namespace Platform {

namespace {

// libX11 is loaded on the first activation, not at start: most processes
// that link this layer (the Agent's download work, the tools) never bring a
// window forward, and the library with its xcb stack maps about 0.5 MB.
struct Xlib {
    decltype(&XOpenDisplay) openDisplay;
    decltype(&XCloseDisplay) closeDisplay;
    decltype(&XInternAtom) internAtom;
    decltype(&XGetWindowProperty) getWindowProperty;
    decltype(&XFree) free;
    decltype(&XSendEvent) sendEvent;
    decltype(&XMapRaised) mapRaised;
    decltype(&XFlush) flush;
    decltype(&XSetErrorHandler) setErrorHandler;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

Xlib* OpenXlib() {
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Xlib x;
    if (Bind(library, "XOpenDisplay", x.openDisplay) && Bind(library, "XCloseDisplay", x.closeDisplay) &&
        Bind(library, "XInternAtom", x.internAtom) && Bind(library, "XGetWindowProperty", x.getWindowProperty) &&
        Bind(library, "XFree", x.free) && Bind(library, "XSendEvent", x.sendEvent) &&
        Bind(library, "XMapRaised", x.mapRaised) && Bind(library, "XFlush", x.flush) &&
        Bind(library, "XSetErrorHandler", x.setErrorHandler))
        return &x;
    ::dlclose(library);
    return nullptr;
}

// Loaded once and kept for the process's life.
const Xlib* GetXlib() {
    static Xlib* const x = OpenXlib();
    return x;
}

// A window listed a moment ago may be gone when it is asked about. libX11's
// own handler would end the whole process on that error; this one lets the
// request fail, and the window is passed over.
int PassOverError(Display*, XErrorEvent*) { return 0; }

// The handler is the process's: one activation at a time sets it, and puts
// back the one it found once its display is closed.
std::mutex& ActivationLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// The windows the window manager lists as its clients.
std::vector<Window> ClientWindows(const Xlib& x, Display* display) {
    std::vector<Window> windows;
    Atom clientList = x.internAtom(display, "_NET_CLIENT_LIST", True);
    if (clientList == None) return windows;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (x.getWindowProperty(display, DefaultRootWindow(display), clientList, 0, 1 << 16, False, XA_WINDOW, &type,
                            &format, &count, &remaining, &data) == Success &&
        data && format == 32) {
        const Window* list = reinterpret_cast<const Window*>(data);
        windows.assign(list, list + count);
    }
    if (data) x.free(data);
    return windows;
}

bool WindowPid(const Xlib& x, Display* display, Window window, Atom pidAtom, pid_t& pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool found = x.getWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                     &remaining, &data) == Success &&
                 data && format == 32 && count == 1;
    if (found) pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
    if (data) x.free(data);
    return found;
}

Window FindWindowOf(const Xlib& x, Display* display, pid_t pid) {
    Atom pidAtom = x.internAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return None;
    for (Window window : ClientWindows(x, display)) {
        pid_t owner = 0;
        if (WindowPid(x, display, window, pidAtom, owner) && owner == pid) return window;
    }
    return None;
}

void RequestActivation(const Xlib& x, Display* display, Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.internAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager or task list, which window managers honour
    event.xclient.data.l[1] = CurrentTime;
    x.sendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    x.mapRaised(display, window);
    x.flush(display);
}

// Opens the display, finds the process's window and asks for it to be
// activated; false, with why, when there is none.
bool ActivateOn(const Xlib& x, const char* name, pid_t pid, int tries, int pauseMs, std::string& why) {
    Display* display = x.openDisplay(name);
    if (!display) {
        why = std::string("cannot open the X display ") + name;
        return false;
    }
    Window window = None;
    for (int attempt = 0; attempt < tries && window == None; ++attempt) {
        window = FindWindowOf(x, display, pid);
        if (window == None) ::usleep(static_cast<useconds_t>(pauseMs) * 1000);
    }
    if (window == None) why = "the process has no window on the display";
    else RequestActivation(x, display, window);
    x.closeDisplay(display);
    return window != None;
}

}  // namespace

bool ActivateProcessWindow(pid_t pid, int tries, int pauseMs, std::string& why) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        why = "no X display (DISPLAY is not set)";
        return false;
    }
    const Xlib* x = GetXlib();
    if (!x) {
        why = "libX11 could not be loaded";
        return false;
    }
    std::lock_guard<std::mutex> hold(ActivationLock());
    const XErrorHandler previous = x->setErrorHandler(&PassOverError);
    const bool activated = ActivateOn(*x, name, pid, tries, pauseMs, why);
    x->setErrorHandler(previous);
    return activated;
}

}  // namespace Platform
}  // namespace Tarnwell
