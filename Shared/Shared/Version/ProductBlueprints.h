// The blueprints of each product the version library knows, named by a
// product selector: which components exist, where each is looked for and
// from which kind of source its version is read.
#pragma once

#include <vector>

#include "Shared/Shared/Version/ComponentBlueprint.h"

namespace Version {

enum ProductSelector : int {
    kSelectorNone = 0,
    kSelectorRealm = 1,     // the third game
    kSelectorNova = 2,      // the second game
    kSelectorNovaTest = 3,  // the second game, test layout
    kSelectorAshen = 4,     // the first game
    kSelectorClient = 5,    // the launcher client
};

// The program name a version request carries: None, RoE, ND, ND, AV, CLNT.
const char* ProductProgramName(int selector);
// The program codes of the product's release variants, in order.
const std::vector<ProductCode>& ProductProgramCodes(int selector);

// Appends the selector's blueprints in their order; selector 0 adds none.
void BuildProductBlueprints(int selector, ComponentBlueprints& blueprints);

void BuildRealmBlueprints(ComponentBlueprints& blueprints);
void BuildAshenBlueprints(ComponentBlueprints& blueprints);
void BuildClientBlueprints(ComponentBlueprints& blueprints);
void BuildNovaBlueprints(int selector, ComponentBlueprints& blueprints);
void BuildNovaCampaignBlueprint(int selector, const ProductCode& program, ComponentBlueprints& blueprints);
void BuildNovaAppBlueprint(int selector, const ProductCode& program, ComponentBlueprints& blueprints);
void AddNovaLocaleBlueprints(int selector, const ProductCode& program, ComponentBlueprints& blueprints);
void BuildSupportArchiveBlueprint(int selector, ComponentBlueprints& blueprints);
void BuildSupportBundleBlueprint(int selector, ComponentBlueprints& blueprints);

}  // namespace Version
