/*
 * Supplies the texts that stand in for missing product names, the shared definition and data
 * tables, and the product type code, found by trying three sources until one is not empty.
 */
#include "Agent/Installer/Tables/ProductTables.h"

#include "Agent/Installer/Tables/InstallerObjects.h"

namespace Agent {
namespace Installer {

std::string InstallerTomeSymbolTable::MissingNameText(const std::string&) const { return "?"; }

std::string InstallerProductData::MissingNameText(const std::string& name) const {
    return name == "DisplayProductName" ? "Installer" : "";
}

std::string InstallerGetProductTypeCode() {
    const SymbolTable& defs = GetInstallerProductDefs();
    std::string code = defs.Expand("{ProductTypeCode}");
    // Has is needed because a missing definition expands to its own braced name, which is not
    // empty.
    if (!defs.Has("ProductTypeCode") || code.empty()) code = GetSymbols().Expand("{ProductCode}");
    // Last resort: without this definition either, the result is the text "{ProductCode}".
    if (code.empty()) code = defs.Expand("{ProductCode}");
    return code;
}

InstallerProductData& GetInstallerProductData() {
    static InstallerProductData table;
    return table;
}

InstallerProductDefs& GetInstallerProductDefs() {
    static InstallerProductDefs table;
    return table;
}

}  // namespace Installer
}  // namespace Agent
