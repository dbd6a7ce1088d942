// A component blueprint: for one program code and one component code, the
// locators to ask in order. The blueprint owns its locators.
#pragma once

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "Shared/Shared/Version/ComponentLocator.h"

namespace Version {

class ComponentBlueprint {
public:
    ComponentBlueprint(const ProductCode& program, const ProductCode& component)
        : m_program(program), m_component(component) {}
    // Up to six locators, added in order; null or invalid ones are dropped.
    template <class... Locators>
    ComponentBlueprint(const ProductCode& program, const ProductCode& component, Locators&&... locators)
        : ComponentBlueprint(program, component) {
        static_assert(sizeof...(Locators) <= 6, "a blueprint is made with at most six locators");
        (AddLocator(std::forward<Locators>(locators)), ...);
    }
    ComponentBlueprint(const ComponentBlueprint& other);
    ComponentBlueprint& operator=(const ComponentBlueprint&) = delete;
    virtual ~ComponentBlueprint() = default;

    // Drops a null or invalid locator and reports true.
    bool AddLocator(std::unique_ptr<ComponentLocator> locator);

    // The first record of the blueprint's own program and component that a
    // locator gives, asking the locators in order; null when none does.
    bool FindRecord(std::unique_ptr<ComponentRecord>& record) const;

    const ProductCode& Program() const { return m_program; }
    const ProductCode& Component() const { return m_component; }
    const std::deque<std::unique_ptr<ComponentLocator>>& Locators() const { return m_locators; }

private:
    ProductCode m_program;
    ProductCode m_component;
    std::deque<std::unique_ptr<ComponentLocator>> m_locators;
};

// The list a product builder fills.
class ComponentBlueprints : public std::vector<std::unique_ptr<ComponentBlueprint>> {
public:
    virtual ~ComponentBlueprints() = default;
};

}  // namespace Version
