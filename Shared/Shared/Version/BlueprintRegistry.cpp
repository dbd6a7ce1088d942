/*
 * Keeps one product's blueprints in a process-wide registry and asks them for installed
 * components. The selector picks both the builder that Reload runs and the program name. A look-up
 * goes from the registry to the blueprint and on to its locators, with the mutex held throughout.
 */
#include "Shared/Shared/Version/BlueprintRegistry.h"

#include "Shared/Shared/Version/ProductBlueprints.h"

namespace Version {

namespace {

BlueprintRegistry* g_registry = nullptr;

}  // namespace

BlueprintRegistry::BlueprintRegistry(int selector) : m_selector(selector) { Reload(); }

void BlueprintRegistry::Reload() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_blueprints.clear();
    ComponentBlueprints built;
    BuildProductBlueprints(m_selector, built);
    // Copying a blueprint clones its locators, so the list stands on its own once the built one is
    // destroyed.
    for (const auto& blueprint : built) m_blueprints.push_back(*blueprint);
}

bool BlueprintRegistry::FindRecord(const ComponentBlueprint& blueprint, std::unique_ptr<ComponentRecord>& record) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return blueprint.FindRecord(record);
}

bool BlueprintRegistry::CollectRecords(ComponentRecordList& records) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return CollectRecords(m_blueprints, records);
}

bool BlueprintRegistry::CollectRecords(const std::vector<ComponentBlueprint>& blueprints,
                                       ComponentRecordList& records) {
    // The overload above already holds the mutex here, which is why it has to be recursive.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    records.Clear();
    for (const ComponentBlueprint& blueprint : blueprints) {
        std::unique_ptr<ComponentRecord> record;
        if (blueprint.FindRecord(record)) records.PushBack(*record);
    }
    return !records.Empty();
}

const char* BlueprintRegistry::GetProgramName() const { return ProductProgramName(m_selector); }

std::vector<ComponentBlueprint> BlueprintRegistry::Blueprints() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_blueprints;
}

BlueprintRegistry* GetBlueprints(int selector) {
    if (!g_registry) g_registry = new BlueprintRegistry(selector);
    return g_registry;
}

// Pointers from GetBlueprints dangle after this; its next call builds a registry for the selector
// then given.
void ReleaseBlueprints() {
    delete g_registry;
    g_registry = nullptr;
}

}  // namespace Version
