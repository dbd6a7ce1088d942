// Fixed keywords of attribute values mapped to numbers, case-sensitive.
#pragma once

#include <unordered_map>

#include "Tarnwell/Sys/String/RefString.h"

namespace Agent {
namespace Installer {

class KeywordTable {
public:
    KeywordTable() { m_map.reserve(8); }
    // Pairs (const char*, int) until a null keyword; the first value of a
    // keyword given twice stays.
    void Init(const char* keyword, ...);
    void Add(const char* keyword, int value);
    bool Lookup(const char* keyword, int& value) const;
    bool Empty() const { return m_map.empty(); }

private:
    std::unordered_map<Tarnwell::RefString, int, Tarnwell::String::Hasher> m_map;
};

}  // namespace Installer
}  // namespace Agent
