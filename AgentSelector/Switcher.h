// The Agent Selector's options and its launch request.
#pragma once

#include <string>
#include <vector>

#include "Tarnwell/Sys/Process/Process.h"

namespace Switcher {

// Bits of the accepted release channels.
enum SwitcherVariant : int {
    kVariantRetail = 1,
    kVariantBeta = 2,
    kVariantPtr = 4,
};

struct SwitcherOptions {
    std::vector<std::string> keptArguments;  // everything that reaches the Agent, in order
    int variants = 0;
    bool elevate = false;
};

// `arguments` holds the program itself first. Logs every argument to
// "Logs/Switcher.log"; without a channel option the bundle's name decides.
SwitcherOptions ParseSwitcherArguments(const std::vector<std::string>& arguments);
// Retail, or Beta for a Selector bundle named "Rallypoint" (any case).
int DefaultVariants(const char* bundlePath);
Tarnwell::Process::LaunchRequest BuildLaunchRequest(const SwitcherOptions& options);

// The whole run: find, launch, prune. Returns the exit status.
int RunSwitcher(const std::vector<std::string>& arguments);

}  // namespace Switcher
