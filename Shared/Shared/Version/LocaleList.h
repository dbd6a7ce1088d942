// The fixed lists of locale codes of the per-locale components, filled on
// first use and kept to the end of the process.
#pragma once

#include <vector>

#include "Shared/Shared/Version/ProductCode.h"

namespace Version {

// The 14 locales of the second game's per-locale components.
const std::vector<ProductCode>& GetLocaleList();
// The 12 locales of the third game's.
const std::vector<ProductCode>& GetShortLocaleList();

}  // namespace Version
