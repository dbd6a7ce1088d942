// The publisher's hosts behind the product links, read once (defaults, or
// TARNWELL_LINK_HOST, TARNWELL_VERSION_HOST, TARNWELL_CN_TEST_PATCH_HOST).
#pragma once

#include <string>

namespace Aurelis {

struct ProductSettings {
    std::string linkHost;            // the redirect service, "http://host"
    std::string versionHost;         // the version service, "https://host"
    std::string chinaTestPatchHost;  // host name only; ":1119/patch" follows
};

const ProductSettings& GetProductSettings();

}  // namespace Aurelis
