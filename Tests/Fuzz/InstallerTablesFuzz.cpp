// Fuzz target: any bytes as the installer's tables: the text form of a
// symbol or localisation table (whose written form must read back to the
// same table), a table file's XML, and an installed locale's configuration
// text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Agent/Installer/Script/InstalledLocale.h"
#include "Agent/Installer/Script/SymbolTableParser.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

void ReadText(SymbolTable& table, const std::string& text) {
    LineReader reader;
    if (reader.Open(text.data(), static_cast<int>(text.size())).IsError()) return;
    (void)table.ReadTable(reader);  // any answer will do: the target looks for crashes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    Symbols symbols;
    ReadText(symbols, text);
    symbols.Expand(text);

    LocalizationTable localization;
    SymbolTableParser parser(&localization, "localization", true);
    // Any answer will do: the target looks for crashes.
    (void)parser.LoadXMLFromMemory(text.data(), static_cast<int>(text.size()));
    localization.Expand(text);

    // What a table writes is a table file's element text: read through the
    // XML reader it gives the same entries back.
    const std::string document = "<localization>" + symbols.WriteTableText() + "</localization>";
    LocalizationTable reread;
    SymbolTableParser again(&reread, "localization", true);
    if (!again.LoadXMLFromMemory(document.data(), static_cast<int>(document.size())).IsError() &&
        reread.Current() != symbols.Current())
        std::abort();

    InstallerFindLocaleSetting(text);
    return 0;
}
