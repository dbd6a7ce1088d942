// Marks a manifest item whose names are all present in a caller's list.
// Works on any item with a `names` sequence and a `covered` flag, so the
// manifest set can use it over its own item type.
#pragma once

#include <algorithm>

namespace Tarnwell::Streaming::Manifests {

// covered = 1 when every name of the item occurs in names (equal length and
// bytes), else 0; an item without names is covered.
template <class Item, class NameList>
void UpdateCoveredFlag(Item* item, const NameList& names) {
    for (const auto& wanted : item->names) {
        if (std::find(std::begin(names), std::end(names), wanted) == std::end(names)) {
            item->covered = 0;
            return;
        }
    }
    item->covered = 1;
}

}  // namespace Tarnwell::Streaming::Manifests
