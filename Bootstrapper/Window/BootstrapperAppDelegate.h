// The setup window's controller: loads the window from its form, keeps the
// outlets, localises the window and its application menu, and polls the
// shared controller every millisecond while the worker runs. The small UI
// state machine (MacApp) decides when the window shows, when the error page
// replaces the progress page and when the application quits.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QFileDialog;
class QLabel;
class QMainWindow;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace Bootstrapper {

class Bootstrap;
class BootstrapperAppDelegate;
class GuiController;
class LaunchManager;

enum UiState : int { kUiNotStarted = 0, kUiStarting = 1, kUiProgress = 2, kUiError = 3, kUiClosing = 5 };

// Starts the work on the controller and the launch manager (each handed one
// reference of their own); the default starts the setup's worker thread.
using WorkerStarter = std::function<Bootstrap*(GuiController*, LaunchManager*)>;

struct MacApp {
    MacApp(BootstrapperAppDelegate* delegate, LaunchManager* launchManager, const WorkerStarter& starter);
    // Destroys a worker that has finished; one still running is left to
    // the ending process, so its objects are never freed under it.
    ~MacApp();
    MacApp(const MacApp&) = delete;
    MacApp& operator=(const MacApp&) = delete;

    void StartWorker(const WorkerStarter& starter);
    void Step();
    void RefreshProgressView();
    void RefreshErrorView();

    BootstrapperAppDelegate* delegate;
    GuiController* controller = nullptr;
    Bootstrap* worker = nullptr;
    LaunchManager* launchManager;
    std::uint32_t startTick = 0;
    std::uint32_t closeRequestTick = 0;
    std::int32_t lastShownError = -1;
    float lastProgressValue = 0;
    bool terminateReplyPending = false;
    bool closed = false;
};

// The progress text of a stage at a tick: the stage's text, one to four
// dots filled to four with no-break spaces, a zero-width no-break space.
QString ProgressText(int stage, std::uint32_t now);

class BootstrapperAppDelegate : public QObject {
    Q_OBJECT
public:
    // Loads the window; the command line stays the caller's.
    BootstrapperAppDelegate(int argc, char** argv, QObject* parent = nullptr);
    ~BootstrapperAppDelegate() override;

    void awakeFromNib();
    void localizeMainMenu();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // The tick clock (the core's millisecond tick); tests set their own.
    static void SetClock(std::function<std::uint32_t()> clock);
    static std::uint32_t Now();
    void SetWorkerStarter(WorkerStarter starter) { starter_ = std::move(starter); }

    QMainWindow* window() const { return window_; }
    QTabWidget* tabView() const { return tabView_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QPushButton* errorHelpButton() const { return errorHelpButton_; }
    QPushButton* errorURLButton() const { return errorURLButton_; }
    QTimer* timer() const { return timer_; }
    MacApp* macApp() const { return macApp_.get(); }
    LaunchManager* launchMgr() const { return launchMgr_; }
    QMenuBar* mainMenu() const;

    // Whether the window ended while the worker still ran.
    bool WorkerLeftRunning() const { return workerLeftRunning_; }

    void ShowPage(int page, bool centre);
    void CloseWindow();
    // The answer to a pending quit request, or a quit of its own.
    void FinishTermination();

public slots:
    void process();
    bool windowShouldClose();
    bool applicationShouldTerminate();
    void errorHelpButtonClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AskForFolder();

    int argc_;
    char** argv_;
    QMainWindow* window_ = nullptr;
    QTabWidget* tabView_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* errorHelpButton_ = nullptr;
    QPushButton* errorURLButton_ = nullptr;
    QTimer* timer_ = nullptr;
    std::unique_ptr<MacApp> macApp_;
    LaunchManager* launchMgr_ = nullptr;
    WorkerStarter starter_;
    QFileDialog* folderDialog_ = nullptr;
    bool closing_ = false;
    bool workerLeftRunning_ = false;
};

// The program's entry: the application, the delegate and its run loop.
int SetupMain(int argc, char** argv);

}  // namespace Bootstrapper
