#include "QtTestMain.h"

// Qt's platform plugins keep their screens, and WebKit its caches, until
// the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libqxcb.so\nleak:libQt5WebKit.so\nleak:QScreen::QScreen\nleak:"
           "QPlatformScreen\n";
}
// The suppressions are expected; listing them on every run (the test list
// is read by running the program) only hides real output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) { return LauncherUiTest::Main(argc, argv); }
