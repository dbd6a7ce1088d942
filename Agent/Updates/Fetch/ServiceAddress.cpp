/*
 * Judges a URL by its scheme alone, and reads the environment afresh whenever a plain http address
 * is checked.
 */
#include "Agent/Updates/Fetch/ServiceAddress.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace Agent {

namespace {

bool StartsWithCaseless(const std::string& text, const char* prefix) {
    return ::strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool PlainHttpAllowed() {
    const char* value = std::getenv("TARNWELL_ALLOW_PLAIN_HTTP");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace

bool IsPermittedServiceUrl(const std::string& url) {
    if (StartsWithCaseless(url, "https://")) return url.size() > 8;
    return StartsWithCaseless(url, "http://") && url.size() > 7 && PlainHttpAllowed();
}

}  // namespace Agent
