// Where the Agent's update service lives. The defaults are the publisher's;
// the environment overrides them (tests point them at 127.0.0.1).
#pragma once

#include <string>

namespace Agent {

// TARNWELL_UPDATE_DOMAIN, default "patch.tarnwell.com": a locale's host is
// the lower-case locale code, ".", then this domain.
std::string UpdateServiceDomain();
// "http://<locale host>:1119/patch"; TARNWELL_UPDATE_URL replaces the whole
// address for every locale.
std::string UpdateServiceUrlForLocale(const char* locale);
// TARNWELL_BETA_UPDATE_URL, default the domain's beta endpoint
// "/mockservice/coreldap/retail/coreldap.php".
std::string DefaultBetaUpdateUrl();

}  // namespace Agent
