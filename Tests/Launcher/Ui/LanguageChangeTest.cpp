/*
 * Checks that the launcher's windows follow the skin's German catalogue, both when it is installed
 * while they are open and when they are built after it. Each test fills the shared UI context,
 * installs a translator on the application, and compares the texts found on the widgets. The
 * translator and the context are global to the process, so each test finishes by removing the one
 * and resetting the other. The second test also saves a picture of every screen it checks.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>

#include <vector>

#include <gtest/gtest.h>

#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Screens/OptionsScreen.h"
#include "Launcher/Ui/Screens/ProgressScreen.h"
#include "Launcher/Ui/Screens/Slideshow.h"
#include "Launcher/Ui/Screens/WelcomeScreens.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Launcher/Ui/Widgets/QXTranslator.h"
#include "Launcher/Ui/Windows/MainWindow.h"

// Installing the skin's catalogue while the windows are open rebuilds
// their texts once the change has been processed.
TEST(LanguageChange, OpenWindowsTakeTheNewLanguage) {
    Aurelis::CurrentUiContext().windowTitle = QStringLiteral("Realm of Embers Languages");
    Aurelis::MainWindow window;
    Aurelis::CurrentUiContext().mainWindow = &window;
    Prompt prompt(QStringLiteral("Cancel the download?"), Prompt::kOk | Prompt::kCancel);
    ProgressScreen progress(1);
    // Changes the mode after construction, so that the language change has to rebuild a status
    // text set later than the constructor's.
    progress.setMode(2);
    Slideshow slides(15);
    slides.addSlide(QStringLiteral(":slideshow/slide1.png"));
    EXPECT_EQ(window.OptionsMenu()->title(), QStringLiteral("Options"));

    QXTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(LAUNCHER_UI_SKIN_CATALOGUE)));
    QApplication::installTranslator(&german);
    // Installing a translator makes the application post a language change to its top-level
    // widgets. The first round delivers it; the second runs whatever the windows posted in answer,
    // before the texts are read.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(window.OptionsMenu()->title(), QStringLiteral("Optionen"));
    EXPECT_EQ(window.HelpMenu()->actions().first()->text(), QStringLiteral("Technischer Support"));
    EXPECT_EQ(window.InfoMenu()->actions().first()->isEnabled(), true);  // menus stay usable
    // The button named noButton carries the Cancel text for this combination of flags.
    EXPECT_EQ(prompt.findChild<QXPushButton*>(QStringLiteral("noButton"))->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(slides.slideText(), QString::fromUtf8("Erkunde die Welt von Embers."));
    // The progress screen's status, set when the install completed, too.
    EXPECT_EQ(progress.findChild<QLabel*>(QStringLiteral("statusText"))->text(),
              QStringLiteral("Installation abgeschlossen"));
    QApplication::removeTranslator(&german);
    // Also clears the context's pointer to the local window before that window is destroyed.
    Aurelis::CurrentUiContext() = Aurelis::UiContext();
}

namespace {

// The texts a player reads on a window: its labels' and buttons'.
QStringList ShownTexts(const QWidget& window) {
    // findChildren searches the whole tree and ignores visibility, so texts of hidden widgets are
    // included too. Labels come first, then buttons.
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (!button->text().isEmpty()) texts << button->text();
    return texts;
}

// A folder of screenshots the build keeps.
QString ArtefactFolder() {
    const QString folder = QStringLiteral(TARNWELL_BINARY_DIR "/test-artefacts/launcher");
    QDir().mkpath(folder);
    return folder;
}

}  // namespace

// The screens built under the German catalogue read German, forms and code
// alike (the forms' texts are looked up under their form's class).
TEST(LanguageChange, TheScreensReadGermanUnderTheGermanCatalogue) {
    QXTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(LAUNCHER_UI_SKIN_CATALOGUE)));
    // Installed before any window is built, so the texts are German from construction and no
    // language change has to be processed.
    QApplication::installTranslator(&german);
    Aurelis::UiContext& context = Aurelis::CurrentUiContext();
    context.selectedLocaleCode = "deDE";
    // Shown as "15.1GB" in the table below, so a GB counts as 1000000000 bytes here.
    context.requiredSpace = 15100000000LL;
    context.productUrl = [](int) { return QStringLiteral("/TestSkin/news.html"); };
    Aurelis::MainWindow window;
    InstallScreen install;
    ReinstallScreen reinstall;
    OptionsScreen options;
    ProgressScreen progress(1);
    // Each entry lists texts that must be present; other texts on the same screen are not checked.
    const struct {
        QWidget* window;
        const char* name;
        std::vector<const char*> german;
    } kScreens[] = {
        {&window, "main_window_de", {"Ton"}},
        {&install, "install_screen_de", {"INSTALLIEREN", "Handbuch", "Beenden"}},
        {&reinstall, "reinstall_screen_de", {"SPIELEN", "Willkommen zurück."}},
        {&options, "options_screen_de", {"Installieren in:", "Sprachen:", "AKZEPTIEREN", "15.1GB benötigt"}},
        {&progress, "progress_screen_de", {"SPIELEN", "Installation läuft ..."}},
    };
    const QString folder = ArtefactFolder();
    for (const auto& screen : kScreens) {
        // contains() compares whole entries, so a text must match a complete label or button and
        // not just a part of it.
        const QStringList texts = ShownTexts(*screen.window);
        for (const char* text : screen.german)
            EXPECT_TRUE(texts.contains(QString::fromUtf8(text)))
                << screen.name << ": " << text << " in " << texts.join(" | ").toStdString();
        // grab() renders a widget that was never shown. The picture is saved even when a text is
        // missing, because EXPECT_TRUE lets the loop go on.
        screen.window->grab().save(folder + QLatin1Char('/') + QLatin1String(screen.name) + QStringLiteral(".png"));
    }
    QApplication::removeTranslator(&german);
    context = Aurelis::UiContext();
}
