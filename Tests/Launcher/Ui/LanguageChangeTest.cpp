#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Screens/Slideshow.h"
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
    Slideshow slides(15);
    slides.addSlide(QStringLiteral(":slideshow/slide1.png"));
    EXPECT_EQ(window.OptionsMenu()->title(), QStringLiteral("Options"));

    QXTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(LAUNCHER_UI_SKIN_CATALOGUE)));
    QApplication::installTranslator(&german);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(window.OptionsMenu()->title(), QStringLiteral("Optionen"));
    EXPECT_EQ(window.HelpMenu()->actions().first()->text(), QStringLiteral("Technischer Support"));
    EXPECT_EQ(window.InfoMenu()->actions().first()->isEnabled(), true);  // menus stay usable
    EXPECT_EQ(prompt.findChild<QXPushButton*>(QStringLiteral("noButton"))->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(slides.slideText(), QString::fromUtf8("Erkunde die Welt von Embers."));
    QApplication::removeTranslator(&german);
    Aurelis::CurrentUiContext() = Aurelis::UiContext();
}
