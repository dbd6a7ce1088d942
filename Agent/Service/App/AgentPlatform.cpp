/*
 * Answers the Agent's questions about its own installation and carries out small requests on the
 * machine. Folders, version and release channel are all derived from where the running bundle
 * lies; the directory, root and bundle name are worked out on first use and then kept for the life
 * of the process. The remaining functions mostly wrap platform calls and add the Agent's own
 * conventions: uniform trailing slashes, an empty string for failure, and limits on which
 * processes may be signalled.
 */
#include "Agent/Service/App/AgentPlatform.h"

#include <arpa/inet.h>
#include <signal.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Http/HttpClient.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/Net/Socket.h"
#include "Tarnwell/Sys/Platform/FindFolder.h"
#include "Tarnwell/Sys/Platform/NetworkState.h"
#include "Tarnwell/Sys/Platform/ProcessList.h"
#include "Tarnwell/Sys/Platform/Regex.h"
#include "Tarnwell/Sys/Platform/RemovableMedia.h"
#include "Tarnwell/Sys/Platform/UserDirs.h"
#include "Tarnwell/Sys/Platform/WindowActivation.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {

namespace {

// Passed on as the number of tries and the pause between them; together they come to about 6
// seconds.
constexpr int kFrontTries = 25;
constexpr int kFrontPauseMs = 250;

std::string BundlePath() {
    char path[kMaxLongPathLength + 1] = {};
    if (!Tarnwell::Process::GetBundlePath(path, sizeof path)) return std::string();
    return path;
}

// The size test keeps the root "/" from shrinking to an empty string; "/a//" becomes "/a".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An existing directory counts as success, so callers can ask for the same folder again and again.
bool MakeFolder(const std::string& path) {
    return Tarnwell::File::IsDirectory(path.c_str()) || Tarnwell::File::CreateDirectory(path.c_str(), true);
}

// Shared by the lookups that fill a caller's buffer. The folder is made when it is missing, and
// the result is empty when either the lookup or the making fails.
std::string FolderFromBuffer(bool (*lookUp)(char*, uint32_t)) {
    char buffer[kMaxLongPathLength + 1] = {};
    if (!lookUp(buffer, sizeof buffer)) return std::string();
    std::string path = WithoutTrailingSlash(buffer);
    return MakeFolder(path) ? path : std::string();
}

}  // namespace

std::string GetAgentDirectory() {
    // A function-local static is filled once even when several threads arrive together. A failed
    // lookup is kept too, so the empty result is not retried.
    static const std::string directory = [] {
        char path[kMaxLongPathLength + 1] = {};
        return Tarnwell::Process::GetBundleDirectory(path, sizeof path) ? std::string(path) : std::string();
    }();
    return directory;
}

std::string GetAgentRootDirectory() {
    static const std::string root = [] {
        std::string directory = GetAgentDirectory();
        // The subtraction below would wrap around for an empty string.
        if (directory.size() < 2) return directory;
        // Starts the search just before the trailing slash, which would otherwise be the one
        // found: "/opt/Agent/Agent.12/" gives "/opt/Agent/".
        size_t slash = directory.rfind('/', directory.size() - 2);
        if (slash == std::string::npos) return directory;
        return directory.substr(0, slash + 1);
    }();
    return root;
}

std::string GetAgentBundleName() {
    static const std::string name = [] {
        std::string bundle = WithoutTrailingSlash(BundlePath());
        size_t slash = bundle.rfind('/');
        return slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    }();
    return name;
}

void GetAgentVersionQuad(Quad& version) {
    // Clears the caller's old parts first, so a failed read cannot leave an earlier version
    // behind.
    version = Quad();
    std::string bundle = BundlePath();
    if (bundle.size() > kMaxPathLength) bundle.resize(kMaxPathLength);
    Version::GetBundleVersion(bundle, version);
}

std::string GetAgentVersionString() {
    Quad version;
    GetAgentVersionQuad(version);
    return version.ToString();
}

// The channel comes from the name of the folder that holds the bundle, not from the bundle's own
// name. For "/opt/Agent/Agent.beta.1234/Agent.app" that folder is "Agent.beta.1234". A path
// without a slash leaves an empty name and so ends as "debug".
std::string ReleaseChannelForBundlePath(const char* bundlePath) {
    std::string folder = WithoutTrailingSlash(bundlePath ? bundlePath : "");
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);  // the directory part
    slash = folder.rfind('/');
    if (slash != std::string::npos) folder = folder.substr(slash + 1);

    std::string channel = "debug";
    // The channel word needs its own closing dot: "Agent.1234" is retail and "Agent.beta.1234" is
    // beta, but "Agent.beta" does not match at all and stays "debug".
    Tarnwell::Platform::RegexPtr regex(Tarnwell::Platform::RegexCompile("^Agent\\.(\\w+\\.)?(?:\\d*)$", true));
    if (!regex) return channel;
    std::vector<Tarnwell::Platform::RegexSpan> groups;
    if (Tarnwell::Platform::RegexMatch(regex.get(), folder.c_str(), groups)) {
        channel = "retail";
        // Group 1 includes the dot after the word, so one character is taken off: "beta." becomes
        // "beta". When the group took no part in the match, the channel stays "retail".
        if (groups.size() > 1 && groups[1].Matched() && groups[1].end - groups[1].begin > 1) {
            channel = folder.substr(static_cast<size_t>(groups[1].begin),
                                    static_cast<size_t>(groups[1].end - groups[1].begin - 1));
        }
    }
    return channel;
}

std::string GetReleaseChannel() { return ReleaseChannelForBundlePath(BundlePath().c_str()); }

// Slashes are not among the refused characters, so a whole path can be tested as well as a single
// name.
bool IsValidPathName(const char* name) { return !name || std::strpbrk(name, "<>|?*\";%") == nullptr; }

bool IsSystemPath(const char* path) {
    if (!path) return false;
    // At most 1023 bytes are copied, which is plenty, since the first 7 decide the answer.
    std::string text(path, strnlen(path, kMaxPathLength));
    Tarnwell::String::ToForwardSlashes(text);
    return strncasecmp(text.c_str(), "/System", 7) == 0;
}

bool IsOnEjectableMedia(const char* path) { return Tarnwell::Platform::IsOnRemovableMedia(path); }

std::string GetGamesFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? WithoutTrailingSlash(home) + "/Games/" : std::string();
}

std::string GetSpecialFolderPath(int kind) {
    std::string path;
    switch (kind) {
        // Built from the home directory alone; unlike the documents folder, it is neither looked
        // up nor created here.
        case kFolderApplications: {
            const char* home = std::getenv("HOME");
            return home && *home ? WithoutTrailingSlash(home) + "/Applications/" : std::string();
        }
        case kFolderDesktop:
            return Tarnwell::Platform::FindUserDirectory("DESKTOP", "Desktop", path) ? WithoutTrailingSlash(path)
                                                                                     : std::string();
        case kFolderDocuments:
            if (!Tarnwell::Platform::FindUserDirectory("DOCUMENTS", "Documents", path)) return std::string();
            // The slash is removed before the folder is made, so the path tested and the path
            // returned are the same.
            path = WithoutTrailingSlash(path);
            return MakeFolder(path) ? path : std::string();
        case kFolderPreferences:
            return Tarnwell::Platform::FindFolder(0x70726566 /* 'pref' */, true, path) ? WithoutTrailingSlash(path)
                                                                                       : std::string();
        case kFolderSharedData: return FolderFromBuffer(&Tarnwell::File::GetSharedDataFolder);
        case kFolderTemporary: return FolderFromBuffer(&Tarnwell::File::GetTempFolder);
        default: return std::string();
    }
}

int FindChildProcess(pid_t parent, pid_t& child, std::string& bundlePath) {
    return Tarnwell::Platform::FindChildProcess(parent, child, bundlePath);
}

bool BringProcessToFront(pid_t pid) {
    if (pid <= 0) return false;
    std::string why;
    // The reason is filled in by the callee and is used only for the log line after a failure.
    if (Tarnwell::Platform::ActivateProcessWindow(pid, kFrontTries, kFrontPauseMs, why)) return true;
    AgentLog("Cannot bring process %d to the front: %s\n", static_cast<int>(pid), why.c_str());
    return false;
}

bool KillProcess(pid_t pid) {
    // kill() gives 0 and negative pids a wider meaning: the caller's own group, another group, or
    // every process it may signal. The result is ignored, so a process that has already gone is no
    // error.
    if (pid > 0) ::kill(pid, SIGKILL);
    return true;
}

void KillProcessGroup(pid_t group) {
    // A negative pid addresses a group. Group 1 would turn into -1, which means every process the
    // Agent may signal, and 0 would mean the Agent's own group.
    if (group > 1) ::kill(-group, SIGKILL);
}

bool IsNetworkDown() { return !Tarnwell::Platform::IsNetworkUp(); }

void GetLocalAddressText(std::string& text) {
    sockaddr_in address = {};
    if (!Tarnwell::Net::ResolveFirstAddress(nullptr, address)) address.sin_addr.s_addr = 0;
    // Holds the longest dotted address with its NUL; the initial text stands should the conversion
    // fail.
    char buffer[INET_ADDRSTRLEN] = "0.0.0.0";
    ::inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer);
    text = buffer;
}

}  // namespace Agent
