/*
 * Builds the component blueprints of each product selector and looks versions up through them,
 * against installs laid out on disk for one test. A test saves an install folder under the
 * product's preferences key, puts bundles, archives or bare folders into it, then asks a registry
 * for records and compares version and path. GetBlueprints hands out one shared registry that
 * keeps the selector of its first call, so the fixture releases it after a test. Paths through
 * base folders are settled while blueprints are built, so those folders must exist before the
 * build, while the contents of bundles are read at look-up.
 */
#include <gtest/gtest.h>

#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/NovaLocations.h"
#include "Shared/Shared/Version/ProductBlueprints.h"
#include "VersionFixtures.h"

namespace {

using namespace VersionFixtures;
using Version::ProductCode;

// The helpers turn locators and records into plain strings, so that a wrong path, type or version
// shows up whole in the message of a failed comparison.
class ProductBlueprintsTest : public IsolatedPreferences {
protected:
    // The shared registry would outlive the test and hand its selector to the next one. It goes
    // first, while the base class still has its preferences in place.
    void TearDown() override {
        Version::ReleaseBlueprints();
        IsolatedPreferences::TearDown();
    }

    // Root 1 stands for the current user, any other number for the local machine. The folder is
    // made before its path is saved, so the saved path exists. ASSERT_TRUE returns from this
    // helper alone: a caller goes on after a failure here.
    void SaveInstall(const char* key, int root, const std::string& folder) {
        MakeDirs(folder);
        ASSERT_TRUE(KRegCompat::SaveAliasPath(
            key, "InstallPath", root == 1 ? 1u : std::uint32_t(KRegCompat::kRootLocalMachine), folder.c_str()));
    }
    // Asks for the key instead of spelling it out, because a suffix may have become part of it.
    // Saved for the local machine.
    void SaveNovaInstall(const std::string& folder) {
        SaveInstall(Version::GetNovaRegistryPath().key.c_str(), 2, folder);
    }

    // The result points into the caller's list, so that list has to be a named object that lives
    // as long as the pointer is used. Gives null when no blueprint carries both codes, and Paths
    // needs one that is not null.
    static const Version::ComponentBlueprint* Find(const std::vector<Version::ComponentBlueprint>& list,
                                                   const char* program, const char* component) {
        for (const auto& blueprint : list)
            if (blueprint.Program() == ProductCode(program) && blueprint.Component() == ProductCode(component))
                return &blueprint;
        return nullptr;
    }
    // The paths of a blueprint's locators, in order.
    static std::vector<std::string> Paths(const Version::ComponentBlueprint* blueprint) {
        std::vector<std::string> paths;
        for (const auto& locator : blueprint->Locators()) {
            std::string path;
            locator->GetPath(path);
            // The type belongs in the text because two locators can share a path:
            // Rallypoint.bundle is listed once with (8) and once with (9).
            paths.push_back(path + " (" + std::to_string(locator->Type()) + ")");
        }
        return paths;
    }
    static std::string Record(Version::BlueprintRegistry* registry, const char* program, const char* component) {
        Version::ComponentRecordList records;
        registry->CollectRecords(records);
        for (const Version::ComponentRecord& record : records)
            if (record.program == ProductCode(program) && record.component == ProductCode(component))
                return record.versionText + "@" + record.path;
        return "none";
    }
};

// Selectors 2 and 3 share the count 35 as well as the name: the test layout of selector 3 adds
// locators inside a blueprint, not further blueprints.
TEST_F(ProductBlueprintsTest, EachSelectorBuildsItsBlueprintsAndName) {
    struct Case {
        int selector;
        size_t count;
        const char* name;
    } cases[] = {{0, 0, "None"}, {1, 41, "RoE"}, {2, 35, "ND"}, {3, 35, "ND"}, {4, 3, "AV"}, {5, 1, "CLNT"}};
    // The second game's count holds its "Mac" blueprints only with an app in a base folder.
    const std::string install = Path("Nova");
    SaveNovaInstall(install);
    // An empty folder with the app's name is enough, since building looks for the folder and reads
    // no version from it.
    MakeDirs(install + "/Versions/Base1/NDM.app");
    MakeDirs(install + "/Test/Versions/Base1/NDM.app");
    for (const Case& c : cases) {
        Version::ComponentBlueprints built;
        // Built directly, not through GetBlueprints, which would keep the first selector for the
        // whole loop.
        Version::BuildProductBlueprints(c.selector, built);
        EXPECT_EQ(built.size(), c.count) << c.selector;
        EXPECT_STREQ(Version::ProductProgramName(c.selector), c.name);
    }
    // A number outside the table falls back to the name of selector 0.
    EXPECT_STREQ(Version::ProductProgramName(9), "None");
}

TEST_F(ProductBlueprintsTest, RegistryKeepsTheSelectorOfItsFirstCall) {
    Version::BlueprintRegistry* registry = Version::GetBlueprints(2);
    // The 1 is ignored here: the same object comes back and still answers for selector 2.
    EXPECT_EQ(Version::GetBlueprints(1), registry);
    EXPECT_EQ(registry->Selector(), 2);
    EXPECT_STREQ(registry->GetProgramName(), "ND");
    Version::ReleaseBlueprints();
    // The old pointer must not be used after the release, so it is fetched again. Without an
    // argument the selector is 0, which has no blueprints, and collecting from none reports false.
    registry = Version::GetBlueprints();
    EXPECT_EQ(registry->Selector(), 0);
    EXPECT_TRUE(registry->Blueprints().empty());
    Version::ComponentRecordList records;
    EXPECT_FALSE(registry->CollectRecords(records));
}

TEST_F(ProductBlueprintsTest, FirstGameAndClientFindEveryComponent) {
    const std::string ashen = Path("Ashen");
    SaveInstall("Ashen Vale", 2, ashen);  // only the local machine knows it
    MakeBundle(ashen + "/Ashen Vale.app", {{"AV", "Game", "1.0.0.10"}});
    MakeBundle(ashen + "/Launcher.app", {{"Tool", "Mac", "2.0.0.20"}});
    MakeBundle(ashen + "/Ashen Vale.app/Contents/MacOS/rallypoint.bundle",
               {{"Rpnt", "base", "9.0.0.0"}, {"Rpnt", "Mac", "3.0.0.30"}});
    Version::BlueprintRegistry* registry = Version::GetBlueprints(4);
    EXPECT_EQ(Record(registry, "AV", "Game"), "1.0.0.10@" + ashen + "/Ashen Vale.app");
    EXPECT_EQ(Record(registry, "Tool", "Mac"), "2.0.0.20@" + ashen + "/Launcher.app");
    EXPECT_EQ(Record(registry, "Rpnt", "Mac"),
              "3.0.0.30@" + ashen + "/Ashen Vale.app/Contents/MacOS/rallypoint.bundle");
    EXPECT_EQ(Record(registry, "Rpnt", "base"), "none");  // no blueprint of its own
    Version::ComponentRecordList records;
    ASSERT_TRUE(registry->CollectRecords(records));
    // The bundles list four components, but selector 4 has three blueprints, and a record comes
    // from a blueprint, not from whatever a bundle holds.
    ASSERT_EQ(records.Size(), 3u);
    EXPECT_EQ(records[0].component.ToString(), "Game");

    // A second install, for the current user, takes precedence; a registry
    // sees it at once (look-ups read the disk afresh).
    const std::string mine = Path("Mine");
    SaveInstall("Ashen Vale", 1, mine);
    MakeBundle(mine + "/Ashen Vale.app", {{"AV", "Game", "1.0.0.11"}});
    EXPECT_EQ(Record(registry, "AV", "Game"), "1.0.0.11@" + mine + "/Ashen Vale.app");

    // Built apart from the registry, which holds selector 4 until it is released.
    Version::ComponentBlueprints client;
    Version::BuildClientBlueprints(client);
    SaveInstall("Aurelis", 1, Path("Aurelis"));
    MakeBundle(Path("Aurelis/RallyhubClient.app"), {{"CLNT", "Game", "4.4.4.4"}});
    std::unique_ptr<Version::ComponentRecord> record;
    ASSERT_TRUE(client[0]->FindRecord(record));
    EXPECT_EQ(record->versionText, "4.4.4.4");
}

TEST_F(ProductBlueprintsTest, ThirdGameReadsItsBundlesAndPlist) {
    const std::string realm = Path("Realm");
    SaveInstall("Realm of Embers", 1, realm);
    // No component file: the game's version comes from its Info.plist.
    MakeBundle(realm + "/Realm of Embers.app", {}, {{"CFBundleVersion", "2.1.0.555"}});
    MakeBundle(realm + "/Realm of Embers Launcher.app", {{"Tool", "Mac", "5.0.0.1"}});
    MakeBundle(realm + "/Realm of Embers.app/Contents/Frameworks/Rallypoint.bundle", {{"Rpnt", "Mac", "6.0.0.2"}});
    // Locale data: the newer patch archive answers before the locale archive.
    MakeDirs(realm + "/Data/deDE");
    MakeArchive(realm + "/Data/deDE/locale-deDE.KVR",
                {{"TarnwellComponent.xml", ComponentXml({{"RoE", "deDE", "1.0.0.1"}})}});
    MakeArchive(realm + "/Data/deDE/patch-deDE.KVR",
                {{"TarnwellComponent.xml", ComponentXml({{"RoE", "deDE", "1.0.0.2"}})}});
    MakeDirs(realm + "/Data/esES");
    MakeArchive(realm + "/Data/esES/locale-esES.KVR",
                {{"TarnwellComponent.xml", ComponentXml({{"RoE", "esES", "1.0.0.3"}})}});
    Version::BlueprintRegistry* registry = Version::GetBlueprints(1);
    EXPECT_EQ(Record(registry, "RoE", "deDE"), "1.0.0.2@" + realm + "/Data/deDE/patch-deDE.KVR");
    // No patch archive exists for esES, so the look-up goes on to the locale archive. For frFR
    // there is not even a folder.
    EXPECT_EQ(Record(registry, "RoE", "esES"), "1.0.0.3@" + realm + "/Data/esES/locale-esES.KVR");
    EXPECT_EQ(Record(registry, "RoE", "frFR"), "none");
    EXPECT_EQ(Record(registry, "RoE", "Game"), "555@" + realm + "/Realm of Embers.app");
    EXPECT_EQ(Record(registry, "RoET", "Game"), "none");  // the first part is not 0
    EXPECT_EQ(Record(registry, "Tool", "Mac"), "5.0.0.1@" + realm + "/Realm of Embers Launcher.app");
    EXPECT_EQ(Record(registry, "Rpnt", "Mac"),
              "6.0.0.2@" + realm + "/Realm of Embers.app/Contents/Frameworks/Rallypoint.bundle");
    // A copy with a name of its own, because Find returns pointers into it.
    const auto blueprints = registry->Blueprints();
    // No ptPT folder was made, yet all three paths are listed: these locators are built from the
    // install path without a look at the disk. Their order is the order of asking, with the patch
    // archives before the locale archive.
    EXPECT_EQ(
        Paths(Find(blueprints, "RoEB", "ptPT")),
        (std::vector<std::string>{realm + "/Data/ptPT/patch-ptPT-2.KVR (6)", realm + "/Data/ptPT/patch-ptPT.KVR (6)",
                                  realm + "/Data/ptPT/locale-ptPT.KVR (6)"}));
    EXPECT_EQ(Paths(Find(blueprints, "Tool", "Mac")).front(), realm + "/Data/tools.KVR (6)");
}

// The newest base folder is chosen separately for each need: the app is found in Base100,
// patch.NDMArchive in Base200 and patch-deDE.NDMArchive in base300. A single choice of the highest
// number would take base300 and lose the app.
TEST_F(ProductBlueprintsTest, SecondGameUsesItsNewestBaseFolders) {
    const std::string nova = Path("Nova");
    SaveNovaInstall(nova);
    MakeBundle(nova + "/Versions/Base100/NDM.app", {{"ND", "Mac", "1.0.0.100"}, {"NDB", "Mac", "1.0.0.101"}});
    // An older rival for the archive in Base200: if the number did not decide, the campaign paths
    // below could name Base100.
    WriteFile(nova + "/Versions/Base100/patch.NDMArchive", "");
    MakeDirs(nova + "/Versions/Base200");
    MakeArchive(nova + "/Versions/Base200/patch.NDMArchive",
                {{"Campaigns/Vigil.NDMCampaign/Base.NDMData/TarnwellComponent.xml",
                  ComponentXml({{"ND", "1Plr", "2.0.0.200"}})}});
    MakeDirs(nova + "/Versions/base300");  // letter case does not count, the name on disk is kept
    MakeArchive(
        nova + "/Versions/base300/patch-deDE.NDMArchive",
        {{"Mods/Core.NDMMod/deDE.NDMData/TarnwellComponent.xml", ComponentXml({{"NDB", "deDE", "3.0.0.300"}})}});
    MakeDirs(nova + "/Rallypoint");
    MakeArchive(nova + "/Rallypoint/Rallypoint.KVR",
                {{"TarnwellComponent.xml", ComponentXml({{"Rpnt", "base", "5.5.5.5"}})}});
    WriteFile(nova + "/Versions/Base400", "");  // a file is no base folder
    MakeDirs(nova + "/Versions/Base500x");      // nor a name with more than digits
    // The archive makes this folder a real candidate. Were its name accepted as 500, it would beat
    // Base200.
    WriteFile(nova + "/Versions/Base500x/patch.NDMArchive", "");
    MakeDirs(nova + "/Support");
    MakeElfWithComponent(nova + "/Support/Rallypoint.bundle", {{"Rpnt", "Mac", "7.7.7.7"}});
    MakeBundle(nova + "/Nova Dominus.app", {{"Tool", "Mac", "8.8.8.8"}});

    Version::BlueprintRegistry* registry = Version::GetBlueprints(2);
    const auto blueprints = registry->Blueprints();
    const auto campaign = Paths(Find(blueprints, "ND", "1Plr"));
    // Eight paths come from four campaign folders, looked for first inside the patch archive and
    // then loose under the install folder. Stopping here on another size keeps the indexes below
    // in range.
    ASSERT_EQ(campaign.size(), 8u);
    // The part after "#" is a folder inside the archive named before it.
    EXPECT_EQ(campaign[0], nova + "/Versions/Base200/patch.NDMArchive#Campaigns/Dusk.NDMCampaign/Base.NDMData (6)");
    EXPECT_EQ(campaign[3], nova + "/Versions/Base200/patch.NDMArchive#Campaigns/Core.NDMCampaign/Base.NDMData (6)");
    EXPECT_EQ(campaign[4], nova + "/Campaigns/Dusk.NDMCampaign/Base.NDMData (6)");
    EXPECT_EQ(Paths(Find(blueprints, "NDB", "Mac")), std::vector<std::string>{nova + "/Versions/Base100/NDM.app (4)"});
    EXPECT_EQ(
        Paths(Find(blueprints, "ND", "deDE")),
        (std::vector<std::string>{nova + "/Versions/base300/patch-deDE.NDMArchive#Mods/Core.NDMMod/deDE.NDMData (6)",
                                  nova + "/Mods/Core.NDMMod/deDE.NDMData (6)"}));
    // No base folder has a French patch archive, so the loose folder is the one path left, where
    // deDE has two.
    EXPECT_EQ(Paths(Find(blueprints, "ND", "frFR")),
              std::vector<std::string>{nova + "/Mods/Core.NDMMod/frFR.NDMData (6)"});
    EXPECT_EQ(Paths(Find(blueprints, "Rpnt", "base")).size(), 2u);

    EXPECT_EQ(Record(registry, "ND", "Mac"), "1.0.0.100@" + nova + "/Versions/Base100/NDM.app");
    EXPECT_EQ(Record(registry, "NDB", "Mac"), "1.0.0.101@" + nova + "/Versions/Base100/NDM.app");
    testing::internal::CaptureStderr();  // the support bundle is no bundle: its section answers
    EXPECT_EQ(Record(registry, "Rpnt", "Mac"), "7.7.7.7@" + nova + "/Support/Rallypoint.bundle");
    // Ends the capture, as gtest allows one at a time. The text itself is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Record(registry, "Tool", "Mac"), "8.8.8.8@" + nova + "/Nova Dominus.app");
    // Dusk is listed before Vigil, but the archive has no component file for it, so the question
    // passes to the next locators until Vigil answers.
    EXPECT_EQ(Record(registry, "ND", "1Plr"),
              "2.0.0.200@" + nova + "/Versions/Base200/patch.NDMArchive#Campaigns/Vigil.NDMCampaign/Base.NDMData");
    EXPECT_EQ(Record(registry, "NDB", "deDE"),
              "3.0.0.300@" + nova + "/Versions/base300/patch-deDE.NDMArchive#Mods/Core.NDMMod/deDE.NDMData");
    EXPECT_EQ(Record(registry, "Rpnt", "base"), "5.5.5.5@" + nova + "/Rallypoint/Rallypoint.KVR");

    std::string app;
    EXPECT_TRUE(Version::GetNovaAppPath(2, app));
    // Relative to the install folder, unlike the core data path below, which is complete.
    EXPECT_EQ(app, "Versions/Base100/NDM.app");
    std::string core;
    EXPECT_TRUE(Version::LocateNovaCoreData(core));
    // The Mods folder was never made: the path follows from the install folder alone, and the call
    // still succeeds.
    EXPECT_EQ(core, nova + "/Mods/Core.NDMMod/Base.NDMData");

    // A base folder made later is seen once the registry is rebuilt.
    MakeBundle(nova + "/Versions/Base900/NDM.app", {{"ND", "Mac", "1.0.0.900"}});
    // Base900 is already on disk, but the locator still holds the path chosen at the build. Reload
    // chooses again.
    EXPECT_EQ(Record(registry, "ND", "Mac"), "1.0.0.100@" + nova + "/Versions/Base100/NDM.app");
    registry->Reload();
    EXPECT_EQ(Record(registry, "ND", "Mac"), "1.0.0.900@" + nova + "/Versions/Base900/NDM.app");
}

TEST_F(ProductBlueprintsTest, SecondGameTestLayoutComesFirst) {
    const std::string nova = Path("Nova");
    SaveNovaInstall(nova);
    // Base50 has the lower number and still wins for selector 3, because the order of the trees
    // counts before the number. Selector 2 does not look under Test at all.
    MakeDirs(nova + "/Test/Versions/Base50/NDM.app");
    MakeDirs(nova + "/Versions/Base90/NDM.app");
    std::string app;
    EXPECT_TRUE(Version::GetNovaAppPath(3, app));
    EXPECT_EQ(app, "Test/Versions/Base50/NDM.app");
    EXPECT_TRUE(Version::GetNovaAppPath(2, app));
    EXPECT_EQ(app, "Versions/Base90/NDM.app");
    Version::ComponentBlueprints built;
    Version::BuildProductBlueprints(3, built);
    for (const auto& blueprint : built) {
        if (blueprint->Program() == ProductCode("Rpnt") && blueprint->Component() == ProductCode("Mac")) {
            const auto paths = Paths(blueprint.get());
            // Two folders with two locator types each make four paths, and both types are tried
            // under Test before the regular folder gets its turn.
            EXPECT_EQ(paths,
                      (std::vector<std::string>{
                          nova + "/Test/Support/Rallypoint.bundle (8)", nova + "/Test/Support/Rallypoint.bundle (9)",
                          nova + "/Support/Rallypoint.bundle (8)", nova + "/Support/Rallypoint.bundle (9)"}));
        }
        if (blueprint->Program() == ProductCode("Rpnt") && blueprint->Component() == ProductCode("base")) {
            EXPECT_EQ(Paths(blueprint.get()).front(), nova + "/Test/Rallypoint/Rallypoint-patch.KVR (6)");
        }
    }
}

TEST_F(ProductBlueprintsTest, SecondGameWithoutInstallFindsNothing) {
    // The old text shows that a failed look-up empties its output instead of leaving it alone.
    std::string path = "stale";
    EXPECT_FALSE(Version::GetNovaAppPath(2, path));
    EXPECT_EQ(path, "");
    path = "stale";
    EXPECT_FALSE(Version::FindNovaBaseFolder(3, path, &Version::HasNovaPatch, nullptr));
    EXPECT_EQ(path, "");
    EXPECT_FALSE(Version::LocateNovaCoreData(path));
    EXPECT_EQ(path, "");
    // These lists depend on the selector, not on the disk: no install exists here. Test comes
    // first, which gives it precedence.
    EXPECT_EQ(Version::GetNovaVersionFolders(3), (std::vector<std::string>{"Test/Versions", "Versions"}));
    EXPECT_EQ(Version::GetNovaVersionFolders(2), std::vector<std::string>{"Versions"});
}

TEST_F(ProductBlueprintsTest, RegistryKeySuffixIsTakenOnceAndKept) {
    Version::SetNovaRegistryKeySuffix("X");
    // The key is written out by hand here, so a suffix joined in another way would leave the
    // install unfound. X becomes a subkey below the usual key.
    SaveInstall("Nova Dominus Retail\\X", 2, Path("NovaX"));
    std::string core;
    EXPECT_TRUE(Version::LocateNovaCoreData(core));
    EXPECT_EQ(core, Path("NovaX") + "/Mods/Core.NDMMod/Base.NDMData");
    // Comes too late: X has been taken, and the key still ends in it.
    Version::SetNovaRegistryKeySuffix("Y");
    EXPECT_EQ(Version::GetNovaRegistryPath().key, "Nova Dominus Retail\\X");
}

}  // namespace
