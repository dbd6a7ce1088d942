/*
 * Reserves extra disk space in the installation's estimate by parsing a megabyte count, checking
 * its range and converting it to bytes.
 */
#include "Agent/Installer/Operations/PadInstallSize.h"

#include <cstdlib>

#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

InstallerStatus PadInstallSize::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<PadInstallSize> table{
        {"megabytes",
         [](PadInstallSize& p, const char* v) {
             p.m_megabytes = std::atoi(GetSymbols().Expand(v).c_str());
             return InstallerStatus();
         }},
    };
    auto* op = new PadInstallSize();
    out = op;
    return table.ParseAll(*op, attributes);
}

InstallerStatus PadInstallSize::Validate() {
    // The cast covers both ends with one comparison: the default -1 becomes 4294967295, far above
    // 4000.
    if (static_cast<unsigned>(m_megabytes) > kMaxMegabytes) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Amount of padding is unspecified or too large. {ContactTechSupport} (PadInstallSize::Validate)"));
    }
    return InstallerStatus();
}

InstallerStatus PadInstallSize::CalculateDiskSpaceAndInstallDuration() {
    // Shifting by 20 multiplies by 1048576. The shift is done in 32 bits and relies on Validate:
    // 4000 gives 4194304000, which still fits, while 4096 would wrap to 0.
    diskSpace = static_cast<std::uint64_t>(static_cast<std::uint32_t>(m_megabytes) << 20);
    installDuration = 0.0f;
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
