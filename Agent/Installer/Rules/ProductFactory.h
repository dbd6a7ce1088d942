// The product object of a product code: one class per game, its language
// packs and patches.
#pragma once

#include <memory>
#include <string>

#include "Agent/Installer/State/BaseProductSpecific.h"

namespace Agent {
namespace Installer {

// The product object of a code, or null. Types above 10 give none. The
// migration patch runs as the full game's product, not as a patcher.
std::unique_ptr<BaseProductSpecific> CreateProductSpecific(const std::string& productCode);
// Asked before the product types (a test's own products); null from it
// leaves the code to them. None by default.
using ProductMaker = std::unique_ptr<BaseProductSpecific> (*)(const std::string& productCode);
void SetProductMaker(ProductMaker maker);

}  // namespace Installer
}  // namespace Agent
