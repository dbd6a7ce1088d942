// Where the Agent's update service lives. The defaults are the publisher's;
// the environment overrides them (tests point them at 127.0.0.1). Read once
// into the Agent's settings when it starts.
#pragma once

#include <string>

namespace Agent {

// The publisher's patch host: every patch service lives below it.
constexpr const char* kPublisherPatchDomain = "patch.tarnwell.com";
constexpr int kPatchServicePort = 1119;

// "https://<label>.<domain>:1119/patch": the services are reached over TLS.
std::string PatchServiceUrl(const std::string& label, const std::string& domain);

struct UpdateServiceSettings {
    // TARNWELL_UPDATE_DOMAIN: a locale's host is the lower-case locale code,
    // ".", then this domain.
    std::string domain = kPublisherPatchDomain;
    // TARNWELL_UPDATE_URL: one address for every locale; empty for the
    // locale's own.
    std::string url;
    // TARNWELL_BETA_UPDATE_URL; empty for the domain's beta endpoint.
    std::string betaUrl;
    // TARNWELL_RETAIL_PATCH_URL and TARNWELL_TEST_PATCH_URL: the patch
    // services of the retail and of the public test products.
    std::string retailPatchUrl = PatchServiceUrl("us", kPublisherPatchDomain);
    std::string testPatchUrl = PatchServiceUrl("test", kPublisherPatchDomain);
    // TARNWELL_REPORT_TRACKER_URL: where the report announces go; empty for
    // the locale's own tracker.
    std::string reportTrackerUrl;
    // TARNWELL_REPORT_CREDENTIALS: the storage account of the statistics
    // reports (a file only the Agent's user may read); empty for
    // "ReportStorage.conf" in the Agent's root folder.
    std::string reportCredentialsFile;
};

UpdateServiceSettings ReadUpdateServiceSettings();
// "https://<locale host>:1119/patch" unless one address is set.
std::string UpdateServiceUrlForLocale(const UpdateServiceSettings& settings, const char* locale);
// The set address, else "/mockservice/coreldap/retail/coreldap.php" on the domain.
std::string DefaultBetaUpdateUrl(const UpdateServiceSettings& settings);

}  // namespace Agent
