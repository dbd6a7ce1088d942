/*
 * Works out where the installer's files live and keeps the answers in one shared record. The
 * record starts from the running bundle's path; ApplyDefaults then fills in what was not given,
 * and setting the service folder passes on to the Setup, Agent and Client folders whose flags are
 * clear. The Setup folder's name contains the locale, which is read from a Launcher.db on disk or
 * inside the tome. The process and tome paths therefore have to be set before anything asks for
 * the locale, because the locale and the found tome are kept once known.
 */
#include "Bootstrapper/Core/SetupPaths.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Bootstrapper/Core/BuildConfig.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/StringTable.h"
#include "Bootstrapper/Media/SetupArchive.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/Debug/CrashReport.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Bootstrapper {
namespace {

constexpr const char* kTomeName = "Installer Tome 1.KVR";
constexpr const char* kEncryptedTomeName = "Installer Tome 1.KVRE";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Splits at the last separator; the folder keeps it.
void Split(const std::string& path, std::string* folder, std::string* name) {
    // "/Vol/Setup.app" gives "/Vol/" and "Setup.app"; a path without a separator is all name and
    // clears the folder.
    std::size_t at = path.find_last_of("/\\");
    if (at == std::string::npos) {
        folder->clear();
        *name = path;
        return;
    }
    *folder = path.substr(0, at + 1);
    *name = path.substr(at + 1);
}

// The ok flag tells an empty file, which counts as read, from a failure; both return an empty
// string.
std::string ReadWholeFile(const std::string& path, bool* ok) {
    *ok = false;
    Tarnwell::File::FileHandle file = nullptr;
    if (!Tarnwell::File::OpenFile(
            path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeShareRead | Tarnwell::File::kModeMustExist,
            &file))
        return "";
    Tarnwell::File::FileInfo info{};
    std::string text;
    // Files of 1 MiB or more are refused before memory is taken for them.
    if (Tarnwell::File::GetFileInfo(file, &info) && info.size < (1u << 20)) {
        text.assign(std::size_t(info.size), '\0');
        *ok = text.empty() || Tarnwell::File::ReadFileAt(file, text.data(), 0, std::uint32_t(text.size()), 0);
    }
    Tarnwell::File::CloseUnwritten(file);
    return *ok ? text : "";
}

}  // namespace

// An empty folder gives a path from the root: "" and "Log" become "/Log".
std::string JoinPath(const std::string& folder, const std::string& name) {
    std::size_t skip = 0;
    while (skip < name.size() && IsSeparator(name[skip])) ++skip;
    if (skip == name.size()) return folder;
    std::string joined = folder;
    if (joined.empty() || !IsSeparator(joined.back())) joined += '/';
    joined += name.substr(skip);
    const std::size_t first = joined.find_first_of("/\\");
    // "C:\a" and "/b/c" are first joined as "C:\a/b/c"; the first separator is a backslash, so the
    // result is "C:\a\b\c". The replacement value is a reference into the string itself, which
    // works because that character is only overwritten with itself.
    if (first != std::string::npos) std::replace_if(joined.begin(), joined.end(), IsSeparator, joined[first]);
    return joined;
}

// Only trailing blanks are dropped and case matters: "deDE\n" is accepted, "dede" is not. On
// failure out keeps its value, which GetLocale relies on for its default.
bool ReadLocaleCode(const std::string& text, std::string* out) {
    std::string code = text;
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r' || code.back() == ' ' || code.back() == '\t'))
        code.pop_back();
    if (StringTable::FindLocale(code.c_str()) == StringTable::kLocaleCount) return false;
    *out = code;
    return true;
}

SetupPaths::SetupPaths() {
    char path[1024] = {0};
    if (Tarnwell::Process::GetBundlePath(path, sizeof path)) SetBundlePath(path);
}

SetupPaths& SetupPaths::Get() {
    // Built at the first call, so nothing the constructor runs may call Get() again.
    static SetupPaths paths;
    return paths;
}

void SetupPaths::SetBundlePath(const std::string& path) {
    bundlePath = path;
    std::string folder;
    Split(path, &folder, &bundleName);
    // A folder that ends in a backslash or blanks is trimmed and closed with '/': "D:\Setup\"
    // becomes "D:\Setup/". An empty folder stays empty.
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t' || folder.back() == '\\'))
        folder.pop_back();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    bundleFolder = folder;
    DetectReleaseChannel(bundleName.c_str());
}

void SetupPaths::SetProcessPath(const std::string& path) {
    processPath = path;
    Split(path, &processFolder, &processName);
}

void SetupPaths::SetAgentFolder(const std::string& folder) {
    agentFolder = folder;
    // The fault reporter is looked up in the Agent folder, so a new folder needs a new lookup.
    // This goes through Get() and acts on the shared record.
    RegisterCrashReporting(false);
}

void SetupPaths::SetSetupFolder(const std::string& folder) {
    // Asking for the product locale name may read Launcher.db or open the tome, and fixes the
    // locale from then on.
    setupFolder = JoinPath(folder, GetProductLocaleName());
    setupAppPath = JoinPath(setupFolder, GetSetupAppName());
    setupDownloadPath = JoinPath(setupFolder, "SetupOSX.kvr");
    // A build of 0 stands for no setup application there, or for one whose version cannot be read.
    setupAppBuild = Tarnwell::File::GetPathType(setupAppPath.c_str()) != Tarnwell::File::kPathMissing
                        ? GetFileBuild(setupAppPath)
                        : 0;
}

// The cached application paths derive from this folder and must be dropped with it. Folders whose
// flags are set keep the value they were given.
void SetupPaths::SetServiceFolder(const std::string& folder) {
    serviceFolder = folder;
    m_agentAppPath.clear();
    m_clientAppPath.clear();
    if (!setupFolderSet) SetSetupFolder(JoinPath(serviceFolder, "Setup"));
    if (!agentFolderSet) SetAgentFolder(JoinPath(serviceFolder, "Agent"));
    if (!clientFolderSet) clientFolder = JoinPath(serviceFolder, "Client");
}

// Sets none of the flags, so a second call works out the same defaults again and leaves given
// values alone.
void SetupPaths::ApplyDefaults() {
    (void)KFileSetNoRepair(true);  // a setting that is always taken
    if (!serviceFolderSet) {
        char shared[1024] = {0};
        Tarnwell::File::GetSharedDataFolder(shared, sizeof shared);
        SetServiceFolder(JoinPath(shared, "Rallypoint"));
    }
    // The service URL depends on the locale, which is looked up here if setting the Setup folder
    // has not already done so.
    if (!patchUrlSet) patchUrl = GetPatchServiceUrl(GetLocale().c_str());
}

std::string SetupPaths::GetSourceFolder() const { return processFolder.empty() ? bundleFolder : processFolder; }
std::string SetupPaths::GetLauncherDbPath() const { return JoinPath(GetSourceFolder(), "Launcher.db"); }
std::string SetupPaths::GetSetupArchivePath() const { return JoinPath(GetSourceFolder(), "SetupOSX.kvr"); }

// The order is the given tome, the encrypted one beside the bundle, the plain one there, then the
// bundle's resources. That last path is taken without a test, so opening it may still fail. The
// first answer is kept, and a tomePath set afterwards has no effect on it.
const std::string& SetupPaths::GetTomePath() {
    if (!m_foundTome.empty()) return m_foundTome;
    const std::string encrypted = JoinPath(bundleFolder, kEncryptedTomeName);
    const std::string plain = JoinPath(bundleFolder, kTomeName);
    if (!tomePath.empty() && Tarnwell::File::IsRegularFile(tomePath.c_str())) m_foundTome = tomePath;
    else if (Tarnwell::File::IsRegularFile(encrypted.c_str())) m_foundTome = encrypted;
    else if (Tarnwell::File::IsRegularFile(plain.c_str())) m_foundTome = plain;
    else m_foundTome = GetResourcePath(kTomeName);
    return m_foundTome;
}

// Shows the given path even when no file is there, where GetTomePath would move on to another
// candidate.
std::string SetupPaths::GetTomePathText() { return tomePath.empty() ? GetTomePath() : tomePath; }

void SetupPaths::DetectTome() {
    tomeKind = 1;
    installSource = 2;
    if (tomePath.empty()) {
        // With no tome given, an encrypted one beside the bundle wins over a plain one; with
        // neither, the installation counts as a web installation.
        if (Tarnwell::File::IsRegularFile(JoinPath(bundleFolder, kEncryptedTomeName).c_str())) tomeKind = 2;
        else if (!Tarnwell::File::IsRegularFile(JoinPath(bundleFolder, kTomeName).c_str())) installSource = 1;
        return;
    }
    const std::string& owner = processPath.empty() ? bundlePath : processPath;
    // A tome whose path starts with the program's own path, ignoring case, lies inside it and
    // counts as a web installation. With owner "/Vol/Setup.app" this holds for
    // "/vol/setup.app/Contents/Resources/x.KVR".
    if (strncasecmp(tomePath.c_str(), owner.c_str(), owner.size()) == 0) {
        installSource = 1;
        return;
    }
    std::string folder, name;
    Split(tomePath, &folder, &name);
    // The kind is judged by the file name alone; the contents are not opened.
    if (strcasecmp(name.c_str(), kEncryptedTomeName) == 0) tomeKind = 2;
}

const std::string& SetupPaths::GetAgentAppPath() {
    // Built at first use from the service folder and cleared by SetServiceFolder, so it follows a
    // later change of that folder.
    if (m_agentAppPath.empty()) m_agentAppPath = JoinPath(JoinPath(serviceFolder, "Agent"), "Agent.app");
    return m_agentAppPath;
}

const std::string& SetupPaths::GetClientAppPath() {
    if (m_clientAppPath.empty()) m_clientAppPath = JoinPath(JoinPath(serviceFolder, "Client"), "Tarnwell Launcher.app");
    return m_clientAppPath;
}

int SetupPaths::GetFileBuild(const std::string& path) {
    Quad version;
    return Version::GetBundleVersion(path.c_str(), version) && version.Part(3) >= 0 ? version.Part(3) : 0;
}

// Only a text that is one of the locale codes becomes the locale: the
// locale goes into folder names and a database the launcher reads.
const std::string& SetupPaths::GetLocale() {
    // A locale assigned from outside wins and no file is read.
    if (!locale.empty()) return locale;
    locale = "enUS";
    const std::string dbPath = GetLauncherDbPath();
    std::string text;
    bool read = false;
    // A Launcher.db on disk decides the source: if it cannot be read or holds an unknown code, the
    // archive is not tried and enUS stays.
    if (Tarnwell::File::IsRegularFile(dbPath.c_str())) {
        text = ReadWholeFile(dbPath, &read);
    } else {
        SetupArchive archive;
        try {
            archive.Open(GetTomePath().c_str());
            read = archive.ReadText("Launcher.db", text);
        } catch (const BootstrapperException&) {
            // No archive to read the locale from: the default stays.
        }
    }
    if (read) ReadLocaleCode(text, &locale);
    return locale;
}

const std::string& SetupPaths::GetProductLocaleName() {
    if (productLocaleName.empty()) {
        // A uid "abc" with the locale "deDE" gives "abc_dede". The name is kept, so a later change
        // of locale does not reach it.
        std::string name = GetProductUid() + "_" + GetLocale();
        // The cast matters because tolower is undefined for negative char values.
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        productLocaleName = name;
    }
    return productLocaleName;
}

// In the IGR case each call makes a new temporary directory, so callers should keep the result; an
// empty string means it could not be made. Otherwise only a path is returned and nothing is
// created.
std::string SetupPaths::GetLogFolder() {
    if (LaunchManager::IsIgrSetup()) {
        char folder[2048] = {0};
        if (Tarnwell::File::CreateTempDirectory(GetProductLocaleName().c_str(), folder, sizeof folder)) return folder;
        return "";
    }
    return JoinPath(setupFolder, "Log");
}

std::string SetupPaths::GetProcessBaseName() const {
    const std::string& name = processName.empty() ? bundleName : processName;
    // Cuts at the last dot: "Setup.app" gives "Setup", and a name without a dot is returned whole.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string SetupPaths::GetResourcePath(const char* name) const {
    // A null name gives the resource folder itself. The result is cut to 1023 characters.
    return JoinPath(JoinPath(bundlePath, "Contents/Resources"), name ? name : "").substr(0, 1023);
}

void RegisterCrashReporting(bool install) {
    SetupPaths& paths = SetupPaths::Get();
    Quad version;
    // Without a valid bundle version nothing is registered, neither handler nor reporter path.
    if (!Version::GetBundleVersion(paths.bundlePath.c_str(), version) || !version.IsValid()) return;
    Tarnwell::Debug::CrashSettings settings;
    Tarnwell::Debug::InitCrashSettings(&settings, "Tarnwell Setup", Tarnwell::Debug::MakeProjectCode(15, 0),
                                       paths.GetOwnBuild(), nullptr);
    const char* const reporters[] = {"Fault Reporter.app", "Fault Reporter D.app"};
    // The count must match the array above. The path has to be filled in before the settings are
    // handed on below.
    Tarnwell::Debug::FindErrorReporter(settings.reporterPath, reporters, 2, paths.agentFolder.c_str());
    if (install) Tarnwell::Debug::InstallCrashHandler(&settings);
    else Tarnwell::Debug::SetReporterPath(settings.reporterPath);
}

void InitCrashReporting() {
    // The defaults come first because the reporter lookup needs the Agent folder.
    SetupPaths::Get().ApplyDefaults();
    RegisterCrashReporting(true);
}

}  // namespace Bootstrapper
