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
    void SetWorkerStarter(WorkerStarter starter) { m_starter = std::move(starter); }

    QMainWindow* window() const { return m_window; }
    QTabWidget* tabView() const { return m_tabView; }
    QLabel* progressLabel() const { return m_progressLabel; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QPushButton* errorHelpButton() const { return m_errorHelpButton; }
    QPushButton* errorURLButton() const { return m_errorURLButton; }
    QTimer* timer() const { return m_timer; }
    MacApp* macApp() const { return m_macApp.get(); }
    LaunchManager* launchMgr() const { return m_launchMgr; }
    QMenuBar* mainMenu() const;

    // Whether the window ended while the worker still ran.
    bool WorkerLeftRunning() const { return m_workerLeftRunning; }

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

    int m_argc;
    char** m_argv;
    QMainWindow* m_window = nullptr;
    QTabWidget* m_tabView = nullptr;
    QLabel* m_progressLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_errorHelpButton = nullptr;
    QPushButton* m_errorURLButton = nullptr;
    QTimer* m_timer = nullptr;
    std::unique_ptr<MacApp> m_macApp;
    LaunchManager* m_launchMgr = nullptr;
    WorkerStarter m_starter;
    QFileDialog* m_folderDialog = nullptr;
    bool m_closing = false;
    bool m_workerLeftRunning = false;
};

// The program's entry: the application, the delegate and its run loop.
int SetupMain(int argc, char** argv);

}  // namespace Bootstrapper
