// The sample game's crash, which the publisher stand-in ships in the game's
// bundle: the game hands over to this program when the player asks it to
// crash. It sets up crash reporting as a game built on the core library
// does, with the Fault Reporter of the Agent folder in the shared service
// folder (where the launcher finds it too), and faults; the report beside
// the game and the Fault Reporter's window follow, as after a real crash.
#include <cstdlib>
#include <string>

#include "Tarnwell/Sys/Debug/CrashReport.h"
#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"
#include "Tarnwell/Sys/String/Path.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build lets the game's own handler take the fault, as a
// build without it does.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1";
}
#endif

namespace {

constexpr std::size_t kPathSize = 1024;
const char kServiceFolderName[] = "Rallypoint";
const char kAgentFolderName[] = "Agent";
const char* const kReporters[] = {"Fault Reporter.app"};

// The game's build: the last part of its bundle's version, 0 when unknown.
int BuildNumber(const std::string& bundle) {
    Tarnwell::Platform::BundleInfo info;
    if (!Tarnwell::Platform::ReadBundleInfo(bundle, &info)) return 0;
    const std::size_t dot = info.version.rfind('.');
    return std::atoi(info.version.c_str() + (dot == std::string::npos ? 0 : dot + 1));
}

void InstallGameCrashHandler() {
    const std::string bundle = Tarnwell::Platform::MainBundlePath();
    std::string name = Tarnwell::String::GetFileName(bundle.c_str());
    name = name.substr(0, name.rfind(".app"));
    Tarnwell::Debug::CrashSettings settings;
    Tarnwell::Debug::InitCrashSettings(&settings, name.c_str(), Tarnwell::Debug::MakeProjectCode(15, 1),
                                       BuildNumber(bundle), nullptr);
    char shared[kPathSize] = "";
    char service[kPathSize] = "";
    char agent[kPathSize] = "";
    if (Tarnwell::File::GetSharedDataFolder(shared, sizeof shared)) {
        Tarnwell::String::JoinPath(service, sizeof service, shared, kServiceFolderName);
        Tarnwell::String::JoinPath(agent, sizeof agent, service, kAgentFolderName);
        Tarnwell::Debug::FindErrorReporter(settings.reporterPath, kReporters, 1, agent);
    }
    Tarnwell::Debug::InstallCrashHandler(&settings);
}

int* volatile g_nowhere = nullptr;

// A store through a null pointer: the processor's fault, which the crash
// handler reports.
__attribute__((noinline)) void CrashTheGame() { *g_nowhere = 1; }

}  // namespace

int main() {
    InstallGameCrashHandler();
    CrashTheGame();
    return EXIT_FAILURE;  // the handler ends the process first
}
