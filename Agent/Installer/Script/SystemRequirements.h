// Whether the machine may run the product: the minimum and recommended
// operating-system versions of the product data, the start-up gate on the
// system conditions, the bytes an installation needs, and the test for an
// existing installation.
#pragma once

#include <cstdint>
#include <string>

#include "Shared/Shared/Util/OSVersion.h"

namespace Agent {
namespace Installer {

// Entries "major[,minor[,revision[,fourth]]][-SPmajor[,minor]] [comment]"
// separated by ':'. The entry of the running major and minor, else the
// lowest one (99.99 when none is valid).
void ParseOSVersionList(const std::string& list, const Shared::OSVersion& running, Shared::OSVersion& out);

// This is a Linux system: "Linux_SupportedOS" / "Linux_RecommendedOS" of the
// product data when present; without them every version qualifies.
bool IsSupportedOS();
bool IsRecommendedOS();
// The same answers for a given running version.
bool IsSupportedOSVersion(const Shared::OSVersion& running);
bool IsRecommendedOSVersion(const Shared::OSVersion& running);

// The start-up gate: false (board 2511, "NewerOperatingSystem") when the
// system is unsupported; too little memory only puts 2512 on the board.
bool CheckSystemRequirements();
void CheckMemoryRequirement();

// "RequiredSpace" of the product data, else the operations' total.
std::uint64_t InstallerGetRequiredSpace();
// The folder exists and holds the product's bundle.
bool IsExistingInstallFolder(const std::string& folder, const std::string& bundleName);
bool IsRedMipExtractionEnabled();

}  // namespace Installer
}  // namespace Agent
