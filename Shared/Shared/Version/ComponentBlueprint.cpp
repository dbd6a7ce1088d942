#include "Shared/Shared/Version/ComponentBlueprint.h"

namespace Version {

ComponentBlueprint::ComponentBlueprint(const ComponentBlueprint& other)
    : program_(other.program_), component_(other.component_) {
    for (const auto& locator : other.locators_) locators_.push_back(locator->Clone());
}

ComponentBlueprint& ComponentBlueprint::operator=(const ComponentBlueprint& other) {
    if (this == &other) return *this;
    ComponentBlueprint copy(other);
    program_ = copy.program_;
    component_ = copy.component_;
    locators_.swap(copy.locators_);
    return *this;
}

bool ComponentBlueprint::AddLocator(std::unique_ptr<ComponentLocator> locator) {
    if (locator && locator->IsValid()) locators_.push_back(std::move(locator));
    return true;
}

bool ComponentBlueprint::AddLocatorFront(std::unique_ptr<ComponentLocator> locator) {
    if (locator && locator->IsValid()) locators_.push_front(std::move(locator));
    return true;
}

bool ComponentBlueprint::FindRecord(std::unique_ptr<ComponentRecord>& record) const {
    record.reset();
    for (const auto& locator : locators_) {
        ComponentRecordList found;
        locator->Locate(found);
        for (const ComponentRecord& candidate : found) {
            if (candidate.program == program_ && candidate.component == component_) {
                record = std::make_unique<ComponentRecord>(candidate);
                return true;
            }
        }
    }
    return false;
}

}  // namespace Version
