// The tracker's field definitions (accounts, milestones, modules, priorities,
// reproducibilities, platforms, QA teams) read from the XML exports in the
// folder "ProbixFields" beside the application bundle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FaultReporter {

struct SProbixFieldValue {
    std::uint32_t id = 0xFFFFFFFFu;  // none
    bool isDefault = false;
    char name[80] = {};
};

struct SProbixField {
    explicit SProbixField(std::uint32_t capacity) : capacity(capacity), entries(capacity) {}
    std::uint32_t capacity;
    std::uint32_t count = 0;
    bool sortByName = false;
    std::vector<SProbixFieldValue> entries;
};

struct SProbixProjectFields {
    SProbixField accounts{4096};
    SProbixField milestones{128};
    SProbixField modules{128};
    SProbixField priorities{8};
    SProbixField reproducibilities{8};
    SProbixField platforms{32};
    SProbixField qaTeams{64};
};

// The entry count after a successful parse; 0 for an unreadable or
// malformed file (entries added before the error stay).
std::uint32_t ReadFieldData(const char* path, SProbixField& table);
// Every file that exists, lower-case names first; true when one gave entries.
bool GetProbixProjectFields(SProbixProjectFields& fields, const std::string& folder);
bool GetProbixProjectFields(SProbixProjectFields& fields);
bool CompareProbixFieldValuesByName(const SProbixFieldValue& a, const SProbixFieldValue& b);

}  // namespace FaultReporter
