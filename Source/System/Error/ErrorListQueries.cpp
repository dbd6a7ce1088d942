/*
 * Searches a chain of error records by code or by origin, which is what the category functions
 * compare. The public functions differ in the test they give to Visit, which goes through the
 * whole chain and returns whether a record matched, so a null chain gives false.
 */
#include "Tarnwell/Sys/Error/ErrorListQueries.h"

namespace Tarnwell::ErrorList {
namespace {

template <class Match>
bool Visit(const Record* newest, Match match, RecordVisitor visitor, void* userData) {
    bool any = false;
    for (const Record* record = newest; record; record = record->next) {
        if (!match(*record)) continue;
        any = true;
        // The visitor must not free the record, as its next link is read afterwards.
        if (visitor) visitor(record, userData);
    }
    return any;
}

}  // namespace

bool ContainsCategory(const Record* newest, std::int32_t category) {
    return Visit(
        newest, [&](const Record& r) { return r.origin == category; }, nullptr, nullptr);
}

bool ForEachCode(const Record* newest, std::int32_t code, RecordVisitor visitor, void* userData) {
    return Visit(
        newest, [&](const Record& r) { return r.code == code; }, visitor, userData);
}

bool ForEachCategory(const Record* newest, std::int32_t category, RecordVisitor visitor, void* userData) {
    return Visit(
        newest, [&](const Record& r) { return r.origin == category; }, visitor, userData);
}

}  // namespace Tarnwell::ErrorList
