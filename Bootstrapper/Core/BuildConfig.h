// What ties this setup build to its game (Ashen Vale) and the release
// channel read from the name of the program's own bundle.
#pragma once

#include <string>

namespace Bootstrapper {

enum ReleaseChannel : int { kRetail = 0, kBeta = 1, kPublicTest = 2 };

// 0 until DetectReleaseChannel runs (the setup paths run it at start).
int GetReleaseChannel();
// "Beta" → beta; else "Public" and "Test" → public test; else retail.
void DetectReleaseChannel(const char* bundleName);

const char* GetSetupWindowTitleKey();
std::string GetExtraLaunchArgument();
std::string GetBuildLocaleStamp();
std::string GetBuildDefaultFolder();
std::string GetProductCode();
std::string GetProductUid();
std::string GetPatchServiceUrl(const char* locale);
std::string GetSetupAppName();

}  // namespace Bootstrapper
