// Reads a symbol table from the one element of a small XML file whose
// character data is the table's text form.
#pragma once

#include <string>

#include "Agent/Installer/Script/XMLParser.h"

namespace Agent {
namespace Installer {

class SymbolTable;

class SymbolTableParser : public XMLParser {
public:
    // The collected text of a table is bounded; installer tables are small.
    static constexpr std::size_t kMaxTableText = 8 * 1024 * 1024;

    // `elementName` must outlive the parser; `replaceContents` empties the
    // table when the document starts.
    SymbolTableParser(SymbolTable* table, const char* elementName, bool replaceContents);

    InstallerStatus StartDocument() override;
    InstallerStatus StartElement(const char* name, const char** attributes) override;
    InstallerStatus CharacterData(const char* text, int length) override;
    InstallerStatus EndElement(const char* name) override;
    InstallerStatus EndDocument() override;

private:
    SymbolTable* m_table;
    const char* m_elementName;
    bool m_replaceContents;
    std::string m_collected;
    bool m_collecting = false;
    bool m_overflow = false;
};

}  // namespace Installer
}  // namespace Agent
