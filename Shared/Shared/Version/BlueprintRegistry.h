// The blueprints of one product, one registry per process: which version of
// a component of a program is installed, and where. Every look-up runs under
// the registry's recursive mutex and reads the disk afresh.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mutex>
#include "Shared/Shared/Version/ComponentBlueprint.h"

namespace Version {

class BlueprintRegistry {
public:
    explicit BlueprintRegistry(int selector);
    BlueprintRegistry(const BlueprintRegistry&) = delete;
    BlueprintRegistry& operator=(const BlueprintRegistry&) = delete;

    // Rebuilds the list with the builder of the registry's product.
    void Reload();
    bool FindRecord(const ComponentBlueprint& blueprint, std::unique_ptr<ComponentRecord>& record);
    // One record per blueprint that finds one, in order; true when any did.
    bool CollectRecords(ComponentRecordList& records);
    bool CollectRecords(const std::vector<ComponentBlueprint>& blueprints, ComponentRecordList& records);
    // The name a version request carries for this product.
    const char* GetProgramName() const;

    int Selector() const { return m_selector; }
    std::vector<ComponentBlueprint> Blueprints();

private:
    mutable std::recursive_mutex m_mutex;
    int m_selector;
    std::vector<ComponentBlueprint> m_blueprints;
};

// The registry; the first call creates it for its selector, later calls
// return it whatever selector they name. Creation and release are made
// while no other thread uses the registry.
BlueprintRegistry* GetBlueprints(int selector = 0);
void ReleaseBlueprints();

}  // namespace Version
