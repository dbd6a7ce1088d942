/*
 * Turns a product code into a newly made rules object that the caller owns. An installed maker
 * function is asked first, and its null answer falls through to a switch on the product type. A
 * type without a case gives null, so callers must test the result.
 */
#include "Agent/Installer/Rules/ProductFactory.h"

#include <atomic>

#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Rules/AVProductSpecific.h"
#include "Agent/Installer/Rules/AurelisProductSpecific.h"
#include "Agent/Installer/Rules/NDMPatcherSpecific.h"
#include "Agent/Installer/Rules/NDMProductSpecific.h"
#include "Agent/Installer/Rules/RoEPatcherSpecific.h"
#include "Agent/Installer/Rules/RoEProductSpecific.h"

namespace Agent {
namespace Installer {

namespace {
// Atomic, so the maker can be replaced on one thread while another creates a product.
std::atomic<ProductMaker> g_productMaker{nullptr};
}  // namespace

void SetProductMaker(ProductMaker maker) { g_productMaker.store(maker); }

std::unique_ptr<BaseProductSpecific> CreateProductSpecific(const std::string& productCode) {
    // Loaded once into a local, so the pointer that is tested is the one that is called even if
    // SetProductMaker runs in between.
    if (ProductMaker maker = g_productMaker.load()) {
        if (std::unique_ptr<BaseProductSpecific> made = maker(productCode)) return made;
    }
    switch (GetProductType(productCode)) {
        // Two types share one class here, so a change to RoEProductSpecific reaches both.
        case kProductRoE:
        case kProductRoEMigPatch: return std::make_unique<RoEProductSpecific>();
        case kProductRoEPatch: return std::make_unique<RoEPatcherSpecific>();
        case kProductRoELP: return std::make_unique<RoELPProductSpecific>();
        case kProductND: return std::make_unique<NDMProductSpecific>();
        case kProductNDPatch: return std::make_unique<NDMPatcherSpecific>();
        case kProductNDMLP: return std::make_unique<NDMLPProductSpecific>();
        case kProductAV: return std::make_unique<AVProductSpecific>();
        case kProductClient: return std::make_unique<AurelisProductSpecific>();
        case kProductAVPatch: return std::make_unique<AVPatcherSpecific>();
        case kProductSimplePatch: return std::make_unique<SimplePatcherSpecific>();
        default: return nullptr;
    }
}

}  // namespace Installer
}  // namespace Agent
