/*
 * Keeps named texts in two maps and puts them in place of "{Name}" in a text. Set writes a value
 * to both maps, SetCurrent to the current one only, and Revert copies the defaults back over it.
 * Lookups and Expand read just the current map, and Expand asks the virtual MissingNameText what
 * to show for a name that is not there.
 */
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

#include <cstring>

namespace Agent {
namespace Installer {

namespace {
constexpr std::size_t kSizeHint = 8;
}

SymbolTable::SymbolTable() : Tarnwell::Using::ScopedUse("SymbolTable") {
    m_current.reserve(kSizeHint);
    m_defaults.reserve(kSizeHint);
    Tarnwell::Using::Require("SymbolTable", "Tarnwell::Memory");
}

std::string SymbolTable::MissingNameText(const std::string& name) const { return "{" + name + "}"; }

std::string LocalizationTable::MissingNameText(const std::string& name) const { return "<" + name + ">"; }

// The pointer leads into the map itself: Revert or Clear can leave it dangling, and a later Set of
// the same name changes the text behind it.
const std::string* SymbolTable::Find(const char* name) const {
    if (name == nullptr) return nullptr;
    auto it = m_current.find(Tarnwell::RefString(Tarnwell::RefString::kBorrow, name));
    return it == m_current.end() ? nullptr : &it->second;
}

bool SymbolTable::Has(const char* name) const { return Find(name) != nullptr; }

static void Store(SymbolMap& map, const Tarnwell::RefString& name, const char* value) {
    auto it = map.find(name);
    if (it == map.end()) {
        map.emplace(name, value);
    } else {
        it->second = value;
    }
}

// A null value is stored as an empty text, so Has then answers true and Expand inserts nothing for
// the name.
void SymbolTable::Set(const char* name, const char* value) {
    if (name == nullptr) return;
    Tarnwell::RefString key(name);
    Store(m_defaults, key, value ? value : "");
    Store(m_current, key, value ? value : "");
}

void SymbolTable::SetCurrent(const char* name, const char* value) {
    if (name == nullptr) return;
    Store(m_current, Tarnwell::RefString(name), value ? value : "");
}

// Names that only SetCurrent added disappear here, since the whole map is replaced.
void SymbolTable::Revert() { m_current = m_defaults; }

void SymbolTable::Clear() {
    m_current.clear();
    m_defaults.clear();
}

std::string SymbolTable::Expand(const char* text) const {
    std::string r = text ? text : "";
    // The scan stops at an embedded NUL as a C string would.
    std::size_t end = std::strlen(r.c_str());
    std::size_t pos = 0;
    while (pos < end) {
        std::size_t open = r.find('{', pos);
        if (open == std::string::npos || open >= end) break;
        std::size_t close = r.find('}', open + 1);
        // An opening brace without a closing one ends the scan, and the rest stays as written.
        if (close == std::string::npos || close >= end) break;
        std::string name = r.substr(open + 1, close - open - 1);
        const std::string* value = Find(name.c_str());
        std::string v = value ? *value : MissingNameText(name);
        r.replace(open, close - open + 1, v);
        // The end moves with the change in length. With X = "12", "a{X}b" has open 1 and close 3,
        // so end goes from 5 to 4 and pos to 3, just past the inserted text.
        end = end - (close - open + 1) + v.size();
        pos = open + v.size();
    }
    return r;
}

Symbols& GetSymbols() {
    static Symbols table;
    return table;
}

InstallerLocalization& GetInstallerLocalization() {
    static InstallerLocalization table;
    return table;
}

PageLocalization& GetPageLocalization() {
    static PageLocalization table;
    return table;
}

PageVisuals& GetPageVisuals() {
    static PageVisuals table;
    return table;
}

}  // namespace Installer
}  // namespace Agent
