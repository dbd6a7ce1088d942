/*
 * Checks how a product code becomes a type number and a rules object, and then what those objects
 * answer. The first tests are table driven and need no fixture; the factory ones compare exact
 * classes. The rest run on shared installer tables: arguments, engine paths, conditions, symbols
 * and product definitions. Within such a test the order of statements matters, because each step
 * either builds on the values left by the one before or has to clear them first.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Rules/AVProductSpecific.h"
#include "Agent/Installer/Rules/AurelisProductSpecific.h"
#include "Agent/Installer/Rules/NDMPatcherSpecific.h"
#include "Agent/Installer/Rules/NDMProductSpecific.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Rules/RoEPatcherSpecific.h"
#include "Agent/Installer/Rules/RoEProductSpecific.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"

using namespace Agent::Installer;

namespace {

// A code has to match as a whole, in either letter case. The near misses show this: "roe_pat" is
// too short, "roe_patchx" too long and "nv_us" cut off, and all of them give 15, the same answer
// as the empty code.
TEST(ProductType, EveryCodeIgnoringCase) {
    const std::pair<const char*, int> cases[] = {
        {"roe", 0},       {"ROET", 0},        {"roeb", 0},     {"nd", 1},           {"ndt", 1},          {"ndb", 1},
        {"av", 2},        {"AVT", 2},         {"avb", 2},      {"clnt", 3},         {"cltt", 3},         {"cltb", 3},
        {"ROE_PATCH", 4}, {"nd_patch", 5},    {"av_patch", 6}, {"simple_patch", 7}, {"roe_migpatch", 8}, {"roe_lp", 9},
        {"ndm_lp", 10},   {"nv", 11},         {"nv_usb", 12},  {"zr", 13},          {"emb3", 14},        {"", 15},
        {"roe_pat", 15},  {"roe_patchx", 15}, {"a", 15},       {"nv_us", 15},
    };
    for (const auto& c : cases) EXPECT_EQ(GetProductType(c.first), c.second) << c.first;
}

// Compares the object's dynamic type, so a class derived from T does not pass as it would with
// dynamic_cast. The null test has to come first, because typeid on a dereferenced null pointer to
// a polymorphic class throws.
template <typename T>
bool MakesExactly(const char* code) {
    const auto made = CreateProductSpecific(code);
    return made && typeid(*made) == typeid(T);
}

TEST(ProductFactory, EveryCodeGivesItsClass) {
    // Each row carries a pointer to its own instantiation of MakesExactly, which lets a run-time
    // table hold the expected type. Note that "roe_migpatch" has a type number of its own, 8, yet
    // gets the same class as the full game.
    const std::pair<const char*, bool (*)(const char*)> cases[] = {
        {"roe", MakesExactly<RoEProductSpecific>},
        {"ROET", MakesExactly<RoEProductSpecific>},
        {"roeb", MakesExactly<RoEProductSpecific>},
        {"roe_migpatch", MakesExactly<RoEProductSpecific>},
        {"nd", MakesExactly<NDMProductSpecific>},
        {"ndt", MakesExactly<NDMProductSpecific>},
        {"ndb", MakesExactly<NDMProductSpecific>},
        {"av", MakesExactly<AVProductSpecific>},
        {"avt", MakesExactly<AVProductSpecific>},
        {"avb", MakesExactly<AVProductSpecific>},
        {"clnt", MakesExactly<AurelisProductSpecific>},
        {"CLTT", MakesExactly<AurelisProductSpecific>},
        {"cltb", MakesExactly<AurelisProductSpecific>},
        {"roe_patch", MakesExactly<RoEPatcherSpecific>},
        {"nd_patch", MakesExactly<NDMPatcherSpecific>},
        {"av_patch", MakesExactly<AVPatcherSpecific>},
        {"SIMPLE_PATCH", MakesExactly<SimplePatcherSpecific>},
        {"roe_lp", MakesExactly<RoELPProductSpecific>},
        {"ndm_lp", MakesExactly<NDMLPProductSpecific>},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.second(c.first)) << c.first;
    // The first four codes are known to GetProductType, as 11 to 14, but have no rules class. A
    // recognised code is therefore no promise of an object, and callers have to deal with null.
    for (const char* none : {"nv", "nv_usb", "zr", "emb3", "", "roe_patchx"}) {
        EXPECT_EQ(CreateProductSpecific(none), nullptr) << none;
    }
}

class ProductRules : public InstallerTest::CleanInstaller {};

// These are the answers a product gets when it overrides nothing. Absence takes two forms: the
// short code and the uninstall folder are empty strings, while the blueprint and the registry key
// are null.
TEST_F(ProductRules, BaseDefaults) {
    BaseProductSpecific base;
    EXPECT_TRUE(base.Prepare().IsOk());
    EXPECT_TRUE(base.IsDatasetSelected({"x"}));
    EXPECT_TRUE(base.RecordInstallPath("/x"));
    EXPECT_EQ(base.GetShortProductCode(), "");
    EXPECT_EQ(base.GetUninstallFolder(), "");
    EXPECT_EQ(base.GetComponentBlueprint(), nullptr);
    EXPECT_FALSE(base.QueryFlagA());
    EXPECT_EQ(base.QueryNumberA(), -1);
    EXPECT_FALSE(base.IsStreamingPatch());
    EXPECT_TRUE(base.AllowsStreamingSetup());
    EXPECT_FALSE(base.SkipsSystemRequirements());
    EXPECT_TRUE(base.QueryFlagB());
    EXPECT_TRUE(base.LoadReleaseNotes());
    EXPECT_TRUE(base.UsesProductDefs());
    EXPECT_EQ(base.GetVirtualStoreRegistryKey(), nullptr);
    EXPECT_EQ(base.GetDisplayTitle(), "Installer");
    // The title is looked up at each call, not fixed at construction: the same object says
    // "Installer" before this line and the product's name after it.
    GetInstallerProductData().Set("DisplayProductName", "Ashen Vale");
    EXPECT_EQ(base.GetDisplayTitle(), "Ashen Vale");
}

// The path argument is both the starting guess and the result, so it is set anew before a case
// that depends on the guess. The last argument asks for the uninstall folder as well.
TEST_F(ProductRules, FindInstalledProduct) {
    AVProductSpecific av;
    std::string path = "/anything/", uninstall;
    // The argument wins over the guess "/anything/". Its doubled trailing slash shrinks to one
    // separator, and the form without a slash further down gains one, so both end as "\games\av\".
    InstallerSetArgument("/games/av//", ArgInstalledProductPath);
    EXPECT_TRUE(av.FindInstalledProduct(path, uninstall, false).IsOk());
    EXPECT_EQ(path, "\\games\\av\\");
    InstallerSetArgument("/games/av", ArgInstalledProductPath);
    // This names a file, and the result is its folder: "Uninstall.xml" is dropped and
    // "\games\av\data\" remains.
    InstallerSetArgument("/games/av/data/Uninstall.xml", ArgUninstallPath);
    EXPECT_TRUE(av.FindInstalledProduct(path, uninstall, true).IsOk());
    EXPECT_EQ(path, "\\games\\av\\");
    EXPECT_EQ(uninstall, "\\games\\av\\data\\");

    // Without argument 30: the given folder when it holds the bundle, else the data folder.
    InstallerClearArguments();
    std::string folder = m_home.Dir().Path() + "/";
    ASSERT_EQ(::mkdir((folder + "Ashen Vale.app").c_str(), 0755), 0);
    path = folder;
    EXPECT_TRUE(av.FindInstalledProduct(path, uninstall, false).IsOk());
    EXPECT_EQ(path, InstallerToBackslashes(folder));
    // The guess "/elsewhere/" holds no bundle, so the search falls back to the folder of the
    // installer archive, "\data\".
    GetInstallerEngine().installerPath = "/data/Installer.kvr";
    path = "/elsewhere/";
    EXPECT_TRUE(av.FindInstalledProduct(path, uninstall, false).IsOk());
    EXPECT_EQ(path, "\\data\\");

    // Takes away the last fallback, leaving the search with nothing to find.
    GetInstallerEngine().installerPath.clear();
    path = "/elsewhere/";
    InstallerStatus none = av.FindInstalledProduct(path, uninstall, false);
    EXPECT_EQ(none.Code(), kError);
    EXPECT_EQ(none.Message(), "Unable to find installed product.");
    EXPECT_EQ(none.DetailCode(), kDetailNone);
    path = "/elsewhere/";
    // With the uninstall folder requested, the same failure gives a different message, one built
    // around the bundle name.
    EXPECT_EQ(av.FindInstalledProduct(path, uninstall, true).Message(),
              "<FileAshen Vale.appNotFound> <ContactTechSupport>");
}

TEST_F(ProductRules, FirstGameAndLauncher) {
    AVProductSpecific av;
    AurelisProductSpecific client;
    const char* archives[] = {"{BootstrapEXE}",
                              "{Bundle}Internal.kvr",
                              "{BootstrapPath}Internal.kvr",
                              "{BootstrapPath}Installer UI.kvr",
                              "{BootstrapPath}Installer UI 1.kvr",
                              "{BootstrapPath}Installer Tome.kvr",
                              "{BootstrapPath}Installer Tome 1.kvr"};
    for (BaseProductSpecific* p :
         {static_cast<BaseProductSpecific*>(&av), static_cast<BaseProductSpecific*>(&client)}) {
        // Has to be an ASSERT: the loop below indexes up to 6 and would run past the end of a
        // shorter list.
        ASSERT_EQ(p->DataArchives().size(), 7u);
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(p->DataArchives()[i].pattern, archives[i]);
            EXPECT_EQ(p->DataArchives()[i].openFlags, 0);
        }
        EXPECT_TRUE(p->DiscVolumeNames().empty());
        // CleanInstall stays set after the first product's pass. Without clearing, the second
        // product would pass that check even if it set nothing.
        GetConditions().ClearAll();
        GetConditions().Set("UpgradeInstall", false);
        p->SetInstallTypeConditions();
        EXPECT_TRUE(GetConditions().IsSet("CleanInstall"));
        EXPECT_FALSE(GetConditions().IsSet("UpgradeInstall"));
        EXPECT_FALSE(GetConditions().IsSet("SlimInstall"));
    }
    EXPECT_EQ(av.GetAppBundleName(), "Ashen Vale.app");
    EXPECT_EQ(client.GetAppBundleName(), "RallyhubClient.app");
    EXPECT_EQ(av.GetShortProductCode(), "AV");
    EXPECT_EQ(client.GetShortProductCode(), "clnt");
    EXPECT_TRUE(av.AllowsStreamingSetup());
    // The launcher overrides the base default here; the game keeps it.
    EXPECT_FALSE(client.AllowsStreamingSetup());
}

// The launcher goes first on purpose, since the alias must still be missing after its call. Its
// RecordInstallPath returns true all the same, so true does not mean that a path was stored.
TEST_F(ProductRules, OnlyTheFirstGameRecordsItsInstallPath) {
    AurelisProductSpecific client;
    EXPECT_TRUE(client.RecordInstallPath(m_home.Dir().Path()));
    char buffer[1024] = {};
    EXPECT_FALSE(
        KRegCompat::LoadAliasPath("Ashen Vale", "InstallPath", KRegCompat::kRootLocalMachine, buffer, sizeof buffer));
    AVProductSpecific av;
    EXPECT_TRUE(av.RecordInstallPath(m_home.Dir().Path()));
    ASSERT_TRUE(
        KRegCompat::LoadAliasPath("Ashen Vale", "InstallPath", KRegCompat::kRootLocalMachine, buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), m_home.Dir().Path());
    // An empty path is refused, unlike in the launcher's case, where nothing is written but
    // success is reported.
    EXPECT_FALSE(av.RecordInstallPath(""));
}

// The ProductTypeCode definition comes first and keeps its letter case; when it is missing or
// empty, ProductCode is used instead.
TEST_F(ProductRules, ProductTypeCode) {
    InstallerProductDefs& defs = GetInstallerProductDefs();
    GetSymbols().Set("ProductCode", "ND");
    EXPECT_EQ(InstallerGetProductTypeCode(), "ND");
    defs.Set("ProductTypeCode", "");
    EXPECT_EQ(InstallerGetProductTypeCode(), "ND");
    defs.Set("ProductTypeCode", "RoE");
    EXPECT_EQ(InstallerGetProductTypeCode(), "RoE");
    defs.Clear();
    GetSymbols().Set("ProductCode", "");
    // With no value anywhere the result is the unexpanded placeholder, not an empty string, so
    // testing for empty does not detect a missing code.
    EXPECT_EQ(InstallerGetProductTypeCode(), "{ProductCode}");
    // The symbol is still empty at this point, so this shows that the product definitions can fill
    // the placeholder too.
    defs.Set("ProductCode", "AV");
    EXPECT_EQ(InstallerGetProductTypeCode(), "AV");
}

}  // namespace
