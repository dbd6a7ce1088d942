// tarnwell-setup-tool extract|verify|download|query [setup options...]
//
// The options are the setup's own ("--processpath=", "--rpntdir=",
// "--agentdir=", "--clientdir=", "--setupdir=", "--patchurl=",
// "--mfilurl=", "--latestversion=", ...). Results go to standard output;
// the exit status is 0 on success, 1 for a failed verification, 2 for an
// error (printed as "error <number> <code>") and 64 for bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "Bootstrapper/Core/CoreBuild.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/GuiController.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Media/Extraction.h"
#include "Bootstrapper/Media/SelfUpdate.h"
#include "Bootstrapper/Media/ServerList.h"

namespace {

using namespace Bootstrapper;

int Extract(UiController* ui) {
    ExtractAgent(ui);
    ExtractClient(ui);
    std::printf("extracted agent=%s client=%s\n", SetupPaths::Get().agentFolder.c_str(),
                SetupPaths::Get().clientFolder.c_str());
    return 0;
}

int Verify(UiController* ui) {
    const bool agent = VerifyAgent(ui);
    const bool client = VerifyClient(ui);
    std::printf("verify agent=%s client=%s\n", agent ? "true" : "false", client ? "true" : "false");
    return agent && client ? 0 : 1;
}

int Query(LaunchManager* manager, UiController* ui) {
    SelfUpdateContext context(manager->manifestUrl, manager->latestVersion, ui);
    context.QueryPatchService();
    std::printf("manifest=%s\nlatest=%d\n", context.ManifestUrl().c_str(), context.LatestVersion());
    return 0;
}

int Download(LaunchManager* manager, UiController* ui) {
    SelfUpdateContext context(manager->manifestUrl, manager->latestVersion, ui);
    context.QueryPatchService();
    context.StartStreaming();
    context.DownloadReplacementSetup();
    context.ExtractSetupUpdate();
    std::printf("downloaded %s into %s\n", SetupPaths::Get().setupDownloadPath.c_str(),
                SetupPaths::Get().setupFolder.c_str());
    for (const ServerList::Location& entry : SetupServerList().Snapshot())
        std::printf("server %s penalty=%d latency=%lld throughput=%lld\n", entry.location.c_str(), entry.stats.penalty,
                    static_cast<long long>(entry.stats.latency.Mean()),
                    static_cast<long long>(entry.stats.throughput.Mean()));
    return 0;
}

int Run(const std::string& command, LaunchManager* manager) {
    GuiController ui;
    if (command == "extract") return Extract(&ui);
    if (command == "verify") return Verify(&ui);
    if (command == "query") return Query(manager, &ui);
    if (command == "download") return Download(manager, &ui);
    std::printf("unknown command '%s'\n", command.c_str());
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: tarnwell-setup-tool extract|verify|download|query [setup options...]\n");
        return 64;
    }
    StartLogIdleCloser();
    LaunchManager* manager = new LaunchManager;
    manager->Parse(argc - 1, const_cast<const char* const*>(argv + 1));
    SetupPaths::Get().ApplyDefaults();
    SetupLog::Get().Open();
    int status = 2;
    try {
        status = Run(argv[1], manager);
    } catch (BootstrapperException* failure) {
        std::printf("error %d %s: %s\n", failure->GetErrorId(), failure->GetErrorInfo().code,
                    failure->GetTitle().c_str());
        delete failure;
    }
    manager->Release();
    SetupLog::Get().Close("Closing logs.");
    StopLogIdleCloser();
    return status;
}
