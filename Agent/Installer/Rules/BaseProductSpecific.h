// The current product's behaviour object: every answer of the installer
// that differs from product to product, with the defaults of a plain
// product. The factory makes the object of a product code.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Agent/Installer/State/InstallerStatus.h"

namespace Version {
class BlueprintRegistry;
}

namespace Agent {
namespace Installer {

struct DataArchivePattern {
    std::string pattern;  // may hold {BootstrapEXE}, {Bundle}, {BootstrapPath}
    int openFlags = 0;
};

class BaseProductSpecific {
public:
    BaseProductSpecific() = default;
    virtual ~BaseProductSpecific();
    BaseProductSpecific(const BaseProductSpecific&) = delete;
    BaseProductSpecific& operator=(const BaseProductSpecific&) = delete;

    virtual InstallerStatus Prepare();
    virtual bool IsDatasetSelected(const std::vector<std::string>& words);
    virtual bool RecordInstallPath(const std::string& path);
    virtual std::string GetAppBundleName();
    virtual std::string GetShortProductCode();
    virtual void SetInstallTypeConditions();
    virtual std::string GetUninstallFolder();
    virtual InstallerStatus FindInstalledProduct(std::string& path, std::string& uninstallFolder, bool required);
    virtual Version::BlueprintRegistry* GetComponentBlueprint();
    virtual bool QueryFlagA();
    virtual int QueryNumberA();
    virtual bool IsStreamingPatch();
    virtual bool AllowsStreamingSetup();
    virtual bool SkipsSystemRequirements();
    virtual bool QueryFlagB();
    virtual bool LoadReleaseNotes();
    virtual std::string GetDisplayTitle();
    virtual bool UsesProductDefs();
    // None on this platform (a null answer).
    virtual const char* GetVirtualStoreRegistryKey();

    const std::vector<DataArchivePattern>& DataArchives() const { return dataArchives_; }
    const std::vector<std::string>& DiscVolumeNames() const { return discVolumeNames_; }

protected:
    // The seven candidates the game and launcher installs share.
    void AddStandardDataArchives();

    std::vector<DataArchivePattern> dataArchives_;
    std::vector<std::string> discVolumeNames_;
    std::string bundleName_;
};

enum ProductType : int {
    kProductRoE = 0,
    kProductND = 1,
    kProductAV = 2,
    kProductClient = 3,
    kProductRoEPatch = 4,
    kProductNDPatch = 5,
    kProductAVPatch = 6,
    kProductSimplePatch = 7,
    kProductRoEMigPatch = 8,
    kProductRoELP = 9,
    kProductNDMLP = 10,
    kProductUnknown = 15,
};

// The type of a product code, ignoring case; 15 for any other code.
int GetProductType(const std::string& productCode);
// The product object of a code, or null. Types above 10 give none; so do
// the types whose classes this build does not hold yet.
std::unique_ptr<BaseProductSpecific> CreateProductSpecific(const std::string& productCode);
// Asked before the product types (a test's own products); null from it
// leaves the code to them. None by default.
using ProductMaker = std::unique_ptr<BaseProductSpecific> (*)(const std::string& productCode);
void SetProductMaker(ProductMaker maker);

// A data set's words: at most one word of `levels` and one of `locales`
// (repeating only itself), every other word a set condition; a level word,
// and a locale other than `commonLocale`, must also be chosen ("Install-<word>").
bool IsTaggedDatasetSelected(const std::vector<std::string>& words, const std::map<std::string, int>& levels,
                             const std::map<std::string, int>& locales, int commonLocale);

}  // namespace Installer
}  // namespace Agent
