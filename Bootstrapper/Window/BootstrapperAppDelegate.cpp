/*
 * Shows the setup's progress, errors and folder question in a Qt window while a worker does the
 * installing. The two sides meet in a GuiController: the worker reports there, and a timer on the
 * window's thread polls it and moves the window through starting, progress, error and closing. A
 * user's close or quit normally only requests a cancel; the window goes once the closing state is
 * reached. awakeFromNib must run before applicationDidFinishLaunching, which hands the launch
 * options it parsed to the worker. Teardown may run more than once and leaves an unfinished worker
 * alone.
 */
#include "Bootstrapper/Window/BootstrapperAppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QtUiTools/QUiLoader>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Bootstrapper/Core/BuildConfig.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/GuiController.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/StringTable.h"
#include "Bootstrapper/Stages/Bootstrap.h"
#include "Tarnwell/Sys/Process/Process.h"
#include "Tarnwell/Sys/Time/Time.h"

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void InitSetupWindowResources() { Q_INIT_RESOURCE(SetupWindow); }

namespace Bootstrapper {
namespace {

// Compared with a strict greater-than, so the page opens from 1000 ms on; a setup that ends sooner
// shows no window unless it fails.
constexpr std::uint32_t kShowDelayMs = 999;
// How long a cancelled worker may take to finish before the window closes without it.
constexpr std::uint32_t kCloseGraceMs = 999;
constexpr int kDotPeriodMs = 500;
constexpr int kProgressPointSize = 20;

// Allocated once and never deleted, so a thread still running at process exit does not meet a
// destroyed mutex. The clock below is kept the same way.
std::mutex& ClockLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Read and replaced only with ClockLock held.
std::function<std::uint32_t()>& Clock() {
    static auto* clock = new std::function<std::uint32_t()>(&Tarnwell::Time::GetTickMs);
    return *clock;
}

QString Text(const std::string& key) { return QString::fromStdString(Localize(key)); }

// The one "%s" of a localised text filled in; the text is never a format.
QString Fill(const std::string& key, const std::string& value) {
    QString text = Text(key);
    const int at = text.indexOf(QLatin1String("%s"));
    // A translation without the placeholder is shown as it is, without the value.
    if (at >= 0) text.replace(at, 2, QString::fromStdString(value));
    return text;
}

// Takes the window's progress stage, not a BootstrapStage; 0 and unknown numbers read as checking
// the version.
const char* StageTextKey(int stage) {
    switch (stage) {
        case 1: return "Downloading_Setup";
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: return "Updating_Setup";
        case 7: return "Launching_Client";
        default: return "Checking_Version";
    }
}

// The menu's own item with the title, else one found depth first in the
// submenus, in item order.
QAction* FindMenuItem(const QList<QAction*>& items, const QString& title) {
    // The whole level is searched before any submenu, so a direct item wins over a nested one with
    // the same title.
    for (QAction* item : items)
        if (item->text() == title) return item;
    for (QAction* item : items)
        if (item->menu())
            if (QAction* found = FindMenuItem(item->menu()->actions(), title)) return found;
    return nullptr;
}

Bootstrap* StartSetupWorker(GuiController* controller, LaunchManager* launchManager) {
    auto* worker = new Bootstrap(controller, launchManager);
    // A worker that did not start reports nothing itself, so the error is set for it and Step
    // opens the error page.
    if (!worker->Start()) controller->SetError(1, BootstrapperException().GetTitle().c_str());
    return worker;
}

}  // namespace

QString ProgressText(int stage, std::uint32_t now) {
    // One to four dots, changing every 500 ms. At 1700 ms, 1700 / 500 is 3 and gives four dots; at
    // 2000 ms, 4 % 4 is 0 and gives one.
    const int dots = 1 + int((now / kDotPeriodMs) % 4);
    QString text = Text(StageTextKey(stage));
    text += QString(dots, QLatin1Char('.'));
    // No-break spaces fill up to four characters, so the text keeps its length while the dots
    // change.
    text += QString(4 - dots, QChar(0x00A0));
    text += QChar(0xFEFF);
    return text;
}

// ---- MacApp

MacApp::MacApp(BootstrapperAppDelegate* owner, LaunchManager* manager, const WorkerStarter& starter)
    : delegate(owner), launchManager(manager) {
    startTick = BootstrapperAppDelegate::Now();
    InitCrashReporting();
    // Creates the controller, so it must come before the state is set below.
    StartWorker(starter);
    if (delegate->progressLabel()) delegate->progressLabel()->clear();
    controller->SetUiState(kUiStarting);
}

MacApp::~MacApp() {
    // An unfinished worker is still using its objects, so it is left undeleted and keeps the
    // references StartWorker took for it.
    if (worker && controller->IsFinished()) delete worker;
    controller->Release();
}

void MacApp::StartWorker(const WorkerStarter& starter) {
    controller = new GuiController;
    // The destructor releases the controller once and the launch manager not at all, so these
    // extra references stay with the worker and keep both objects alive while it runs.
    controller->AddRef();
    launchManager->AddRef();
    worker = starter ? starter(controller, launchManager) : StartSetupWorker(controller, launchManager);
}

// Makes at most one state change per timer tick. The error page can be reached from starting or
// progress, and closing from each of the others; nothing leaves closing.
void MacApp::Step() {
    const std::uint32_t now = BootstrapperAppDelegate::Now();
    switch (controller->GetUiState()) {
        case kUiStarting:
            // An error is tested first, so a worker that failed and ended still shows its error
            // page instead of just closing.
            if (controller->GetErrorCode() != 0) {
                delegate->ShowPage(1, true);
                controller->SetUiState(kUiError);
            } else if (controller->IsFinished()) {
                controller->SetUiState(kUiClosing);
            } else if (now - startTick > kShowDelayMs && !controller->IsHidden()) {
                delegate->ShowPage(0, true);
                controller->SetUiState(kUiProgress);
            }
            break;
        case kUiProgress:
            // This only cuts off a worker that does not react; one that finishes within the grace
            // time closes the window at once through the last branch.
            if (controller->IsCancelRequested() && now - closeRequestTick > kCloseGraceMs) {
                controller->SetUiState(kUiClosing);
            } else if (controller->GetErrorCode() != 0) {
                delegate->ShowPage(1, false);
                controller->SetUiState(kUiError);
            } else if (controller->IsFinished()) {
                controller->SetUiState(kUiClosing);
            }
            break;
        case kUiError:
            // No grace time is needed here, since the work has already failed.
            if (controller->IsCancelRequested()) controller->SetUiState(kUiClosing);
            break;
        case kUiClosing:
            // The timer may tick again before the event loop ends; the flag keeps the window from
            // being closed and quit from being called twice.
            if (closed) break;
            delegate->CloseWindow();
            closed = true;
            delegate->FinishTermination();
            break;
        default: break;
    }
}

void MacApp::RefreshProgressView() {
    QLabel* label = delegate->progressLabel();
    if (label) {
        QFont font = label->font();
        font.setPointSize(kProgressPointSize);
        label->setFont(font);
        label->setText(ProgressText(controller->GetStage(), BootstrapperAppDelegate::Now()));
    }
    const float value = 100.0f * controller->GetProgress();
    // Skips the bar when nothing moved, as this runs on each tick of the progress page.
    if (value != lastProgressValue) {
        lastProgressValue = value;
        // The bar counts tenths of a percent: a progress of 0.4567 becomes 45.67 and sets 457. The
        // form's range has to match.
        if (QProgressBar* bar = delegate->progressBar()) bar->setValue(int(std::lround(value * 10.0f)));
    }
}

void MacApp::RefreshErrorView() {
    const int code = controller->GetErrorCode();
    // The page is filled once per error code, not on every tick; a new text under the same code is
    // not picked up.
    if (code == lastShownError) return;
    lastShownError = code;
    if (QLabel* label = delegate->errorLabel()) label->setText(Fill("Error", controller->GetErrorText()));
    if (QPushButton* link = delegate->errorURLButton()) {
        link->setText(Fill("ErrorCode", GetErrorRow(code).code));
        link->setStyleSheet(QStringLiteral("QPushButton { color: blue; text-decoration: underline; border: none; }"));
        link->setFont(QApplication::font());
        link->adjustSize();
    }
}

// ---- the delegate

BootstrapperAppDelegate::BootstrapperAppDelegate(int argc, char** argv, QObject* parent)
    : QObject(parent), m_argc(argc), m_argv(argv) {
    InitSetupWindowResources();
    QUiLoader loader;
    QFile form(QStringLiteral(":/SetupWindow.ui"));
    if (form.open(QFile::ReadOnly)) m_window = qobject_cast<QMainWindow*>(loader.load(&form));
    // Without a usable form an empty window takes its place. The lookups below then find nothing,
    // which is why each widget is tested before use.
    if (!m_window) m_window = new QMainWindow;
    m_tabView = m_window->findChild<QTabWidget*>(QStringLiteral("tabView"));
    m_progressLabel = m_window->findChild<QLabel*>(QStringLiteral("progressLabel"));
    m_progressBar = m_window->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    m_errorLabel = m_window->findChild<QLabel*>(QStringLiteral("errorLabel"));
    m_errorHelpButton = m_window->findChild<QPushButton*>(QStringLiteral("errorHelpButton"));
    m_errorURLButton = m_window->findChild<QPushButton*>(QStringLiteral("errorURLButton"));
    // The tabs serve as pages that only ShowPage switches, so the user gets no tab bar to click.
    if (m_tabView) m_tabView->tabBar()->hide();
    for (QPushButton* button : {m_errorHelpButton, m_errorURLButton})
        if (button) connect(button, &QPushButton::clicked, this, &BootstrapperAppDelegate::errorHelpButtonClicked);
    if (auto* quit = m_window->findChild<QAction*>(QStringLiteral("actionQuit")))
        connect(quit, &QAction::triggered, this, &BootstrapperAppDelegate::applicationShouldTerminate);
    if (auto* hide = m_window->findChild<QAction*>(QStringLiteral("actionHide")))
        connect(hide, &QAction::triggered, m_window, &QWidget::showMinimized);
    // Other programs' windows are not this program's to hide.
    if (auto* hideOthers = m_window->findChild<QAction*>(QStringLiteral("actionHideOthers")))
        hideOthers->setEnabled(false);
    if (auto* showAll = m_window->findChild<QAction*>(QStringLiteral("actionShowAll")))
        connect(showAll, &QAction::triggered, m_window, &QWidget::showNormal);
    if (auto* about = m_window->findChild<QAction*>(QStringLiteral("actionAbout")))
        connect(about, &QAction::triggered, this,
                [this] { QMessageBox::about(m_window, m_window->windowTitle(), m_window->windowTitle()); });
    // Lets eventFilter see the window's Close event before the window acts on it.
    m_window->installEventFilter(this);
    m_timer = new QTimer(this);
    // Only set up here; ticks begin in applicationDidFinishLaunching, once there is something to
    // step.
    m_timer->setInterval(1);
    connect(m_timer, &QTimer::timeout, this, &BootstrapperAppDelegate::process);
}

BootstrapperAppDelegate::~BootstrapperAppDelegate() {
    // MacApp reaches the widgets through this delegate, so it has to go before the window is
    // deleted.
    applicationWillTerminate();
    delete m_window;
}

void BootstrapperAppDelegate::SetClock(std::function<std::uint32_t()> clock) {
    std::lock_guard<std::mutex> hold(ClockLock());
    // An empty function brings the system tick clock back.
    Clock() = clock ? std::move(clock) : std::function<std::uint32_t()>(&Tarnwell::Time::GetTickMs);
}

std::uint32_t BootstrapperAppDelegate::Now() {
    std::lock_guard<std::mutex> hold(ClockLock());
    // The clock runs with the lock held, so a replacement must not call Now or SetClock itself:
    // the mutex is not recursive and would deadlock.
    return Clock()();
}

QMenuBar* BootstrapperAppDelegate::mainMenu() const { return m_window->menuBar(); }

void BootstrapperAppDelegate::awakeFromNib() {
    // A launch manager that is already set is kept, and the command line is then not parsed again.
    if (!m_launchMgr) {
        m_launchMgr = new LaunchManager;
        m_launchMgr->Parse(m_argc, m_argv);
    }
    std::string language;
    for (int i = 1; i < m_argc; ++i) {
        const QString argument = QString::fromLocal8Bit(m_argv[i]);
        // The last matching argument wins: "--lang=fr_FR" gives "fr_FR". An empty value, as in
        // "--lang=", falls back to the locale from SetupPaths below.
        if (!argument.contains(QLatin1String("--lang"), Qt::CaseInsensitive)) continue;
        const int equals = argument.indexOf(QLatin1Char('='));
        language = (equals < 0 ? argument : argument.mid(equals + 1)).toStdString();
    }
    if (language.empty()) language = SetupPaths::Get().GetLocale();
    // Must come before the first Text call, or the title and the menu would be looked up in the
    // wrong language.
    StringTable::Get().SetLocale(language.c_str());
    const QString title = Text(GetSetupWindowTitleKey());
    // The window system adds the program's display name to every title
    // bar: the setup's title is that name, not the binary's.
    QGuiApplication::setApplicationDisplayName(title);
    m_window->setWindowTitle(title);
    localizeMainMenu();
}

void BootstrapperAppDelegate::localizeMainMenu() {
    // Each pair is the translation key and the English text the item has in the form. Items are
    // found by that text, so it must match the form exactly, and an item already translated is not
    // found again.
    static const char* const kItems[][2] = {
        {"Menu_About", "About Bootstrapper"}, {"Menu_Hide", "Hide Bootstrapper"}, {"Menu_HideOthers", "Hide Others"},
        {"Menu_ShowAll", "Show All"},         {"Menu_Quit", "Quit Bootstrapper"},
    };
    for (const auto& item : kItems) {
        const QString text = Text(item[0]);
        QAction* found = FindMenuItem(mainMenu()->actions(), QString::fromLatin1(item[1]));
        if (!found) continue;
        found->setText(text);
        if (found->menu()) found->menu()->setTitle(text);
    }
}

void BootstrapperAppDelegate::applicationDidFinishLaunching() {
    m_timer->start();
    // MacApp's constructor starts the worker, so the work begins here, with the event loop already
    // running.
    m_macApp = std::make_unique<MacApp>(this, m_launchMgr, m_starter);
}

// Reached from aboutToQuit, from SetupMain and from the destructor. Each part tests for what is
// left, so a repeated call does nothing more.
void BootstrapperAppDelegate::applicationWillTerminate() {
    if (m_timer) m_timer->stop();
    // Has to be read before the reset below, which drops the worker and the controller. SetupMain
    // uses it to choose how the process ends.
    if (m_macApp && m_macApp->worker && !m_macApp->controller->IsFinished()) m_workerLeftRunning = true;
    m_macApp.reset();
    if (m_launchMgr) {
        m_launchMgr->Release();
        m_launchMgr = nullptr;
    }
}

void BootstrapperAppDelegate::process() {
    if (!m_macApp) return;
    m_macApp->Step();
    GuiController* controller = m_macApp->controller;
    // Read after Step, so a page that was just opened is filled in the same tick.
    const int state = controller->GetUiState();
    if (state == kUiProgress) m_macApp->RefreshProgressView();
    if (state == kUiError) {
        m_macApp->RefreshErrorView();
        // Nothing changes on the error page once the work has ended: the
        // window waits for the player without a timer.
        if (controller->IsFinished()) m_timer->stop();
    }
    // The request stays open while the user chooses, so without the dialog test each tick would
    // open another one.
    if (controller->IsPathRequested() && !m_folderDialog && !m_macApp->closed) AskForFolder();
}

// The worker waits for the answer in order: folder, answer, request cleared.
void BootstrapperAppDelegate::AskForFolder() {
    m_folderDialog = new QFileDialog(m_window, Text("WindowTitle_Choose_Folder"));
    m_folderDialog->setFileMode(QFileDialog::Directory);
    m_folderDialog->setOption(QFileDialog::ShowDirsOnly);
    m_folderDialog->setAttribute(Qt::WA_DeleteOnClose);
    GuiController* controller = m_macApp->controller;
    // Keeps the controller alive for the answer even if MacApp is gone by then; the handler gives
    // the reference back.
    controller->AddRef();
    connect(m_folderDialog, &QFileDialog::finished, this, [this, controller](int result) {
        const QStringList chosen = m_folderDialog->selectedFiles();
        const bool accepted = result == QDialog::Accepted && !chosen.isEmpty();
        if (accepted) SetupPaths::Get().migrationFolder = chosen.first().toStdString();
        controller->SetPathAccepted(accepted);
        controller->SetPathRequest(false);
        controller->Release();
        // The dialog deletes itself once closed, so the pointer is cleared; that also lets process
        // ask again on a new request.
        m_folderDialog = nullptr;
    });
    // Returns at once, unlike exec, so the timer goes on stepping while the dialog is open.
    m_folderDialog->open();
}

// Page 0 is the progress page and page 1 the error page. Step centres the window only when it
// first appears, so changing from progress to error leaves it where the user moved it.
void BootstrapperAppDelegate::ShowPage(int page, bool centre) {
    if (m_tabView) m_tabView->setCurrentIndex(page);
    if (centre) {
        if (QScreen* screen = QApplication::primaryScreen()) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void BootstrapperAppDelegate::CloseWindow() {
    // Tells eventFilter to let this Close through; otherwise it would be taken for the user's and
    // ignored.
    m_closing = true;
    m_window->close();
}

void BootstrapperAppDelegate::FinishTermination() {
    if (m_macApp) m_macApp->terminateReplyPending = false;
    QCoreApplication::quit();
}

// Turns the user's close into a cancel request and refuses it for now; Step closes the window
// later. Without a MacApp there is no work to stop, so the window may close at once.
bool BootstrapperAppDelegate::windowShouldClose() {
    if (!m_macApp) return true;
    m_macApp->closeRequestTick = Now();
    m_macApp->controller->RequestCancel();
    // On the error page process stops the timer once the work has ended; without a restart no step
    // would see the cancel.
    if (!m_timer->isActive()) m_timer->start();
    return false;
}

bool BootstrapperAppDelegate::applicationShouldTerminate() {
    // With nothing running, or the window already closed, no step is left that would end the
    // program, so it quits here.
    if (!m_macApp || m_macApp->closed) {
        QCoreApplication::quit();
        return true;
    }
    m_macApp->closeRequestTick = Now();
    m_macApp->controller->RequestCancel();
    m_macApp->terminateReplyPending = true;
    if (!m_timer->isActive()) m_timer->start();
    return false;
}

void BootstrapperAppDelegate::errorHelpButtonClicked() {
    if (!m_macApp) return;
    // The help page is chosen by the locale and the code of the current error; both buttons on the
    // error page lead here.
    const std::string url = BuildErrorHelpUrl(SetupPaths::Get().GetLocale().c_str(),
                                              GetErrorRow(m_macApp->controller->GetErrorCode()).code);
    Tarnwell::Process::OpenURL(url.c_str());
}

bool BootstrapperAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close && !m_closing) {
        if (!windowShouldClose()) {
            // Ignoring the event and returning true both stop it, so the window stays open while
            // the worker winds down.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

int SetupMain(int argc, char** argv) {
    QApplication application(argc, argv);
    // QApplication takes over the user's locale on Unix, so this has to follow it; otherwise C
    // number functions could read and write a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    // The main window may still be hidden when the folder dialog closes, and that would otherwise
    // end the program. Quitting is left to FinishTermination and applicationShouldTerminate.
    application.setQuitOnLastWindowClosed(false);
    BootstrapperAppDelegate delegate(argc, argv);
    delegate.awakeFromNib();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &BootstrapperAppDelegate::applicationWillTerminate);
    // Runs once exec is processing events, so a quit requested by the setup finds a running loop
    // to end.
    QTimer::singleShot(0, &delegate, &BootstrapperAppDelegate::applicationDidFinishLaunching);
    const int result = application.exec();
    // Usually aboutToQuit has done this already; the call makes sure the worker's state is
    // recorded before it is read below.
    delegate.applicationWillTerminate();
    // A worker still inside a wait keeps its objects: the process ends
    // without the static destructors that would free them under it.
    if (delegate.WorkerLeftRunning()) {
        // _Exit does not flush the C streams, so buffered output would be lost without this.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}

}  // namespace Bootstrapper
