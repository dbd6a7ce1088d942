// One found component of a program, and lists of them.
#pragma once

#include <string>
#include <vector>

#include "Shared/Shared/Version/ProductCode.h"

namespace Version {

// One found component: which program, which component, where it was found
// and the version text exactly as the source gave it.
struct ComponentRecord {
    ComponentRecord() = default;
    ComponentRecord(const ProductCode& programCode, const ProductCode& componentCode, const std::string& foundAt,
                    const std::string& version)
        : program(programCode), component(componentCode), path(foundAt), versionText(version) {}

    // By program, then component; path and version take no part.
    bool Less(const ComponentRecord& other) const;
    bool operator<(const ComponentRecord& other) const { return Less(other); }

    ProductCode program;
    ProductCode component;
    std::string path;
    std::string versionText;
};

class ComponentRecordList {
public:
    void PushBack(const ComponentRecord& record) { m_records.push_back(record); }
    void Clear() { m_records.clear(); }
    size_t Size() const { return m_records.size(); }
    bool Empty() const { return m_records.empty(); }
    const ComponentRecord& operator[](size_t index) const { return m_records[index]; }
    ComponentRecord& operator[](size_t index) { return m_records[index]; }
    std::vector<ComponentRecord>::const_iterator begin() const { return m_records.begin(); }
    std::vector<ComponentRecord>::const_iterator end() const { return m_records.end(); }

private:
    std::vector<ComponentRecord> m_records;
};

}  // namespace Version
