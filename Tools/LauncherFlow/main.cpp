// tarnwell-launcher-flow: runs the launcher's flow without windows, against
// the real Agent or the mock engine, and exits when the flow ends.
//
//   tarnwell-launcher-flow --game=<code> [--gamePath=<folder>] [--launcher=<bundle>]
//                          [--mock] [--offline] [--install] [--timeout=<seconds>]
//
// The state walk is in the launcher log (Logs/<program>.log) of the working
// folder. Exit status: 0 when the flow ended as the launcher ends, 1 when a
// message ended it, 2 when it did not end in time.
#include <QCoreApplication>
#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Engine/MockEngine.h"
#include "Launcher/App/Flow/FlowController.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tools/LauncherFlow/HeadlessWindows.h"

namespace {

constexpr int kDefaultTimeoutSeconds = 120;
constexpr int kLongestTimeoutSeconds = 3600;

// The mock engine with the answers its tracker-less stand-ins never post:
// the launcher is current, the update completes, the game starts.
class ScriptedMock : public Aurelis::MockEngine {
public:
    bool UpdateLauncher() override {
        MockEngine::UpdateLauncher();
        PostLauncherUpdateProgress(false, false);
        return true;
    }
    bool StartUpdate(Aurelis::Game& ctx) override {
        MockEngine::StartUpdate(ctx);
        PostProgress(1004, 1.0, 1.0, 1.0, true, 1000, 1000, {0, 0.3, 0.6});
        return true;
    }
    bool LaunchGame(Aurelis::Game&, bool) override {
        PostGameLaunched();
        return true;
    }
};

std::unique_ptr<Aurelis::BackendInterface> MakeBackend(const std::string& locale) {
    if (Aurelis::HasOption("mock")) {
        auto mock = std::make_unique<ScriptedMock>();
        mock->SetInstalled(true);
        return mock;
    }
    Aurelis::AgentClientSettings settings;
    settings.launcherPath = Aurelis::GetOptionValue("launcher", Aurelis::GetClientAppPath());
    settings.locale = locale;
    settings.mainLogPath = Aurelis::GetLogFilePath();
    return std::make_unique<Aurelis::Backend>(settings);
}

// The launcher's own lines (channel 4) are written as the file channel's.
void WriteMainLog(const char* name, const char* text) { Tarnwell::Log::WriteText(2, name, text, std::strlen(text)); }

// Every log under the working folder's "Logs".
void SetUpLogs() {
    char working[1024];
    if (::getcwd(working, sizeof working))
        Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionRoot, (std::string(working) + "/").c_str());
    Tarnwell::Log::SetCallback(&WriteMainLog);
}

int TimeoutSeconds() {
    const int seconds = std::atoi(Aurelis::GetOptionValue("timeout", "0").c_str());
    return seconds > 0 && seconds <= kLongestTimeoutSeconds ? seconds : kDefaultTimeoutSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    SetUpLogs();

    // What the launcher's start-up takes from its command line.
    const std::string game = Aurelis::GetOptionValue("game", "");
    Aurelis::ProductRegistry::SetCurrentCode(game);
    Aurelis::Game& context = Aurelis::ProductRegistry::GetCurrent();
    context.gamePath = Aurelis::GetOptionValue("gamePath", "");
    context.uiLocale = Aurelis::StartupLocaleForGame(game);
    context.gameLocale = context.uiLocale;
    Aurelis::LauncherLog("[LauncherFlow] game %s, folder [%s], locale %s\n", game.c_str(), context.gamePath.c_str(),
                         context.uiLocale.c_str());

    int status = 0;
    {
        Aurelis::FlowController flow(MakeBackend(context.uiLocale));
        LauncherFlow::HeadlessWindows windows(flow);
        flow.SetRunMode(Aurelis::GetRunMode());
        QTimer::singleShot(TimeoutSeconds() * 1000, [] {
            Aurelis::LauncherLog("[LauncherFlow] the flow did not end in time\n");
            QCoreApplication::exit(2);
        });
        QTimer::singleShot(0, &flow, [&flow] { flow.Start(); });
        status = QCoreApplication::exec();
        if (status == 0 && windows.Failed()) status = 1;
        Aurelis::LauncherLog("[LauncherFlow] ended in state %s with status %d\n", flow.GetCurrentStateName(), status);
    }
    return status;
}
