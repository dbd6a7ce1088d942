// The text form of symbol tables and the XML reader of table files.
#include <cstring>

#include "Agent/Installer/Script/SymbolTableParser.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

namespace {
// A table larger than this is refused past the limit: no installer table
// comes near it.
constexpr std::size_t kMaxEntries = 65536;
// Limits name and value together: 95 + 4000 characters is accepted, one more is skipped.
constexpr std::size_t kMaxLine = 4095;
}  // namespace

// Each line is a name followed by its value. A bad line adds a warning and reading goes on, so one
// mistake does not lose the rest of the table. Entries are added to what the table already holds.
InstallerStatus SymbolTable::ReadTable(LineReader& reader) {
    InstallerStatus s;
    while (!reader.AtEnd()) {
        reader.SkipBlanks();
        std::string name = reader.ReadWord();
        std::string value = reader.ReadLine();
        // A '#' starts a comment that runs to the end of the line, and it is cut before the length
        // is checked.
        std::size_t hash = value.find('#');
        if (hash != std::string::npos) value.resize(hash);
        // Tested only after ReadLine, so the rest of a comment line has already been consumed.
        if (name.empty() || name[0] == '#') continue;
        if (name.size() + value.size() > kMaxLine) {
            s.Fold(InstallerStatus::Warning(MakeFormattedString(
                "A symbol table line for the key \"%.64s\" is too long. (SymbolTable::ReadTable)", name.c_str())));
            continue;
        }
        // The first entry for a key wins, including one that was in the table before this read.
        if (Has(name.c_str())) {
            s.Fold(InstallerStatus::Warning(MakeFormattedString(
                "A symbol table contains multiple entries with the key \"%1$s\". (SymbolTable::ReadTable)",
                name.c_str())));
            continue;
        }
        // Stops instead of skipping, so the remaining lines are not read.
        if (Size() >= kMaxEntries) {
            s.Fold(InstallerStatus::Warning("A symbol table has too many entries. (SymbolTable::ReadTable)"));
            break;
        }
        Set(name.c_str(), value.c_str());
    }
    return s;
}

// Joined rather than formatted into a fixed buffer, so a long value is never
// cut in the middle of an entity.
static std::string TableLine(const std::string& name, const std::string& value) {
    std::string line = InstallerEscapeXML(name);
    // Pads short names so that values line up: a 10-character name gets 39 spaces plus the
    // separator, and the value starts at column 51. Longer names get just the one space.
    if (line.size() < 49) line.append(49 - line.size(), ' ');
    return line + " " + InstallerEscapeXML(value);
}

InstallerStatus SymbolTable::WriteTable(LineWriter& writer) const {
    InstallerStatus s;
    for (const auto& entry : m_current) s.Fold(writer.WriteLine(TableLine(entry.first.c_str(), entry.second)));
    return s;
}

// The same lines as WriteTable in one string, each ended by CRLF.
std::string SymbolTable::WriteTableText() const {
    std::string text;
    for (const auto& entry : m_current) text += TableLine(entry.first.c_str(), entry.second) + "\r\n";
    return text;
}

SymbolTableParser::SymbolTableParser(SymbolTable* table, const char* elementName, bool replaceContents)
    : m_table(table), m_elementName(elementName ? elementName : ""), m_replaceContents(replaceContents) {
    m_collected.reserve(4096);
}

InstallerStatus SymbolTableParser::StartDocument() {
    // The old contents go before anything is parsed, so a document that fails later leaves the
    // table without them.
    if (m_replaceContents && m_table != nullptr) m_table->Clear();
    m_collected.clear();
    m_collecting = false;
    m_overflow = false;
    return InstallerStatus();
}

InstallerStatus SymbolTableParser::StartElement(const char* name, const char**) {
    if (std::strcmp(name, m_elementName) != 0) {
        return InstallerStatus::Error(
            MakeFormattedString("Unknown element \"%s\"! (SymbolTableParser::StartElement)", name));
    }
    m_collecting = true;
    return InstallerStatus();
}

// Text is appended because it may arrive in several pieces; text outside the element is ignored.
InstallerStatus SymbolTableParser::CharacterData(const char* text, int length) {
    if (!m_collecting || length <= 0) return InstallerStatus();
    if (m_collected.size() + static_cast<std::size_t>(length) > kMaxTableText) {
        // Only noted here; EndElement reports the error and leaves the table unread.
        m_overflow = true;
        return InstallerStatus();
    }
    m_collected.append(text, static_cast<std::size_t>(length));
    return InstallerStatus();
}

// Parses the text only now, when it is complete, since a piece could end in the middle of a line.
InstallerStatus SymbolTableParser::EndElement(const char* name) {
    if (std::strcmp(name, m_elementName) != 0) {
        return InstallerStatus::Error(
            MakeFormattedString("Unknown element \"%s\"! (SymbolTableParser::EndElement)", name));
    }
    InstallerStatus s;
    if (m_overflow) {
        s = InstallerStatus::Error("The symbol table is too large. (SymbolTableParser::EndElement)");
    } else if (m_table != nullptr) {
        LineReader reader;
        s = reader.Open(m_collected.data(), static_cast<int>(m_collected.size()));
        if (s.IsOk()) s = m_table->ReadTable(reader);
    }
    // Reset on failure too, so text after the element is ignored and another element starts empty.
    m_collected.clear();
    m_collecting = false;
    m_overflow = false;
    return s;
}

InstallerStatus SymbolTableParser::EndDocument() { return InstallerStatus(); }

}  // namespace Installer
}  // namespace Agent
