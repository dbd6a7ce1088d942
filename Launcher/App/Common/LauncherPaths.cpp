/*
 * Works out where the launcher's log, service folder and bundles lie, and uses those places to
 * relaunch the launcher, write its log and set up crash reporting. The main paths are built on
 * first request and kept in static buffers for the life of the process, so whatever feeds them has
 * to be known by then. Above all, launchPath in the client info record must be filled before
 * anything asks for the client path, which relaunching and crash registration also do. Product
 * titles and links, by contrast, are fetched from the current product on each call.
 */
#include "Launcher/App/Common/LauncherPaths.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Backend/AgentClient/BundleNames.h"
#include "Launcher/Backend/Launch/LaunchApplication.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Shared/Shared/Version/VersionedBundleFinder.h"
#include "Tarnwell/Sys/Debug/CrashReport.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Aurelis {

namespace {

constexpr int kPathSize = 1024;

// A path built on first use and never changed afterwards.
template <typename Build>
const char* Once(char (&buffer)[kPathSize], Build build) {
    // An empty buffer means not built yet, so a build that gives an empty path is tried again on
    // the next call. Paths longer than 1023 characters are cut by snprintf.
    if (!buffer[0]) {
        const std::string path = build();
        std::snprintf(buffer, kPathSize, "%s", path.c_str());
    }
    return buffer;
}

std::string Join(const std::string& folder, const std::string& name) {
    char joined[kPathSize];
    Tarnwell::String::JoinPath(joined, kPathSize, folder.c_str(), name.c_str());
    return joined;
}

}  // namespace

ClientInfoRecord& GetClientInfoRecord() {
    static ClientInfoRecord record;
    return record;
}

const char* GetLogFilePath() {
    static char buffer[kPathSize];
    return Once(buffer, [] {
        char working[kPathSize] = {};
        if (!Tarnwell::File::GetWorkingDirectory(working, sizeof working)) working[0] = '\0';
        // With the bundle "/opt/Demo.app" and the working folder "/w" the log is
        // "/w/Logs/Demo.log".
        std::string name = Tarnwell::String::GetFileName(Tarnwell::Platform::MainBundlePath().c_str());
        const std::size_t dot = name.find_last_of('.');
        if (dot != std::string::npos) name.erase(dot);
        return Join(Join(working, "Logs"), name + ".log");
    });
}

const char* GetServiceFolder() {
    static char buffer[kPathSize];
    return Once(buffer, [] {
        char shared[kPathSize] = {};
        // Without a shared data folder the service folder is taken relative
        // to the working folder.
        Tarnwell::File::GetSharedDataFolder(shared, sizeof shared);
        return Join(shared, "Rallypoint");
    });
}

const char* GetClientAppPath() {
    static char buffer[kPathSize];
    return Once(buffer, [] {
        const ClientInfoRecord& record = GetClientInfoRecord();
        if (!record.launchPath.empty()) return record.launchPath;
        return Join(Join(GetServiceFolder(), "Client"), GetLauncherAppName());
    });
}

const char* GetProductLauncherPath() {
    static char buffer[kPathSize];
    // The path stays that of the product current at the first call, even if another becomes
    // current later.
    return Once(buffer, [] {
        const Game& game = ProductRegistry::GetCurrent();
        const std::string name =
            std::string(game.specific->GetLauncherName().toLatin1().constData()) + "." + GetApplicationExtension();
        return Join(game.gamePath, name);
    });
}

std::string ApplicationSupportFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder;
    // A relative XDG_DATA_HOME is passed over, and the folder under HOME is used instead.
    if (data && *data == '/') {
        folder = data;
    } else if (const char* home = std::getenv("HOME")) {
        folder = std::string(home) + "/.local/share";
    }
    if (folder.empty()) return "";
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 && !Tarnwell::File::CreateDirectory(folder.c_str(), true)) return "";
    return folder;
}

QString GetProductUrl(int index) { return ProductRegistry::GetCurrentSpecific().GetUrl(index); }
QString GetProductTitle() { return ProductRegistry::GetCurrentSpecific().GetTitle(); }
QString GetMinimumSpecText(const QString& key) { return ProductRegistry::GetCurrentSpecific().GetMinSpecText(key); }

QString GetProductTitleForCodeText(const QString& code) {
    return GetProductTitleByCode(ProductCodeFromString(ToStdString(code)));
}

std::string NewestLauncherBundle(const std::string& bundle, int channels) {
    using Finder = Version::VersionedBundleFinder;
    // Destroy is the deleter, so the finder is released on each of the returns below.
    std::unique_ptr<Finder, decltype(&Finder::Destroy)> finder(Finder::Create(channels), &Finder::Destroy);
    if (!finder) return bundle;
    finder->Scan(bundle.c_str());
    if (!finder->Found()) return bundle;
    Quad own, newest;
    // A bundle without a readable version loses to any that has one.
    if (!Version::GetBundleVersion(finder->GetBestPath().c_str(), &newest)) return bundle;
    // Between two readable versions only a strictly newer one wins; equal versions keep the given
    // bundle.
    if (Version::GetBundleVersion(bundle.c_str(), &own) && own >= newest) return bundle;
    return finder->GetBestPath();
}

void RelaunchLauncher(const QStringList& arguments) {
    const int channels =
        ProductRegistry::GetCurrentSpecific().IsBeta() ? Version::kChannelBeta : Version::kChannelRetail;
    const std::string bundle = NewestLauncherBundle(GetClientAppPath(), channels);
    LauncherLog("Relaunch %s\n", bundle.c_str());
    std::string text;
    for (int i = 0; i < arguments.size(); ++i) {
        // The arguments travel as one text with a line break between them and none at the end.
        // Characters outside Latin-1 do not survive the conversion.
        if (i > 0) text += '\n';
        text += arguments[i].toLatin1().constData();
    }
    LaunchApplication(bundle.c_str(), text.c_str(), nullptr, nullptr, false, nullptr);
}

std::string ToStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The explicit size keeps NUL characters inside the text; building from the pointer alone
    // would stop at the first.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The order counts: the settings are initialised, then the reporter path is filled in, and only
// then is the handler installed with them.
void RegisterLauncherCrashHandler() {
    Tarnwell::Debug::CrashSettings settings;
    const std::string bundle = Tarnwell::Platform::MainBundlePath();
    Tarnwell::Debug::InitCrashSettings(&settings, Tarnwell::String::GetFileName(bundle.c_str()),
                                       Tarnwell::Debug::MakeProjectCode(14, 3), 1682, nullptr);
    char folder[kPathSize];
    std::snprintf(folder, sizeof folder, "%s", GetClientAppPath());
    // Each pass cuts after the last separator, ignoring one at the very end, so two passes climb
    // two levels: "/s/Client/L.app" becomes "/s/Client/" and then "/s/", and the Agent folder is
    // "/s/Agent".
    for (int cut = 0; cut < 2; ++cut) {
        const std::size_t length = std::strlen(folder);
        char* last = nullptr;
        for (std::size_t i = 0; i + 1 < length; ++i) {
            if (folder[i] == '/' || folder[i] == '\\') last = folder + i;
        }
        if (last) last[1] = '\0';
    }
    char agentFolder[kPathSize];
    Tarnwell::String::JoinPath(agentFolder, sizeof agentFolder, folder, "Agent");
    int count = 0;
    const char* const* apps = GetCrashReporterApps(&count);
    Tarnwell::Debug::FindErrorReporter(settings.reporterPath, apps, count, agentFolder);
    LauncherLog("Crash reports go to [%s]\n", settings.reporterPath);
    Tarnwell::Debug::InstallCrashHandler(&settings);
}

void LauncherLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Tarnwell::Log::VPrintf(Tarnwell::Log::kCallbackChannel, GetLogFilePath(), format, args);
    va_end(args);
}

}  // namespace Aurelis
