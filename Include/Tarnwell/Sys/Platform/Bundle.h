// Programs keep the bundle shape on disk: Name.app/Contents/MacOS/<exe>,
// Name.app/Contents/Info.plist, Name.app/Contents/Resources/.
#pragma once

#include <string>

namespace Tarnwell {
namespace Platform {

// The running executable's path from /proc/self/exe; "" when unreadable.
std::string ExecutablePath();
// "X.app" when the executable lies in X.app/Contents/MacOS/, else the
// executable's folder (without a trailing separator).
std::string BundlePathFor(const std::string& executable);
std::string MainBundlePath();

}  // namespace Platform
}  // namespace Tarnwell
