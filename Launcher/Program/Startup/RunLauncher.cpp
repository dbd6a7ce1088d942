#include "Launcher/Program/Startup/RunLauncher.h"

#include <unistd.h>
#include <QIcon>
#include <QMessageBox>
#include <QSessionManager>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "Launcher/App/Common/AgentErrors.h"
#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Program/Controller/UIController.h"
#include "Launcher/Program/Instance/QtSingleApplication.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Shared/Shared/Version/VersionedBundleFinder.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Aurelis {

namespace {

const char kApplicationId[] = "com.tarnwell.Client";
const char kActivateMessage[] = "activateMainWidget";
// The skin every product falls back to where its own root lacks a file.
const char kSharedSkinRoot[] = "/TestSkin";
constexpr int kInstanceChecks = 10;
constexpr int kInstanceCheckPauseMs = 500;
constexpr int kActivateTimeoutMs = 10000;
// A Qt message is a line or two; longer ones are cut.
constexpr int kLongestQtMessage = 2048;

// The main log's lines (channel 4) are written through the file channel.
void WriteMainLog(const char* name, const char* text) { Tarnwell::Log::WriteText(0, name, text, std::strlen(text)); }

// Qt's own diagnostics go to the launcher's log, as every other line does.
void LogQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    LauncherLog("%s\n", message.left(kLongestQtMessage).toUtf8().constData());
}

void SetUpLogs() {
    char working[1024] = {};
    if (Tarnwell::File::GetWorkingDirectory(working, sizeof working)) {
        const std::string root = std::string(working) + "/";
        Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, root.c_str());
        Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionRoot, root.c_str());
    }
    Tarnwell::Log::SetCallback(&WriteMainLog);
    qInstallMessageHandler(&LogQtMessage);
}

void ShowUnrecognisedProduct(const QString& message) {
    QMessageBox box;
    box.setWindowTitle(AurelisCommon::LauncherName());
    box.setText(message);
    box.exec();
}

// True when this launcher goes on: no other runs, or the running one serves another game.
bool TakeOverFromRunningLauncher(QtSingleApplication& app, const QString& tag) {
    bool running = app.isRunning();
    for (int pause = 0; running && pause < kInstanceChecks; ++pause) {
        QThread::msleep(kInstanceCheckPauseMs);
        running = app.isRunning();
    }
    if (!running) return true;
    LauncherLog("Another instance is already running.  Shutting down...\n");
    const QString reply = app.sendMessage(QString::fromLatin1(kActivateMessage), kActivateTimeoutMs);
    if (reply.isEmpty() || reply == tag) return false;
    const int equals = reply.indexOf('=');
    RunningInstanceGame() = equals < 0 ? reply : reply.mid(equals + 1);
    return true;
}

}  // namespace

QString InstanceTag(int argc, char** argv) {
    QString tag;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--game=", 7) == 0) tag = QString::fromLocal8Bit(argv[i]);
    }
    return tag;
}

void EnterBundleFolder() {
    const std::string bundle = Tarnwell::Platform::MainBundlePath();
    const std::size_t slash = bundle.find_last_of('/');
    if (slash == std::string::npos) return;
    // Relative paths then resolve from wherever the launcher was started, as before.
    (void)Tarnwell::File::SetWorkingDirectory(bundle.substr(0, slash == 0 ? 1 : slash).c_str());
}

void HandOverToNewestBuild(char** argv) {
    const std::string bundle = Tarnwell::Platform::MainBundlePath();
    if (bundle.empty()) return;
    const std::string newest = NewestLauncherBundle(bundle, Version::kChannelRetail);
    if (newest == bundle) return;
    const std::string program = Tarnwell::Platform::BundleExecutable(newest);
    if (program.empty()) return;
    char* own = argv[0];
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    const int error = errno;
    argv[0] = own;
    SetUpLogs();
    LauncherLog("Could not start the newer launcher %s (errno %d); this build goes on.\n", program.c_str(), error);
}

int RunLauncher(unsigned char, int argc, char** argv) {
    // The core's threads show as the launcher's in the system's tools.
    Tarnwell::Thread::SetKernelThreadName("TarnwellCore Thread");
    const QString tag = InstanceTag(argc, argv);
    auto app = std::make_unique<QtSingleApplication>(QString::fromLatin1(kApplicationId), argc, argv, tag);
    // Qt set the C locale from the environment; numbers are read and written the C way.
    std::setlocale(LC_NUMERIC, "C");
    SetUpLogs();
    ProductRegistry::SetUnrecognisedHandler(&ShowUnrecognisedProduct);
    RegisterSkinRoot(QString::fromLatin1(kSharedSkinRoot));

    std::string commandLine;
    for (int i = 0; i < argc; ++i) commandLine += std::string(" ") + argv[i];
    LauncherLog("Starting %s\n", commandLine.c_str());
    LauncherLog("Using QT Webkit Version %s\n", "2.0.0");
    if (!TakeOverFromRunningLauncher(*app, tag)) return 0;

    auto controller = std::make_unique<UIController>();
    if (!RunningInstanceGame().isEmpty()) return 0;
    app->setWindowIcon(QIcon(ProductRegistry::GetCurrentSpecific().GetIconPath()));
    app->setActivationWindow(controller->GetMainWindow(), true);
    QObject::connect(app.get(), &QtSingleApplication::messageReceived, [](const QString& message) {
        LauncherLog("Activated by another launcher (%s)\n", message.left(64).toUtf8().constData());
    });
    QObject::connect(app.get(), &QGuiApplication::commitDataRequest, controller.get(),
                     &UIController::onCommitDataRequest, Qt::DirectConnection);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const int result = QApplication::exec();

    if (*GetRelaunchFlag()) {
        QStringList arguments = QCoreApplication::arguments();
        arguments.removeFirst();
        LauncherLog("Relaunching aurelis with args %s\n", arguments.join(' ').toUtf8().constData());
        RelaunchLauncher(arguments);
    }
    controller.reset();
    // The windows the controller let go of are deleted before the application goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.reset();
    return result != 0 ? 1 : 0;
}

}  // namespace Aurelis
