// Tables of named texts and the expansion of "{Name}" placeholders through
// them. The classes differ only in what a name without a value turns into.
// The process-wide tables are made on first use (InstallerObjects.h).
#pragma once

#include <string>
#include <unordered_map>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Tarnwell/Sys/String/RefString.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Agent {
namespace Installer {

class LineReader;
class LineWriter;

using SymbolMap = std::unordered_map<Tarnwell::RefString, std::string, Tarnwell::String::Hasher>;

class SymbolTable : public Tarnwell::Using::ScopedUse {
public:
    SymbolTable();
    virtual ~SymbolTable() = default;
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // The text that stands for a name without a value: the placeholder itself.
    virtual std::string MissingNameText(const std::string& name) const;

    bool Has(const char* name) const;
    // The value in `current`, or null.
    const std::string* Find(const char* name) const;
    // Lasting values: both maps.
    void Set(const char* name, const char* value);
    // Until the next Revert or Clear: `current` only.
    void SetCurrent(const char* name, const char* value);
    void Revert();
    void Clear();
    std::size_t Size() const { return m_current.size(); }

    // Every complete placeholder replaced, left to right; inserted values
    // are never scanned again.
    std::string Expand(const char* text) const;
    std::string Expand(const std::string& text) const { return Expand(text.c_str()); }

    // The text form (one "name value" line per entry).
    InstallerStatus ReadTable(LineReader& reader);
    InstallerStatus WriteTable(LineWriter& writer) const;
    // The same text form into a string, for callers without a file.
    std::string WriteTableText() const;

    const SymbolMap& Current() const { return m_current; }

private:
    SymbolMap m_current;
    SymbolMap m_defaults;
};

// The file list's values; a missing name stays as written.
class Symbols : public SymbolTable {};

// A missing name shows as "<Name>".
class LocalizationTable : public SymbolTable {
public:
    std::string MissingNameText(const std::string& name) const override;
};
class InstallerLocalization : public LocalizationTable {};
class PageLocalization : public LocalizationTable {};
class PageVisuals : public LocalizationTable {};

}  // namespace Installer
}  // namespace Agent
