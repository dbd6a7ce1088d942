// Shows the prompt and the other dialogs, the staged update panel and the custom buttons on a real
// X display and saves each one's grab() as a PNG into the folder given.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QWidget>

#include <clocale>
#include <cstdlib>

#include "Launcher/App/Engine/MockEngine.h"
#include "Launcher/App/Flow/FlowController.h"
#include "Launcher/Backend/Engine/CommandResult.h"
#include "Launcher/Ui/Dialogs/ConnectionInfoDialog.h"
#include "Launcher/Ui/Dialogs/LanguageSelectionDialog.h"
#include "Launcher/Ui/Dialogs/PreferenceDialogs.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Dialogs/RelaunchDialog.h"
#include "Launcher/Ui/Progress/PulsingProgressBar.h"
#include "Launcher/Ui/Progress/UpdateUI.h"
#include "Launcher/Ui/Screens/OptionsScreen.h"
#include "Launcher/Ui/Screens/ProgressScreen.h"
#include "Launcher/Ui/Screens/WelcomeScreens.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Windows/MainWindow.h"
#include "Launcher/Ui/Windows/TestWindow.h"

namespace {

// Shows the widget, then runs the event loop for settleMs / 20 rounds of 20 ms before grabbing it,
// so the default of 200 gives ten rounds for posted events, layouts and timers to take effect. A
// value under 20 gives no round at all. The result is false when the PNG cannot be written; the
// widget is left showing, and its owner gets rid of it.
bool Save(QWidget* widget, const QDir& folder, const QString& name, int settleMs = 200) {
    widget->show();
    for (int i = 0; i < settleMs / 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    return widget->grab().save(folder.filePath(name + QStringLiteral(".png")));
}

// Fixed figures, shared by the update panel and the progress screen, so both pictures show the
// same state: 0.45 overall and three stages numbered from 0.
Aurelis::UpdateProgressData Progress() {
    Aurelis::UpdateProgressData data;
    data.SetProgress(0.45);
    data.SetDownloadRate(350000);
    data.SetStage(0, 1000000, 1000000, 0, 0, 0.0);
    data.SetStage(1, 2500000, 1000000, 0, 0, 0.3);
    data.SetStage(2, 4000000, 0, 0, 0, 0.6);
    return data;
}

// Hands the progress the mock engine has posted to the screen, as the flow
// controller would; true when at least one report arrived.
bool PumpProgress(ProgressScreen* screen) {
    bool any = false;
    Aurelis::ResultHandle handle;
    // Drains the queue until the engine has nothing more to give. Results of other kinds are taken
    // out as well and dropped, so nothing else can read them afterwards.
    while (Aurelis::MockEngine::Instance().GetNextResult(handle, 0)) {
        // The pointer belongs to what the handle holds, so it is used up before the next round
        // fills the handle again.
        auto* result = dynamic_cast<Aurelis::UpdateProgressResult*>(handle.Raw());
        if (!result) continue;
        screen->onUpdateProgress(Aurelis::FlowController::BuildUpdateProgressData(*result));
        any = true;
    }
    return any;
}

// The tester starts an install of a game that is not there, then its
// progress slider is moved: the progress screen shows the download.
bool PhotographTester(const QDir& folder) {
    Aurelis::MainWindow window;
    // The context keeps a plain pointer to this local window. Every return from here leaves that
    // pointer stale, so the caller has to set another main window straight afterwards.
    Aurelis::CurrentUiContext().mainWindow = &window;
    window.enableMenus();
    Aurelis::TestWindow tester;
    ProgressScreen* progress = nullptr;
    // The lambda writes to the local progress pointer by reference, which is how the code below
    // gets hold of the screen that the tester's signal caused to be built.
    QObject::connect(&tester, &Aurelis::TestWindow::startTestExecution, [&](ApplicationMode mode) {
        progress = new ProgressScreen(mode);
        window.setScreen(progress);
    });
    bool ok = Save(&tester, folder, QStringLiteral("tester_window"));
    tester.findChild<QPushButton*>(QStringLiteral("advStartButton"))->click();
    // A click is handled before click() returns, so a pointer that is still null here means the
    // start signal did not come.
    ok &= progress != nullptr;
    // Leaves early, unlike the steps in main, because everything below dereferences the progress
    // screen.
    if (!ok) return false;
    QSlider* slider = tester.findChild<QSlider*>(QStringLiteral("progressSlider"));
    // triggerAction moves the slider the way a user's page step does, by four times its pageStep()
    // and no further than its maximum.
    for (int step = 0; step < 4; ++step) slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // The reports are handed over by hand because no flow controller runs here; the status text
    // checked below depends on them.
    ok &= PumpProgress(progress);
    const QLabel* status = progress->findChild<QLabel*>(QStringLiteral("statusText"));
    ok &= status && status->text().startsWith(QStringLiteral("TOTAL DOWNLOAD REMAINING:"));
    ok &= Save(&window, folder, QStringLiteral("screen_tester_progress"), 600);
    tester.findChild<QPushButton*>(QStringLiteral("downloadInfoButton"))->click();
    QWidget* connection = nullptr;
    // The connection window is a top-level widget of its own, so it is looked up by object name
    // among all of the application's windows instead of among the tester's children.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("test_window_connection")) connection = top;
    ok &= connection && Save(connection, folder, QStringLiteral("tester_connection"));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Both variables are set before the application object exists, so that they are in place when
    // Qt and the sound code look at them. The fixed DPI keeps text the same size on every display.
    setenv("QT_FONT_DPI", "96", 1);
    setenv("TARNWELL_SOUND_OUTPUT", "null", 1);
    QApplication app(argc, argv);
    // On Unix the QApplication constructor takes the C locale from the environment, so this has to
    // follow it. Otherwise a locale with a decimal comma would change how C functions read and
    // print numbers.
    std::setlocale(LC_NUMERIC, "C");
    // Exit code 2 means there is no usable folder; 1, at the end, means that a picture or a check
    // failed.
    if (argc < 2) return 2;
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder itself with any missing parents, and also succeeds when it is
    // already there.
    if (!folder.mkpath(QStringLiteral("."))) return 2;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Aurelis::RegisterSkinRoot(QStringLiteral("/TestSkin"));
    Aurelis::CurrentUiContext().productTitle = QStringLiteral("Realm of Embers");

    // Stands in as parent and context main window for the dialogs. It is declared outside the
    // blocks so that it outlives each of them.
    QWidget mainWindow;
    mainWindow.resize(200, 100);
    Aurelis::CurrentUiContext().mainWindow = &mainWindow;
    // Results are gathered with &=, which still evaluates its right side after a failure, so one
    // bad picture does not keep the later ones from being made.
    bool ok = true;
    {
        Prompt question(QStringLiteral("An update is waiting. Restart the launcher now to apply it?"), 3);
        ok &= Save(&question, folder, QStringLiteral("prompt_yes_no"));
    }
    {
        Prompt error(QStringLiteral("The folder you selected cannot be used. Please select a different folder."), 4);
        ok &= Save(&error, folder, QStringLiteral("prompt_ok"));
    }
    {
        QWidget screen;
        // The form has to be loaded first: it creates the progress bar that the next line looks up
        // by name.
        ok &= Aurelis::LoadForm(&screen, QStringLiteral("UpdatePanel"), false) != nullptr;
        PulsingProgressBar* bar = screen.findChild<PulsingProgressBar*>(QStringLiteral("progressBar"));
        ok &= bar != nullptr;
        Aurelis::UpdateUI panel(&screen, bar);
        bar->StopPulsing();
        panel.ShowLabels(true);
        panel.Update(Progress());
        ok &= Save(&screen, folder, QStringLiteral("update_panel"));
    }
    {
        RelaunchDialog relaunch(&mainWindow);
        relaunch.setCritical(false);
        ok &= Save(&relaunch, folder, QStringLiteral("relaunch_dialog"));
    }
    {
        // The dialog is given keys only, so the texts come from this callback: "memory" gets the
        // first one and any other key, such as "cpu", the second.
        Aurelis::CurrentUiContext().minimumSpecText = [](const QString& key) {
            return key == QLatin1String("memory") ? QStringLiteral("At least 4 GB of memory is required.")
                                                  : QStringLiteral("A 64-bit processor is required.");
        };
        MinimumSpecificationsDialog specifications(true);
        specifications.addSpecification(QStringLiteral("memory"));
        specifications.addSpecification(QStringLiteral("cpu"));
        ok &= Save(&specifications, folder, QStringLiteral("minimum_specifications"));
    }
    {
        ConnectionInfoDialog connection(&mainWindow);
        ConnectionInfo info;
        // The figures agree with each other: 700000 + 300000 bytes make the 1000000 downloaded,
        // which is half of the total, and the rates 120000 + 130000 make 250000.
        info.total = 2000000;
        info.completed = 0.5;
        info.downloaded = 1000000;
        info.downloadRate = 250000;
        info.localAddress = QStringLiteral("192.168.1.20");
        info.p2pDownloaded = 700000;
        info.p2pDownloadRate = 120000;
        info.directDownloaded = 300000;
        info.directDownloadRate = 130000;
        info.uploaded = 50000;
        info.uploadRate = 8000;
        connection.SetInfo(info);
        ok &= Save(&connection, folder, QStringLiteral("connection_info"));
    }
    {
        LanguageSelectionDialog languages(&mainWindow, {"enUS"}, {"enUS", "deDE", "frFR", "esES", "itIT"},
                                          {"enUS", "frFR"});
        ok &= Save(&languages, folder, QStringLiteral("language_selection"));
    }
    {
        DownloaderPreferenceDialog downloader(&mainWindow);
        downloader.SetValues(true, false, true, false);
        ok &= Save(&downloader, folder, QStringLiteral("downloader_preferences"));
    }
    {
        GamePreferenceDialog game(&mainWindow, {"enUS", "deDE"}, "enUS");
        ok &= Save(&game, folder, QStringLiteral("game_preferences"));
    }
    {
        // The main window with each screen in turn.
        Aurelis::UiContext& context = Aurelis::CurrentUiContext();
        context.windowTitle = QStringLiteral("Realm of Embers Gallery");
        context.productUrl = [](int) { return QStringLiteral("/TestSkin/news.html"); };
        context.installFolder = "/home/player/Games/Realm of Embers";
        context.requiredSpace = 7654321000LL;
        context.selectedLocaleCode = "enUS";
        context.offeredLanguages = {"enUS", "deDE"};
        context.chosenLanguages = {"enUS"};
        Aurelis::MainWindow window;
        context.mainWindow = &window;
        window.enableMenus();
        window.setScreen(new InstallScreen);
        ok &= Save(&window, folder, QStringLiteral("screen_install"), 400);
        window.setScreen(new ReinstallScreen);
        ok &= Save(&window, folder, QStringLiteral("screen_reinstall"), 400);
        window.setScreen(new OptionsScreen);
        ok &= Save(&window, folder, QStringLiteral("screen_options"), 800);
        ProgressScreen* progress = new ProgressScreen(1);
        progress->createSlideshow({QStringLiteral(":slideshow/slide1.png"), QStringLiteral(":slideshow/slide2.png")});
        progress->startSlideshow();
        window.setScreen(progress);
        progress->onUpdateProgress(Progress());
        progress->onUpdateProgress(Progress());
        ok &= Save(&window, folder, QStringLiteral("screen_progress"), 600);
        // Points the context back at the outer window before the local one is destroyed at the end
        // of this block.
        context.mainWindow = &mainWindow;
    }
    ok &= PhotographTester(folder);
    // PhotographTester left the context pointing at its own window, which no longer exists.
    Aurelis::CurrentUiContext().mainWindow = &mainWindow;
    {
        QWidget buttons;
        ok &= Aurelis::LoadForm(&buttons, QStringLiteral("Buttons"), false) != nullptr;
        ok &= Save(&buttons, folder, QStringLiteral("buttons"));
    }
    return ok ? 0 : 1;
}
