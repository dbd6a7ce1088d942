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
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\nleak:ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

using namespace Bootstrapper;

// One QApplication for the whole program, offscreen with a pinned font.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("QT_FONT_DPI", "96", 1);
        ::setenv("TARNWELL_DISABLE_EXCEPTION_HANDLER", "1", 1);
        static int argc = 1;
        static char name[] = "test_setup_window";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class SetupWindow : public ::testing::Test {
protected:
    void Start(std::vector<std::string> arguments = {}) {
        BootstrapperAppDelegate::SetClock([this] { return now_; });
        arguments.insert(arguments.begin(), "setup");
        for (std::string& argument : arguments) argv_.push_back(argument.data());
        argv_.push_back(nullptr);
        arguments_ = std::move(arguments);
        delegate_ = std::make_unique<BootstrapperAppDelegate>(int(argv_.size() - 1), argv_.data());
        delegate_->SetWorkerStarter([this](GuiController* controller, LaunchManager* manager) {
            worker_ = controller;
            manager_ = manager;
            return nullptr;
        });
        delegate_->awakeFromNib();
        delegate_->applicationDidFinishLaunching();
        delegate_->timer()->stop();  // the test ticks
    }
    void TearDown() override {
        // The fake worker's end: its two references go.
        if (worker_) worker_->Release();
        if (manager_) manager_->Release();
        delegate_.reset();
        BootstrapperAppDelegate::SetClock(nullptr);
        StringTable::Get().SetLocale("enUS");
    }
    void Tick(std::uint32_t at) {
        now_ = at;
        delegate_->process();
    }
    int State() const { return delegate_->macApp()->controller->GetUiState(); }
    bool Shown() const { return delegate_->window()->isVisible(); }
    bool Closed() const { return delegate_->macApp()->closed; }

    TestSupport::IsolatedHome home_;
    std::uint32_t now_ = 100000;
    std::vector<std::string> arguments_;
    std::vector<char*> argv_;
    std::unique_ptr<BootstrapperAppDelegate> delegate_;
    GuiController* worker_ = nullptr;
    LaunchManager* manager_ = nullptr;
};

TEST_F(SetupWindow, AWorkerThatFinishesWithinASecondNeverShowsTheWindow) {
    Start();
    EXPECT_EQ(State(), kUiStarting);
    Tick(100500);
    worker_->SetFinished();
    Tick(100600);
    EXPECT_EQ(State(), kUiClosing);
    Tick(100601);
    EXPECT_TRUE(Closed());
    EXPECT_FALSE(Shown());
}

TEST_F(SetupWindow, AFailureWithinASecondShowsTheErrorPageCentredAtOnce) {
    Start();
    Tick(100200);
    worker_->SetError(7, "Failed to run a required program (Agent).");
    Tick(100201);
    EXPECT_EQ(State(), kUiError);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(delegate_->tabView()->currentIndex(), 1);
    EXPECT_EQ(delegate_->errorURLButton()->text().toStdString(), "Error code: TRWPTS00007");
    EXPECT_TRUE(delegate_->errorLabel()->text().startsWith("Failed to run a required program (Agent).\n\n"));
    const QRect frame = delegate_->window()->frameGeometry();
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 2);

    worker_->SetError(3, "Another failure.");  // refilled once for a new code
    Tick(100300);
    EXPECT_EQ(delegate_->errorURLButton()->text().toStdString(), "Error code: TRWPTS00003");

    // A quit from the menu is answered later, on the next tick.
    EXPECT_FALSE(delegate_->applicationShouldTerminate());
    EXPECT_TRUE(delegate_->macApp()->terminateReplyPending);
    Tick(100301);
    Tick(100302);
    EXPECT_TRUE(Closed());
}

TEST_F(SetupWindow, ClosingDuringProgressQuitsAboutOneSecondLater) {
    Start();
    Tick(101000);
    EXPECT_EQ(State(), kUiProgress);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(delegate_->tabView()->currentIndex(), 0);
    EXPECT_FALSE(delegate_->windowShouldClose()) << "only the state machine closes the window";
    EXPECT_TRUE(worker_->IsCancelRequested());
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
    delegate_->windowShouldClose();
    worker_->SetFinished();
    Tick(101100);
    EXPECT_EQ(State(), kUiClosing);
}

TEST_F(SetupWindow, AHiddenWindowShowsOnlyForAnError) {
    Start();
    worker_->SetHidden(true);
    Tick(103000);
    EXPECT_EQ(State(), kUiStarting);
    EXPECT_FALSE(Shown());
    worker_->SetError(18, "The setup could not be started again.");
    Tick(103001);
    EXPECT_TRUE(Shown());
}

TEST_F(SetupWindow, TheDotsCycleEveryHalfSecondAtAConstantWidth) {
    const QString base = QString::fromStdString(Localize("Updating_Setup"));
    const std::pair<std::uint32_t, int> ticks[] = {{0, 1}, {499, 1}, {500, 2}, {1000, 3}, {1999, 4}, {2000, 1}};
    for (const auto& tick : ticks) {
        const QString text = ProgressText(4, tick.first);
        EXPECT_TRUE(text.startsWith(base + QString(tick.second, '.'))) << tick.first;
        EXPECT_EQ(text.mid(base.size() + tick.second), QString(4 - tick.second, QChar(0x00A0)) + QChar(0xFEFF));
    }
    EXPECT_TRUE(ProgressText(99, 0).startsWith(QString::fromStdString(Localize("Checking_Version"))));
}

TEST_F(SetupWindow, TheBarFollowsTheOverallProgressOnlyWhenItChanges) {
    Start();
    Tick(101000);
    Tick(101001);
    EXPECT_EQ(delegate_->progressBar()->value(), 0) << "stage 0 at 0: the bar is not touched";
    worker_->SetStage(3, 0.5f);
    Tick(101002);
    EXPECT_FLOAT_EQ(delegate_->macApp()->lastProgressValue, 32.5f);
    EXPECT_EQ(delegate_->progressBar()->value(), 325);
    EXPECT_TRUE(delegate_->progressLabel()->text().startsWith(QString::fromStdString(Localize("Updating_Setup"))));
    EXPECT_EQ(delegate_->progressLabel()->font().pointSize(), 20);
}

TEST_F(SetupWindow, TheFolderQuestionIsAnsweredInOrder) {
    Start();
    TestSupport::TempDir chosen;
    worker_->SetPathRequest(true);
    Tick(100010);
    auto* dialog = delegate_->window()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Please choose a directory to install to:");
    Tick(100011);
    EXPECT_EQ(delegate_->window()->findChildren<QFileDialog*>().size(), 1) << "one question at a time";
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QString::fromStdString(chosen.Path()));
    dialog->selectFile(QString::fromStdString(chosen.Path()));
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_FALSE(worker_->IsPathRequested());
    EXPECT_TRUE(worker_->IsPathAccepted());
    EXPECT_EQ(QDir(QString::fromStdString(SetupPaths::Get().migrationFolder)).canonicalPath(),
              QDir(QString::fromStdString(chosen.Path())).canonicalPath());
    SetupPaths::Get().migrationFolder.clear();

    worker_->SetPathRequest(true);
    Tick(100012);
    dialog = delegate_->window()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_FALSE(worker_->IsPathRequested());
    EXPECT_FALSE(worker_->IsPathAccepted());
}

TEST_F(SetupWindow, TheLanguageOptionLocalisesTheTitleAndTheMenu) {
    Start({"--lang=deDE"});
    QStringList titles;
    for (QAction* menu : delegate_->mainMenu()->actions()) {
        titles << menu->text();
        for (QAction* item : menu->menu()->actions()) titles << item->text();
    }
    EXPECT_TRUE(titles.contains("Tarnwell Setup beenden")) << titles.join("|").toStdString();
    EXPECT_FALSE(titles.contains("Quit Bootstrapper"));
    EXPECT_EQ(delegate_->window()->windowTitle().toStdString(), Localize("WindowTitle_AVSetup"));
}

}  // namespace
