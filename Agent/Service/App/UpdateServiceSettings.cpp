/*
 * Decides which addresses the Agent uses for updates, patches and reports.
 * ReadUpdateServiceSettings overlays the environment on the built-in defaults once; the URL
 * functions then work from that record, preferring a complete address and otherwise building one
 * from the domain.
 */
#include "Agent/Service/App/UpdateServiceSettings.h"

#include <cctype>
#include <cstdlib>

namespace Agent {

namespace {

std::string Setting(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as unset, so it cannot blank out a default.
    return value && *value ? std::string(value) : fallback;
}

// Only letters and digits reach the host name, so a locale option cannot
// steer the address elsewhere.
std::string LocaleHostLabel(const char* locale) {
    // "enUS" becomes "enus", and "en-US/x" becomes "enusx" because the dash and slash are dropped.
    // The casts matter since the character functions are undefined for negative char values.
    std::string label;
    for (const char* c = locale ? locale : ""; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            label += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    // A null locale, or one with no usable character, gets the default label, so the host name
    // never starts with a dot.
    return label.empty() ? "enus" : label;
}

}  // namespace

std::string PatchServiceUrl(const std::string& label, const std::string& domain) {
    return "https://" + label + "." + domain + ":" + std::to_string(kPatchServicePort) + "/patch";
}

UpdateServiceSettings ReadUpdateServiceSettings() {
    UpdateServiceSettings settings;
    // This changes the locale hosts and the beta address only; the retail and test patch defaults
    // were already built from the publisher's domain.
    settings.domain = Setting("TARNWELL_UPDATE_DOMAIN", settings.domain);
    settings.url = Setting("TARNWELL_UPDATE_URL", "");
    settings.betaUrl = Setting("TARNWELL_BETA_UPDATE_URL", "");
    settings.retailPatchUrl = Setting("TARNWELL_RETAIL_PATCH_URL", settings.retailPatchUrl);
    settings.testPatchUrl = Setting("TARNWELL_TEST_PATCH_URL", settings.testPatchUrl);
    settings.reportTrackerUrl = Setting("TARNWELL_REPORT_TRACKER_URL", "");
    settings.reportCredentialsFile = Setting("TARNWELL_REPORT_CREDENTIALS", "");
    return settings;
}

std::string UpdateServiceUrlForLocale(const UpdateServiceSettings& settings, const char* locale) {
    // A complete address wins, and the locale then has no influence.
    if (!settings.url.empty()) return settings.url;
    return PatchServiceUrl(LocaleHostLabel(locale), settings.domain);
}

std::string DefaultBetaUpdateUrl(const UpdateServiceSettings& settings) {
    if (!settings.betaUrl.empty()) return settings.betaUrl;
    return "https://" + settings.domain + "/mockservice/coreldap/retail/coreldap.php";
}

}  // namespace Agent
