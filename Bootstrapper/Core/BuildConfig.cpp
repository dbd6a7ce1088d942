/*
 * Derives the setup's names, product identifiers and patch address from one process-wide channel.
 * DetectReleaseChannel stores it from the bundle name and the getters that depend on it read it on
 * each call, so detection has to run first or they answer for retail.
 */
#include "Bootstrapper/Core/BuildConfig.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "Bootstrapper/Core/SetupSettings.h"

namespace Bootstrapper {
namespace {

std::atomic<int> g_channel{kRetail};

const char* ByChannel(const char* retail, const char* beta, const char* test) {
    switch (GetReleaseChannel()) {
        case kBeta: return beta;
        case kPublicTest: return test;
        default: return retail;
    }
}

}  // namespace

int GetReleaseChannel() { return g_channel.load(std::memory_order_acquire); }

void DetectReleaseChannel(const char* bundleName) {
    const char* name = bundleName ? bundleName : "";
    int channel = kRetail;
    // Case matters, and "Beta" is tested first: a name holding "Beta", "Public" and "Test" is
    // beta. "Public" and "Test" may stand anywhere, in either order.
    if (std::strstr(name, "Beta")) channel = kBeta;
    else if (std::strstr(name, "Public") && std::strstr(name, "Test")) channel = kPublicTest;
    g_channel.store(channel, std::memory_order_release);
}

const char* GetSetupWindowTitleKey() { return "WindowTitle_AVSetup"; }
std::string GetExtraLaunchArgument() { return ""; }
std::string GetBuildLocaleStamp() { return "xxXX"; }
std::string GetBuildDefaultFolder() { return ""; }

std::string GetProductCode() { return std::string("TAV") + ByChannel("R", "B", "T"); }

std::string GetProductUid() { return std::string("ashvale") + ByChannel("", "_beta", "_ptr"); }

std::string GetSetupAppName() {
    return std::string("Ashen Vale ") + ByChannel("Setup", "Beta Setup", "Public Test Setup") + ".app";
}

std::string GetPatchServiceUrl(const char* locale) {
    const SetupSettings& settings = SetupSettings::Get();
    const char* code = locale ? locale : "";
    std::string host;
    // Only retail puts the locale into the host name; the other channels use it just to choose
    // between two complete hosts.
    if (GetReleaseChannel() == kRetail) host = std::string(code) + "." + settings.patchDomain;
    else if (strcasecmp(code, "zhCN") == 0 || strcasecmp(code, "enCN") == 0) host = settings.chinaTestPatchHost;
    else host = settings.testPatchHost;
    return settings.scheme + "://" + host + ":1119/patch";
}

}  // namespace Bootstrapper
