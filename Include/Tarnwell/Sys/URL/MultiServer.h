// One resource from a list of servers: the next server is tried whenever the
// current one has not begun to answer within 100 ms. The caller's callback
// hears only from the try that is current when the list stops.
#pragma once

#include <string>
#include <vector>

#include "Tarnwell/Sys/URL/URL.h"

namespace Tarnwell {
namespace URL {

bool DownloadFromServers(const std::vector<std::string>& urls, DownloadCallback* callback);

}  // namespace URL
}  // namespace Tarnwell
