#include "Agent/Installer/Run/InstallerStartup.h"

#include <strings.h>

#include <cstdio>

#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool HoldsNoCase(const std::vector<std::string>& list, const std::string& code) {
    for (const std::string& c : list) {
        if (strcasecmp(c.c_str(), code.c_str()) == 0) return true;
    }
    return false;
}
}  // namespace

bool InstallerMakeProduct(const std::string& productCode) {
    std::unique_ptr<BaseProductSpecific> product = CreateProductSpecific(productCode);
    if (!product) {
        InstallerReportStatus(
            InstallerStatus::Error("Invalid product type specified.", StatusDetail{kDetailGeneral, productCode}));
        return false;
    }
    GetInstallerEngine().SetProduct(std::move(product));
    return true;
}

void InstallerReadLocCodeList() {
    std::vector<std::string>& list = GetInstallerState().localeList;
    list.clear();
    InstallerProductDefs& defs = GetInstallerProductDefs();
    if (!defs.Has("LocCodeList")) return;
    for (const std::string& code : Split(defs.Expand("{LocCodeList}"), '/')) list.push_back(code);
}

std::string InstallerLocaleFromSystem() {
    static const std::vector<std::string> names{"English", "Korean",     "French",  "German", "Spanish",
                                                "Russian", "Portuguese", "Italian", "pt_PT",  "zh_TW",
                                                "zh_CN",   "en_GB",      "es_MX"};
    static const char* codes[] = {"enUS", "koKR", "frFR", "deDE", "esES", "ruRU", "ptBR",
                                  "itIT", "ptPT", "zhTW", "zhCN", "enGB", "esMX"};
    std::string picked = PreferredLocalization(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == picked) return codes[i];
    }
    return "enUS";
}

void InstallerChooseLocale(const std::string& installed) {
    InstallerProductDefs& defs = GetInstallerProductDefs();
    if (!defs.Has("UseInstalledLocale") || !defs.Has("LocCodeList")) return;
    std::vector<std::string> list = Split(defs.Expand("{LocCodeList}"), '/');
    std::string chosen;
    if (list.size() == 1) {
        chosen = list.front();
    } else if (!installed.empty()) {
        chosen = installed;
    } else if (HoldsNoCase(list, InstallerLocaleFromSystem())) {
        chosen = InstallerLocaleFromSystem();
    } else {
        chosen = list.front();
    }
    defs.Set("LocCode", chosen.c_str());
}

InstallerStatus InstallerCheckUIRequiredSpace() {
    InstallerProductData& data = GetInstallerProductData();
    if (!data.Has("UIRequiredSpace")) return InstallerStatus();
    unsigned long long r = std::strtoull(data.Expand("{UIRequiredSpace}").c_str(), nullptr, 10);
    if (r > 0xFFFFFFFFull) r = 0xFFFFFFFFull;
    std::string folder = InstallerToSlashes(InstallerGetTempDataFolder());
    unsigned long long f = folder.empty() ? 0 : Tarnwell::File::GetFreeSpace(folder.c_str());
    if (f > r) return InstallerStatus();
    return InstallerStatus::Error(
        InstallerFormatLocalized("{DiskIsTooFullFor%s}", data.Expand("{ProductName}").c_str()),
        StatusDetail{kDetailNoRoom, std::to_string(static_cast<long long>(r - f))});
}

void InstallerSetComponentConditions() {
    std::string names = InstallerGetArgument(ArgInstallOptions);
    if (names.empty()) return;
    for (const std::string& name : Split(names, ',')) {
        if (name.empty()) return;
        GetConditions().Set("Install-" + name, true);
    }
}

}  // namespace Installer
}  // namespace Agent
