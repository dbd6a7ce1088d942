// The publisher's services the setup talks to, read once from the
// environment with the built-in defaults. Tests point them at 127.0.0.1.
#pragma once

#include <string>

namespace Bootstrapper {

struct SetupSettings {
    // The domain after the locale label of the retail patch host.
    std::string patchDomain = "patch.tarnwell.com";
    std::string testPatchHost = "test.patch.tarnwell.com";
    std::string chinaTestPatchHost = "cn.test.patch.tarnwell.com";
    // The redirect service that serves the error help pages.
    std::string helpHost = "help.tarnwell.com";
    // Patch-service and help addresses go over TLS with peer verification.
    std::string scheme = "https";

    static const SetupSettings& Get();
};

}  // namespace Bootstrapper
