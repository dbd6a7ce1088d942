// The UI controller's own part: the windows, the flow controller and the
// translators it holds, and the operations the state slots share.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>

class Prompt;
class QXTranslator;
class Screen;
class Splash;

namespace Aurelis {

class FlowController;
class MainWindow;
class UIController;

class UIControllerPrivate {
public:
    explicit UIControllerPrivate(UIController* controller);
    ~UIControllerPrivate();
    UIControllerPrivate(const UIControllerPrivate&) = delete;
    UIControllerPrivate& operator=(const UIControllerPrivate&) = delete;

    // Reads the command line into the current product, registers the
    // resources beside its installer tome and loads the start-up locale.
    void DetectInstallSource();
    // Screens read the product's state as they are built and whenever they
    // are asked something: the context is brought up to date first.
    template <typename S, typename... Args>
    S* MakeScreen(Args&&... args) {
        SyncWindowContext();
        return new S(std::forward<Args>(args)...);
    }
    void SetScreenMode(int mode);
    void OpenScreen(Screen* screen);
    void HideAllWindows();
    bool LoadLocalization(const std::string& locale);
    void LoadSlideshowTranslation(const std::string& code);
    void RegisterExternalResources(const std::string& path);
    bool RegisterProductFonts();
    static bool CollectSlideshowImages(QStringList& list);
    // What the windows read of the current product, brought up to date.
    void SyncWindowContext();

    QPointer<Prompt> errorPrompt;
    Splash* splash = nullptr;
    MainWindow* mainWindow = nullptr;
    FlowController* flowController = nullptr;
    UIController* controller;
    Screen* currentScreen = nullptr;
    QXTranslator* localizationTranslator = nullptr;
    QXTranslator* qtTranslator = nullptr;
    QXTranslator* slideshowTranslator = nullptr;
    // Set once the main window was told that the launcher quits.
    bool quitting = false;
};

}  // namespace Aurelis
