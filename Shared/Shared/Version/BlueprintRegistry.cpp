#include "Shared/Shared/Version/BlueprintRegistry.h"

#include "Shared/Shared/Version/ProductBlueprints.h"

namespace Version {

namespace {

BlueprintRegistry* g_registry = nullptr;

}  // namespace

BlueprintRegistry::BlueprintRegistry(int selector) : selector_(selector) { Reload(); }

void BlueprintRegistry::Reload() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    blueprints_.clear();
    ComponentBlueprints built;
    BuildProductBlueprints(selector_, built);
    for (const auto& blueprint : built) blueprints_.push_back(*blueprint);
}

void BlueprintRegistry::Add(const ComponentBlueprint& blueprint) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    blueprints_.push_back(blueprint);
}

bool BlueprintRegistry::FindRecord(const ComponentBlueprint& blueprint, std::unique_ptr<ComponentRecord>& record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return blueprint.FindRecord(record);
}

bool BlueprintRegistry::Find(const ProductCode& program, const ProductCode& component,
                             std::unique_ptr<ComponentRecord>& record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    record.reset();
    for (const ComponentBlueprint& blueprint : blueprints_) {
        if (blueprint.Program() != program || blueprint.Component() != component) continue;
        std::unique_ptr<ComponentRecord> found;
        if (FindRecord(blueprint, found) && found->program == program && found->component == component) {
            record = std::move(found);
            return true;
        }
    }
    return false;
}

bool BlueprintRegistry::Find(const ProductCode& program, const ProductCode& component) {
    std::unique_ptr<ComponentRecord> record;
    return Find(program, component, record);
}

bool BlueprintRegistry::CollectRecords(ComponentRecordList& records) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return CollectRecords(blueprints_, records);
}

bool BlueprintRegistry::CollectRecords(const std::vector<ComponentBlueprint>& blueprints,
                                       ComponentRecordList& records) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    records.Clear();
    for (const ComponentBlueprint& blueprint : blueprints) {
        std::unique_ptr<ComponentRecord> record;
        if (blueprint.FindRecord(record)) records.PushBack(*record);
    }
    return !records.Empty();
}

const char* BlueprintRegistry::GetProgramName() const { return ProductProgramName(selector_); }

std::vector<ComponentBlueprint> BlueprintRegistry::Blueprints() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return blueprints_;
}

BlueprintRegistry* GetBlueprints(int selector) {
    if (!g_registry) g_registry = new BlueprintRegistry(selector);
    return g_registry;
}

void ReleaseBlueprints() {
    delete g_registry;
    g_registry = nullptr;
}

}  // namespace Version
