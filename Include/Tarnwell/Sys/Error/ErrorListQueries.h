// Questions about a thread's error list (newest record first): whether a
// code or a category (a record's origin) occurs, and visiting the records
// that carry one.
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/Error/ErrorList.h"

namespace Tarnwell::ErrorList {

using RecordVisitor = void (*)(const Record* record, void* userData);

bool ContainsCategory(const Record* newest, std::int32_t category);
// True when at least one record matched.
bool ForEachCode(const Record* newest, std::int32_t code, RecordVisitor visitor, void* userData);
bool ForEachCategory(const Record* newest, std::int32_t category, RecordVisitor visitor, void* userData);

}  // namespace Tarnwell::ErrorList
