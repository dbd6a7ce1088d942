// The setup window's state machine, driven offscreen by a fake worker and a
// clock of the test's own: when the window shows, the error page, closing
// and quitting, the progress text's dots and bar, the folder question and
// the localised menu.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Bootstrapper/Core/GuiController.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/StringTable.h"
#include "Bootstrapper/Window/BootstrapperAppDelegate.h"
#include "Support/TestSupport.h"

// Qt's offscreen platform keeps its screen objects past the application's end.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by name, hence the C linkage. Each line is one pattern,
    // matched against the frames of an allocation's stack.
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\nleak:ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}
// Keeps the list of matched suppressions out of the test output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

using namespace Bootstrapper;

// One QApplication for the whole program, offscreen with a pinned font.
class QtEnvironment : public ::testing::Environment {
public:
    // The variables must be set before the QApplication is made, because it reads them while it
    // starts. The platform is set without overwriting, so a value given by the caller stands; the
    // other two are forced.
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("QT_FONT_DPI", "96", 1);
        ::setenv("TARNWELL_DISABLE_EXCEPTION_HANDLER", "1", 1);
        // QApplication keeps references to argc and argv for as long as it lives, so these must
        // outlast this function.
        static int argc = 1;
        static char name[] = "test_setup_window";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Drives the delegate without a thread or a running timer. Start replaces the clock with m_now and
// the worker with a starter that only stores its two pointers; the test then plays the worker by
// setting stage, error or finish on the controller. Each Tick sets the time and runs the state
// machine once, so a test sees each change of state by itself.
class SetupWindow : public ::testing::Test {
protected:
    void Start(std::vector<std::string> arguments = {}) {
        BootstrapperAppDelegate::SetClock([this] { return m_now; });
        arguments.insert(arguments.begin(), "setup");
        // The pointers lead into the strings of this vector. Moving the vector afterwards hands
        // over its storage without moving the strings, so they stay valid; adding an argument
        // after this loop could break them.
        for (std::string& argument : arguments) m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        m_arguments = std::move(arguments);
        // The closing null is not counted as an argument.
        m_delegate = std::make_unique<BootstrapperAppDelegate>(int(m_argv.size() - 1), m_argv.data());
        m_delegate->SetWorkerStarter([this](GuiController* controller, LaunchManager* manager) {
            m_worker = controller;
            m_manager = manager;
            return nullptr;
        });
        m_delegate->awakeFromNib();
        m_delegate->applicationDidFinishLaunching();
        // Has to follow the launch call, so that from here on only Tick moves the state machine.
        m_delegate->timer()->stop();  // the test ticks
    }
    void TearDown() override {
        // The fake worker's end: its two references go.
        if (m_worker) m_worker->Release();
        if (m_manager) m_manager->Release();
        m_delegate.reset();
        // The clock function captures this fixture and must not outlive it.
        BootstrapperAppDelegate::SetClock(nullptr);
        StringTable::Get().SetLocale("enUS");
    }
    // Takes an absolute time in milliseconds, not a step; the clock starts at 100000.
    void Tick(std::uint32_t at) {
        m_now = at;
        m_delegate->process();
    }
    int State() const { return m_delegate->macApp()->controller->GetUiState(); }
    bool Shown() const { return m_delegate->window()->isVisible(); }
    bool Closed() const { return m_delegate->macApp()->closed; }

    TestSupport::IsolatedHome m_home;
    std::uint32_t m_now = 100000;
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    std::unique_ptr<BootstrapperAppDelegate> m_delegate;
    GuiController* m_worker = nullptr;
    LaunchManager* m_manager = nullptr;
};

TEST_F(SetupWindow, AWorkerThatFinishesWithinASecondNeverShowsTheWindow) {
    Start();
    EXPECT_EQ(State(), kUiStarting);
    Tick(100500);
    m_worker->SetFinished();
    Tick(100600);
    // Closing takes two ticks: the first moves to the closing state, the next one closes.
    EXPECT_EQ(State(), kUiClosing);
    Tick(100601);
    EXPECT_TRUE(Closed());
    EXPECT_FALSE(Shown());
}

TEST_F(SetupWindow, AFailureWithinASecondShowsTheErrorPageCentredAtOnce) {
    Start();
    Tick(100200);
    m_worker->SetError(7, "Failed to run a required program (Agent).");
    Tick(100201);
    EXPECT_EQ(State(), kUiError);
    EXPECT_TRUE(Shown());
    // Page 1 is the error page and page 0 the progress page.
    EXPECT_EQ(m_delegate->tabView()->currentIndex(), 1);
    EXPECT_EQ(m_delegate->errorURLButton()->text().toStdString(), "Error code: TRWPTS00007");
    EXPECT_TRUE(m_delegate->errorLabel()->text().startsWith("Failed to run a required program (Agent).\n\n"));
    const QRect frame = m_delegate->window()->frameGeometry();
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    // Two pixels are allowed for rounding.
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 2);

    m_worker->SetError(3, "Another failure.");  // refilled once for a new code
    Tick(100300);
    EXPECT_EQ(m_delegate->errorURLButton()->text().toStdString(), "Error code: TRWPTS00003");

    // A quit from the menu is answered later, on the next tick.
    EXPECT_FALSE(m_delegate->applicationShouldTerminate());
    EXPECT_TRUE(m_delegate->macApp()->terminateReplyPending);
    // The first tick takes up the pending quit and the second completes it.
    Tick(100301);
    Tick(100302);
    EXPECT_TRUE(Closed());
}

TEST_F(SetupWindow, ClosingDuringProgressQuitsAboutOneSecondLater) {
    Start();
    // Exactly 1000 ms after the start, the point at which a worker still running makes the window
    // appear.
    Tick(101000);
    EXPECT_EQ(State(), kUiProgress);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(m_delegate->tabView()->currentIndex(), 0);
    // The close is refused but is also passed on to the worker as a cancel request.
    EXPECT_FALSE(m_delegate->windowShouldClose()) << "only the state machine closes the window";
    EXPECT_TRUE(m_worker->IsCancelRequested());
    // Only 999 ms after the close at 101000, so the worker still has time to end; at 102000 the
    // full second is over.
    Tick(101999);
    EXPECT_EQ(State(), kUiProgress);
    Tick(102000);
    EXPECT_EQ(State(), kUiClosing);
    Tick(102001);
    EXPECT_TRUE(Closed());
    EXPECT_FALSE(Shown());
}

TEST_F(SetupWindow, AWorkerThatEndsAfterTheCloseQuitsAtOnce) {
    Start();
    Tick(101000);
    m_delegate->windowShouldClose();
    m_worker->SetFinished();
    // The worker has finished, so 100 ms after the close is enough and the rest of the second is
    // not waited for.
    Tick(101100);
    EXPECT_EQ(State(), kUiClosing);
}

TEST_F(SetupWindow, AHiddenWindowShowsOnlyForAnError) {
    Start();
    m_worker->SetHidden(true);
    // Three seconds would long have shown a normal window; the hidden flag holds the machine in
    // its starting state until an error comes.
    Tick(103000);
    EXPECT_EQ(State(), kUiStarting);
    EXPECT_FALSE(Shown());
    m_worker->SetError(18, "The setup could not be started again.");
    Tick(103001);
    EXPECT_TRUE(Shown());
}

TEST_F(SetupWindow, TheDotsCycleEveryHalfSecondAtAConstantWidth) {
    const QString base = QString::fromStdString(Localize("Updating_Setup"));
    // The number of dots is the time divided by 500, modulo 4, plus 1: 1999 gives 3 and so four
    // dots, 2000 gives 4, wraps to 0 and so one dot.
    const std::pair<std::uint32_t, int> ticks[] = {{0, 1}, {499, 1}, {500, 2}, {1000, 3}, {1999, 4}, {2000, 1}};
    for (const auto& tick : ticks) {
        const QString text = ProgressText(4, tick.first);
        EXPECT_TRUE(text.startsWith(base + QString(tick.second, '.'))) << tick.first;
        // No-break spaces fill the places of the missing dots, so dots and spaces always make four
        // characters, followed by one zero-width character.
        EXPECT_EQ(text.mid(base.size() + tick.second), QString(4 - tick.second, QChar(0x00A0)) + QChar(0xFEFF));
    }
    // A stage number without a text of its own falls back to the version check's text.
    EXPECT_TRUE(ProgressText(99, 0).startsWith(QString::fromStdString(Localize("Checking_Version"))));
}

TEST_F(SetupWindow, TheBarFollowsTheOverallProgressOnlyWhenItChanges) {
    Start();
    Tick(101000);
    Tick(101001);
    EXPECT_EQ(m_delegate->progressBar()->value(), 0) << "stage 0 at 0: the bar is not touched";
    m_worker->SetStage(3, 0.5f);
    Tick(101002);
    // Half of stage 3 is 32.5 percent of the whole. The bar counts in tenths of a percent, hence
    // 325.
    EXPECT_FLOAT_EQ(m_delegate->macApp()->lastProgressValue, 32.5f);
    EXPECT_EQ(m_delegate->progressBar()->value(), 325);
    EXPECT_TRUE(m_delegate->progressLabel()->text().startsWith(QString::fromStdString(Localize("Updating_Setup"))));
    EXPECT_EQ(m_delegate->progressLabel()->font().pointSize(), 20);
}

TEST_F(SetupWindow, TheFolderQuestionIsAnsweredInOrder) {
    Start();
    TestSupport::TempDir chosen;
    m_worker->SetPathRequest(true);
    Tick(100010);
    auto* dialog = m_delegate->window()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Please choose a directory to install to:");
    // The request is still open, and a further tick must not put up a second dialog.
    Tick(100011);
    EXPECT_EQ(m_delegate->window()->findChildren<QFileDialog*>().size(), 1) << "one question at a time";
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QString::fromStdString(chosen.Path()));
    dialog->selectFile(QString::fromStdString(chosen.Path()));
    // QFileDialog declares accept as protected while QDialog has it public. The call is virtual,
    // so the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_FALSE(m_worker->IsPathRequested());
    EXPECT_TRUE(m_worker->IsPathAccepted());
    // Canonical paths are compared, so a symbolic link in the temporary folder's path makes no
    // difference.
    EXPECT_EQ(QDir(QString::fromStdString(SetupPaths::Get().migrationFolder)).canonicalPath(),
              QDir(QString::fromStdString(chosen.Path())).canonicalPath());
    // SetupPaths is shared by the process and would carry the choice into later tests.
    SetupPaths::Get().migrationFolder.clear();

    m_worker->SetPathRequest(true);
    Tick(100012);
    dialog = m_delegate->window()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    // A refusal also answers the request; only the accepted flag tells the worker which answer it
    // was.
    dialog->reject();
    EXPECT_FALSE(m_worker->IsPathRequested());
    EXPECT_FALSE(m_worker->IsPathAccepted());
}

TEST_F(SetupWindow, TheLanguageOptionLocalisesTheTitleAndTheMenu) {
    Start({"--lang=deDE"});
    QStringList titles;
    // Collects the titles of the menus and of their items, so the check does not depend on where
    // an entry stands.
    for (QAction* menu : m_delegate->mainMenu()->actions()) {
        titles << menu->text();
        for (QAction* item : menu->menu()->actions()) titles << item->text();
    }
    EXPECT_TRUE(titles.contains("Tarnwell Setup beenden")) << titles.join("|").toStdString();
    EXPECT_FALSE(titles.contains("Quit Bootstrapper"));
    EXPECT_EQ(m_delegate->window()->windowTitle().toStdString(), Localize("WindowTitle_AVSetup"));
    // The title bar adds the program's display name to the window's title.
    EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), Localize("WindowTitle_AVSetup"));
}

}  // namespace
