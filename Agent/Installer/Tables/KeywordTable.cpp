/*
 * Maps exact keywords to numbers; Init feeds its pairs through Add, and Lookup leaves `value`
 * untouched when it fails.
 */
#include "Agent/Installer/Tables/KeywordTable.h"

#include <cstdarg>

namespace Agent {
namespace Installer {

void KeywordTable::Init(const char* keyword, ...) {
    va_list args;
    va_start(args, keyword);
    // The ending null is read as a pointer, so callers must pass a null pointer, not a plain 0.
    for (const char* k = keyword; k != nullptr; k = va_arg(args, const char*)) {
        int value = va_arg(args, int);
        Add(k, value);
    }
    va_end(args);
}

void KeywordTable::Add(const char* keyword, int value) {
    if (keyword == nullptr) return;
    // emplace does not overwrite, which keeps a keyword's first value.
    m_map.emplace(Tarnwell::RefString(keyword), value);
}

bool KeywordTable::Lookup(const char* keyword, int& value) const {
    if (keyword == nullptr) return false;
    auto it = m_map.find(Tarnwell::RefString(Tarnwell::RefString::kBorrow, keyword));
    if (it == m_map.end()) return false;
    value = it->second;
    return true;
}

}  // namespace Installer
}  // namespace Agent
