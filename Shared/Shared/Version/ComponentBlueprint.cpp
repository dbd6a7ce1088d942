/*
 * Matches one program and component against what a row of locators finds, where the first match
 * ends the search.
 */
#include "Shared/Shared/Version/ComponentBlueprint.h"

namespace Version {

ComponentBlueprint::ComponentBlueprint(const ComponentBlueprint& other)
    : m_program(other.m_program), m_component(other.m_component) {
    // A unique_ptr can't be copied, so each locator is cloned, in the order the search depends on.
    for (const auto& locator : other.m_locators) m_locators.push_back(locator->Clone());
}

bool ComponentBlueprint::AddLocator(std::unique_ptr<ComponentLocator> locator) {
    if (locator && locator->IsValid()) m_locators.push_back(std::move(locator));
    return true;
}

bool ComponentBlueprint::FindRecord(std::unique_ptr<ComponentRecord>& record) const {
    record.reset();
    for (const auto& locator : m_locators) {
        ComponentRecordList found;
        // The verdict is passed over: a source with a syntax error may still have given usable
        // records.
        locator->Locate(found);
        for (const ComponentRecord& candidate : found) {
            if (candidate.program == m_program && candidate.component == m_component) {
                record = std::make_unique<ComponentRecord>(candidate);
                return true;
            }
        }
    }
    return false;
}

}  // namespace Version
