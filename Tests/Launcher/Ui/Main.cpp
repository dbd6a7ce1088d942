#include "QtTestMain.h"

// Qt's platform plugins keep their screens, and WebKit its caches, until
// the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libqxcb.so\nleak:libQt5WebKit.so\nleak:QScreen::QScreen\nleak:"
           "QPlatformScreen\n";
}

int main(int argc, char** argv) { return LauncherUiTest::Main(argc, argv); }
