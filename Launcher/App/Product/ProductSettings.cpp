/*
 * Takes the product hosts from the environment on the first call and returns that same record
 * afterwards, so later changes to the variables have no effect.
 */
#include "Launcher/App/Product/ProductSettings.h"

#include <cstdlib>

namespace Aurelis {

namespace {
std::string Setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return value && *value ? value : fallback;
}
}  // namespace

const ProductSettings& GetProductSettings() {
    static const ProductSettings settings{
        Setting("TARNWELL_LINK_HOST", "http://links.tarnwell.com"),
        Setting("TARNWELL_VERSION_HOST", "https://version.tarnwell.com"),
        Setting("TARNWELL_CN_TEST_PATCH_HOST", "test.patch.tarnwell.cn"),
    };
    return settings;
}

}  // namespace Aurelis
