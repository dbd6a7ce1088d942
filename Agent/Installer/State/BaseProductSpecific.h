// The current product's behaviour object: every answer of the installer
// that differs from product to product, with the defaults of a plain
// product. The factory (Rules/ProductFactory.h) makes the object of a
// product code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Agent/Installer/Tables/InstallerStatus.h"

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
    // Fixed answers of each product's rules that nothing in the installer
    // reads: QueryFlagA is true for the ND products, QueryNumberA 8 for a
    // patcher, QueryFlagB false for a patcher.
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

    const std::vector<DataArchivePattern>& DataArchives() const { return m_dataArchives; }
    const std::vector<std::string>& DiscVolumeNames() const { return m_discVolumeNames; }

protected:
    // The seven candidates the game and launcher installs share.
    void AddStandardDataArchives();

    std::vector<DataArchivePattern> m_dataArchives;
    std::vector<std::string> m_discVolumeNames;
    std::string m_bundleName;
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
}  // namespace Installer
}  // namespace Agent
