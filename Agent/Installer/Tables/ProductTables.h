// The three tables of what the installer knows about the product; they
// differ only in what a missing name turns into.
#pragma once

#include <string>

#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

// The start-up's table for data-archive patterns: a missing name is "?",
// so a pattern that needs it is skipped.
class InstallerTomeSymbolTable : public SymbolTable {
public:
    std::string MissingNameText(const std::string& name) const override;
};

// Product definitions: a missing name stays in braces.
class InstallerProductDefs : public SymbolTable {};

// Product data: "Installer" for a missing "DisplayProductName", else empty.
class InstallerProductData : public SymbolTable {
public:
    std::string MissingNameText(const std::string& name) const override;
};

// The run's product type code: the definitions' "ProductTypeCode", else the
// symbols' "ProductCode", else the definitions' "ProductCode".
std::string InstallerGetProductTypeCode();

}  // namespace Installer
}  // namespace Agent
