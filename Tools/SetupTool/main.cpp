// tarnwell-setup-tool extract|verify|download|query [setup options...]
// tarnwell-setup-tool pack ARCHIVE FOLDER
//
// The options are the setup's own ("--processpath=", "--rpntdir=",
// "--agentdir=", "--clientdir=", "--setupdir=", "--patchurl=",
// "--mfilurl=", "--latestversion=", ...). Results go to standard output;
// the exit status is 0 on success, 1 for a failed verification, 2 for an
// error (printed as "error <number> <code>") and 64 for bad usage. "pack"
// writes a new setup archive of every file below FOLDER, each named by its
// path below it (the build makes the setup media with it).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Bootstrapper/Core/CoreBuild.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/GuiController.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Media/Extraction.h"
#include "Bootstrapper/Media/SelfUpdate.h"
#include "Bootstrapper/Media/ServerList.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/ArchiveFiller.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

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

// Readers that open and digest the next files while the archive is written.
constexpr uint32_t kPackReaders = 3;

// Sorted names make the same folder give the same archive.
int Pack(const std::string& archivePath, const std::string& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    if (error) {
        std::printf("cannot read %s: %s\n", folder.c_str(), error.message().c_str());
        return 2;
    }
    std::sort(files.begin(), files.end());
    KvrCreateOptions options;
    options.plannedFiles = uint32_t(std::min<size_t>(files.size(), UINT32_MAX));
    HKArchive archive = 0;
    if (!KFileCreateArchiveAtPath(archivePath.c_str(), 0, 0, &archive, &options) || !archive) {
        std::printf("cannot create %s\n", archivePath.c_str());
        return 2;
    }
    bool packed = true;
    size_t appended = 0;
    {
        System_Kivra::ArchiveFiller filler(archive, kCreateCompressed, kPackReaders);
        for (const std::filesystem::path& path : files) {
            std::string name = path.lexically_relative(folder).string();
            std::replace(name.begin(), name.end(), '/', '\\');
            if (!(packed = filler.Add(path.string(), std::move(name)))) break;
        }
        packed = packed && filler.Finish();
        appended = filler.Appended();
    }
    if (!packed) {
        // Files are appended in order, so the first one not appended failed.
        std::printf("cannot pack %s\n", files[appended].c_str());
        (void)KFileCloseArchive(archive);  // the packing has failed already
        return 2;
    }
    if (!KFileCloseArchive(archive)) {
        std::printf("cannot write %s\n", archivePath.c_str());
        return 2;
    }
    std::printf("packed %zu files into %s\n", files.size(), archivePath.c_str());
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
        std::printf(
            "usage: tarnwell-setup-tool extract|verify|download|query [setup options...]\n"
            "       tarnwell-setup-tool pack ARCHIVE FOLDER\n");
        return 64;
    }
    // Packing reads no setup options and writes no setup log.
    if (std::strcmp(argv[1], "pack") == 0) return argc == 4 ? Pack(argv[2], argv[3]) : 64;
    StartLogIdleCloser();
    LaunchManager* manager = new LaunchManager;
    manager->Parse(argc - 1, const_cast<const char* const*>(argv + 1));
    SetupPaths::Get().ApplyDefaults();
    SetupLog::Get().Open();
    int status = 2;
    try {
        status = Run(argv[1], manager);
    } catch (const BootstrapperException& failure) {
        std::printf("error %d %s: %s\n", failure.GetErrorId(), failure.GetErrorInfo().code, failure.GetTitle().c_str());
    }
    manager->Release();
    SetupLog::Get().Close("Closing logs.");
    StopLogIdleCloser();
    return status;
}
