// The Fault Reporter: started with the path of a crash or error report (and
// the caller's options), it shows the report dialog, uploads the report and
// may reopen or repair the caller's program.
#include <clocale>
#include <string>
#include <vector>

#include <QApplication>

#include "FaultReporter/App/AppDelegate.h"
#include "FaultReporter/Report/Report.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform keeps its screen objects past the application's
// end; nothing of ours is in these.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\nleak:ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
    // Our options are copied before the application object is made, and Qt
    // sees only the program name: "-platform" stays ours.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    static FaultReporter::CReport report;
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    std::setlocale(LC_NUMERIC, "C");
    FaultReporter::AppDelegate delegate(report);
    delegate.awakeFromNib(arguments);
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    delegate.applicationWillTerminate();
    return 0;
}
