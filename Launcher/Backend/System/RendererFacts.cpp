// The renderer facts of GetVideoInfo: for each screen of the X display, the
// shading-language version, the renderer's device and its video memory,
// read from an OpenGL context on that screen (the calling thread's own when
// it has one current).
#include "Launcher/Backend/System/SystemFacts.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A failed request of the probe must not end the program, as Xlib's default
// handler would; the probe then only finds nothing.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool HasExtension(Display* display, int screen, const char* name) {
    const char* list = glXQueryExtensionsString(display, screen);
    if (!list) return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
}

// What the current context tells of its renderer, into entry n.
void ReadCurrentContext(Display* display, int screen, SystemCheckEngine::VideoInfo& info, int n) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    if (version && *version)
        std::sscanf(version, "%d.%d", &info.shadingLanguage[n].major, &info.shadingLanguage[n].minor);
    if (!HasExtension(display, screen, "GLX_MESA_query_renderer")) return;
    const auto query = reinterpret_cast<PFNGLXQUERYCURRENTRENDERERINTEGERMESAPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryCurrentRendererIntegerMESA")));
    if (!query) return;
    unsigned int value = 0;
    if (query(GLX_RENDERER_DEVICE_ID_MESA, &value)) info.rendererId[n] = value;
    if (query(GLX_RENDERER_VIDEO_MEMORY_MESA, &value) && value > 0) info.videoMemory[n] = value;  // MiB
}

// A 1 by 1 off-screen context on the screen, current only for the read.
void ReadScreen(Display* display, int screen, SystemCheckEngine::VideoInfo& info) {
    const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    if (!configs) return;
    if (count > 0) {
        const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        GLXPbuffer surface = glXCreatePbuffer(display, configs[0], size);
        GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
        if (surface && context && glXMakeContextCurrent(display, surface, surface, context)) {
            ReadCurrentContext(display, screen, info, screen);
            glXMakeContextCurrent(display, None, None, nullptr);
        }
        if (context) glXDestroyContext(display, context);
        if (surface) glXDestroyPbuffer(display, surface);
    }
    XFree(configs);
}

}  // namespace

void SystemCheckEngine::ReadRendererFacts(VideoInfo& info) {
    if (Display* current = glXGetCurrentDisplay(); current && glXGetCurrentContext()) {
        ReadCurrentContext(current, DefaultScreen(current), info, 0);
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;  // no display: no renderer facts
    XErrorHandler previous = XSetErrorHandler(&IgnoreXError);
    const int screens = std::min(ScreenCount(display), kMaxDevices);
    for (int screen = 0; screen < screens; ++screen) ReadScreen(display, screen, info);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
}
