/*
 * Orders records by program code, and by component code only between equal programs.
 */
#include "Shared/Shared/Version/ComponentRecord.h"

namespace Version {

bool ComponentRecord::Less(const ComponentRecord& other) const {
    if (program != other.program) return program.Less(other.program);
    return component.Less(other.component);
}

}  // namespace Version
