/*
 * Covers how a product code picks a game and what that game's specific object then supplies:
 * names, links, style sheets and launch settings. The current product is process-wide state, so a
 * test that uses it selects a code first and calls Teardown last. Style sheet handling needs no
 * selection and runs on directly built objects. Launch settings go through the real configuration
 * files in a temporary folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "Launcher/App/Product/GameConfigFile.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Backend/System/SystemFacts.h"

using namespace Aurelis;

TEST(ProductRegistry, CodesSelectProductsBySubstringInOrder) {
    // Case is ignored and the code only has to contain the product's letters. "roe_nd" contains
    // two products and yields Ndm, so the order of the tests matters. "roe/../x", "roe zh" and the
    // last row, 67 characters ending in "roe", all contain a known product and are still refused,
    // for their characters or their length.
    struct Case {
        std::string code;
        ProductIndex index;
    } cases[] = {
        {"ROE_Beta", kProductRoeBeta},
        {"roe", kProductRoe},
        {"roe_nd", kProductNdm},
        {"ND_beta", kProductNdmBeta},
        {"ashvale", kProductAv},
        {"AshVale_Beta_x", kProductAvBeta},
        {"", kProductUnknown},
        {"wow", kProductUnknown},
        {"roe/../x", kProductUnknown},
        {"roe zh", kProductUnknown},
        {std::string(65, 'r') + "oe", kProductUnknown},
    };
    for (const Case& c : cases) EXPECT_EQ(ProductCodeFromString(c.code), c.index) << c.code;
}

TEST(ProductRegistry, TheCurrentProductsNamesLinksAndBlob) {
    ProductRegistry::SetCurrentCode("ROE_Beta");
    Game& game = ProductRegistry::GetCurrent();
    // The code keeps the spelling it was given, although matching ignores case.
    EXPECT_EQ(game.code, "ROE_Beta");
    BaseProductSpecific& roe = ProductRegistry::GetCurrentSpecific();
    EXPECT_EQ(roe.GetLauncherName(), "Realm of Embers Beta Launcher");
    EXPECT_EQ(roe.GetTitle(), "Realm of Embers Beta");
    EXPECT_EQ(roe.GetInstallBlobName(), "roe_beta_web_unencrypted_mac.blob");
    game.diskInstall = true;
    game.encrypted = true;
    // The same object now gives another name, so the flags are read from the live Game at each
    // call and not fixed at selection.
    EXPECT_EQ(roe.GetInstallBlobName(), "roe_beta_disk_encrypted_mac.blob");
    EXPECT_TRUE(roe.GetUrl(3).endsWith("/roe/enUS/launcher2/rebaseline"));
    EXPECT_TRUE(roe.GetUrl(10).endsWith("/update/RoE-video-enUS.txt"));
    EXPECT_TRUE(roe.GetUrl(11).isEmpty());
    EXPECT_EQ(roe.GetMinSpecText("WindowsVistaRequiredMemory"), "2GB System Memory");
    // An unknown key comes back as its own text rather than as an empty string.
    EXPECT_EQ(roe.GetMinSpecText("NoSuchKey"), "NoSuchKey");

    BaseProductSpecific& nd = *ProductRegistry::GetByCode("nd").specific;
    EXPECT_EQ(nd.GetLauncherName(), "Nova Dominus");
    EXPECT_TRUE(nd.GetUrl(1).isEmpty());
    EXPECT_TRUE(nd.GetUrl(3).isEmpty());
    EXPECT_EQ(nd.GetMinSpecText("WindowsVistaRequiredMemory"), "1.5GB System Memory");
    EXPECT_TRUE(ProductRegistry::GetByCode("ashvale").specific->GetUrl(3).isEmpty());
    EXPECT_EQ(GetProductTitleByCode(kProductUnknown), "Unknown Product");
    ProductRegistry::Teardown();
}

TEST(ProductRegistry, StyleSheetsForChineseAndKorean) {
    ProductSpecific_ROE roe(kProductRoe);
    ProductSpecific_NDM nd(kProductNdm);
    ProductSpecific_AV av(kProductAv);
    // Korean changes three things at once: the font becomes gulim, 12px becomes 14px and the word
    // bold is dropped. German, below, leaves the same text untouched.
    EXPECT_EQ(roe.ApplyLocaleToStyleSheet("font: 12px Friz Quadrata TT; font-weight: bold", "koKR"),
              "font: 14px gulim; font-weight: ");
    EXPECT_EQ(roe.ApplyLocaleToStyleSheet("font: 12px Friz Quadrata TT; font-weight: bold", "deDE"),
              "font: 12px Friz Quadrata TT; font-weight: bold");
    // The size 9pt is raised to 14px, while the 15px in the next check stays as it is.
    EXPECT_EQ(roe.ApplyLocaleToStyleSheet("font-size: 9pt", "zhTW"), "font-size: 14px");
    EXPECT_EQ(roe.ApplyLocaleToStyleSheet("font-size: 15px", "zhTW"), "font-size: 15px");
    // The same 4px menu padding becomes 2px for this product and 1px for the next; a 12px padding
    // is left alone.
    EXPECT_EQ(av.ApplyLocaleToStyleSheet("QMenuBar::item { padding: 4px }", "zhCN"), "QMenuBar::item { padding: 2px }");
    EXPECT_EQ(nd.ApplyLocaleToStyleSheet("QMenuBar::item { padding: 4px }", "zhCN"), "QMenuBar::item { padding: 1px }");
    EXPECT_EQ(nd.ApplyLocaleToStyleSheet("QMenuBar::item { padding: 12px }", "zhCN"),
              "QMenuBar::item { padding: 12px }");
    // A locale with extra text after koKR still gets the Korean font.
    EXPECT_EQ(nd.ApplyLocaleToStyleSheet("font-family: EurostileExtMed", "koKR-x"), "font-family: gulim");
}

TEST(ProductRegistry, TheThirdGamesLaunchSettingsComeFromItsConfiguration) {
    char pattern[] = "/tmp/launcher-roe-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string dir = pattern;
    // Both codes get a folder of their own, so their written files can be compared. The second one
    // stays current after the loop, and the checks on roe further down rely on that.
    for (const char* code : {"roe_beta_zhCN", "roe_zhcn"}) {
        ProductRegistry::SetCurrentCode(code);
        ProductRegistry::GetCurrent().gamePath = dir + "/" + code;
        ProductRegistry::GetCurrentSpecific().PrepareLaunch();
    }
    std::ifstream beta(dir + "/roe_beta_zhCN/ETF/RunOnce_Launcher.etf");
    std::stringstream text;
    text << beta.rdbuf();
    // A prefix test: patchlist has to be the first entry in the file.
    EXPECT_EQ(text.str().rfind("SET patchlist \"", 0), 0u) << text.str();
    EXPECT_NE(text.str().find(":1119/patch\"\n"), std::string::npos);
    // Preparing this product changed no setting, so no file was left behind.
    EXPECT_FALSE(std::ifstream(dir + "/roe_zhcn/ETF/RunOnce_Launcher.etf").good());

    BaseProductSpecific& roe = ProductRegistry::GetCurrentSpecific();
    EXPECT_TRUE(roe.UsesAlternateArchives());
    // With nothing configured the answer follows the machine; setting launchThirtyTwoBitClient to
    // "1" then forces 32-bit everywhere.
    EXPECT_EQ(roe.ShouldRun64Bit(), SystemInfo::Is64BitCapable());
    roe.GetGameConfig()->SetValue("launchThirtyTwoBitClient", "1");
    EXPECT_FALSE(roe.ShouldRun64Bit());
    std::string locale = "enUS";
    roe.ApplyConfiguredLocale(locale);
    // Without a configured locale the caller's value is left as it was.
    EXPECT_EQ(locale, "enUS");
    roe.GetGameConfig()->SetValue("locale", "zhCN");
    roe.ApplyConfiguredLocale(locale);
    EXPECT_EQ(locale, "zhCN");
    EXPECT_FALSE(roe.IsAlternateArchiveOverridden());
    roe.GetGameConfig()->SetValue("overridearchive", "0");
    // Setting the entry to "0" is what counts as overriding here.
    EXPECT_TRUE(roe.IsAlternateArchiveOverridden());
    ProductRegistry::Teardown();
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ProductRegistryDeathTest, AnUnrecognisedProductEndsTheProcessWithZero) {
    // The statement runs in a child process, so neither the exit nor the selected code reaches
    // this one. The child has to end normally with status 0; being killed by a signal would fail
    // the test.
    EXPECT_EXIT(
        {
            ProductRegistry::SetCurrentCode("wow");
            ProductRegistry::GetCurrent();
        },
        testing::ExitedWithCode(0), "");
}
