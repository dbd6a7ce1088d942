// The GoogleTest entry of the launcher program's tests: a QApplication on
// the offscreen platform with pinned fonts, the shared skin, sound to the
// null sink, and a private home.
#include <QApplication>
#include <QFont>
#include <QLocale>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Launcher/App/Progress/MetaTypes.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Support/TestSupport.h"

// Qt's platform plugins keep their screens until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libQt5WebKit.so\nleak:QScreen::QScreen\nleak:QPlatformScreen\n";
}
// The suppressions are expected; listing them on every run (the test list
// is read by running the program) only hides real output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) {
    static TestSupport::IsolatedHome home;
    const std::string runtime = home.Dir().Path() + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_FONT_DPI", "96", 1);
    setenv("TARNWELL_SOUND_OUTPUT", "null", 1);
    testing::InitGoogleTest(&argc, argv);
    // The launcher reads its product from the command line.
    std::vector<char*> arguments(argv, argv + argc);
    char game[] = "--game=roe_enus";
    arguments.push_back(game);
    arguments.push_back(nullptr);
    int count = argc + 1;
    QApplication app(count, arguments.data());
    std::setlocale(LC_NUMERIC, "C");
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Aurelis::RegisterSkinRoot(QStringLiteral("/TestSkin"));
    Aurelis::RegisterUiMetaTypes();
    return RUN_ALL_TESTS();
}
