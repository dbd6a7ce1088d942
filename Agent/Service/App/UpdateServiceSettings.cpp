#include "Agent/Service/App/UpdateServiceSettings.h"

#include <cctype>
#include <cstdlib>

namespace Agent {

namespace {

std::string Setting(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// Only letters and digits reach the host name, so a locale option cannot
// steer the address elsewhere.
std::string LocaleHostLabel(const char* locale) {
    std::string label;
    for (const char* c = locale ? locale : ""; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            label += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return label.empty() ? "enus" : label;
}

}  // namespace

std::string UpdateServiceDomain() { return Setting("TARNWELL_UPDATE_DOMAIN", "patch.tarnwell.com"); }

std::string UpdateServiceUrlForLocale(const char* locale) {
    return Setting("TARNWELL_UPDATE_URL", "http://" + LocaleHostLabel(locale) + "." + UpdateServiceDomain() + ":1119/patch");
}

std::string DefaultBetaUpdateUrl() {
    return Setting("TARNWELL_BETA_UPDATE_URL",
                   "http://" + UpdateServiceDomain() + "/mockservice/coreldap/retail/coreldap.php");
}

}  // namespace Agent
