/*
 * Feeds JSON text and direct field writes into a Product and compares its public fields, its
 * written JSON and its derived paths with literal values. Text comes in through the plain field
 * reader, the remote override reader, the game folder file or a restore, and the tests show where
 * these differ in what they accept. Each test starts from a fresh product, so nothing carries over
 * between tests, but within one test later checks build on fields set by earlier steps.
 */
#include "Agent/Products/Product.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Agent/Updates/ToolRemoteVersioner.h"
#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"
#include "Support/TestSupport.h"

using namespace Agent;

namespace {

json::Object Parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

// Keeps the iteration order, so a comparison of the vectors checks the order of written members as
// well as their presence.
std::vector<std::string> Names(const json::Object& object) {
    std::vector<std::string> names;
    for (const auto& member : object) names.push_back(member.name);
    return names;
}

// The default uid is the one under which the folder file test writes, and which it then asks for
// in upper case.
ProductRef MakeProduct(const char* uid = "tav_enus") { return ProductRef(new Product(uid, false)); }

TEST(Product, ReadsMembersInAnyCaseCutsNumbersAndKeepsStateForFullReads) {
    ProductRef p = MakeProduct();
    // The final false makes this a configuration read. "PRODUCT" and "Data_Dir" still find their
    // fields, 2.9 is cut to 2 and not rounded to 3, and the backslash in the path becomes a slash.
    p->ReadFields(Parse(R"({"PRODUCT": "TAV", "expansion_level": 2.9, "playable": true, "install_dir": "C:\\x",
                           "Data_Dir": "a\\b", "sessions": {}, "ever_playable": false})"),
                  false);
    EXPECT_EQ("TAV", p->product);
    EXPECT_EQ(2, p->expansionLevel);
    EXPECT_EQ("a/b", p->dataDir);
    EXPECT_FALSE(p->playable);  // a configuration read ignores state
    EXPECT_EQ("", p->installDir);

    // The same kind of text read with true also takes state. 41.7 is cut to 41 and lands both in
    // currentVersion and in the build configuration. A true playable brings everPlayable with it,
    // although the text itself says false for that one.
    p->ReadFields(Parse(R"({"playable": true, "ever_playable": false, "install_dir": "C:\\x",
                           "current_version": 41.7, "torrent_hash": "abababababababababababababababab"})"),
                  true);
    EXPECT_TRUE(p->playable);
    EXPECT_TRUE(p->everPlayable);
    EXPECT_EQ("C:/x", p->installDir);
    EXPECT_EQ(41, p->currentVersion);
    EXPECT_EQ(41, p->buildConfig.build);
    // The 32 hex digits of the text are 16 bytes, and HashToHex gives them back in upper case, so
    // the expected string is "AB" sixteen times.
    std::string ab;
    for (int i = 0; i < 16; ++i) ab += "AB";
    EXPECT_EQ(ab, HashToHex(p->buildConfig.torrentHash));
}

TEST(Product, AfterEveryReadTheRequiredTagsAreActiveAndManualUpdatesArePlayable) {
    ProductRef p = MakeProduct();
    // The product's own entry "mine" stays first and the required tags follow it: EXP1 comes from
    // level 1 and ALT from alternate. No locale tag appears, because no locale was given.
    p->ReadFields(Parse(R"({"update_method": "manual update", "expansion_level": 1, "alternate": true,
                           "active_data_sets": ["mine"]})"),
                  false);
    EXPECT_EQ((std::vector<std::string>{"mine", "base", "EXP1", "OSX", "ALT"}), p->activeDataSets);
    // This was a configuration read, which ignores playable in the text, so the four flags come
    // from the update method alone.
    EXPECT_TRUE(p->playable && p->everPlayable && p->version.downloadComplete && p->version.patchApplicationComplete);
}

TEST(Product, ArchiveListEntriesNeedAtLeastOneMember) {
    ProductRef p = MakeProduct();
    // The first entry is an empty object and is dropped. The second has one member that the reader
    // does not use, which is enough to keep it with default values, so two of three entries
    // remain.
    p->ReadFields(Parse(R"({"archive_list": {"a\\x.kvr": {}, "b.kvr": {"other": 1},
                           "c.kvr": {"priority": 3, "expansion": 1, "cache": true, "dataset": ["base"]}}})"),
                  false);
    // Asserted and not just expected, because the lines below index both entries.
    ASSERT_EQ(2u, p->archiveList.size());
    EXPECT_EQ("b.kvr", p->archiveList[0].name);
    EXPECT_EQ(0, p->archiveList[0].priority);
    EXPECT_TRUE(p->archiveList[0].datasets.empty());
    EXPECT_EQ(3, p->archiveList[1].priority);
    EXPECT_TRUE(p->archiveList[1].cache);
}

// Configuration group, persisted form and game answer in their fixed order.
TEST(Product, TheThreeWrittenFormsKeepTheirMemberOrder) {
    ProductRef p = MakeProduct();
    // A full read, with base_update_files_dir given because that member is written only by a
    // product that has read it. No selected_locale is in the text, yet the game answer below lists
    // one, so the read must have filled it.
    p->ReadFields(Parse(R"({"base_update_files_dir": "base", "installed_locales": ["enUS"],
                           "display_locales": ["enUS"], "archive_list": {"a.kvr": {"priority": 1}},
                           "launch_arguments": ["-x"], "base_bytes": [1, 2], "install_dir": "/nowhere"})"),
                  true);
    // The configuration order is spelled out once, since the persisted form starts with exactly
    // these members.
    const std::vector<std::string> config = {"expansion_level",
                                             "last_played",
                                             "update_progress",
                                             "ptr",
                                             "beta",
                                             "supports_multibox",
                                             "fullpath_hash",
                                             "archive_override_subpath",
                                             "data_dir",
                                             "switcher",
                                             "use_sparse",
                                             "base_update_files_dir",
                                             "patch_url",
                                             "priority_file_layout",
                                             "product",
                                             "updater_product",
                                             "update_identifier",
                                             "update_method",
                                             "update_regex",
                                             "torrent_file_path",
                                             "manifest_file_path",
                                             "priority_file_path",
                                             "binary_version_path",
                                             "binary_launch_path",
                                             "binary_launch_path64",
                                             "run64bit",
                                             "uninstall_path",
                                             "alternate",
                                             "installed_locales",
                                             "display_locales",
                                             "archive_list",
                                             "launch_arguments",
                                             "active_data_sets"};
    json::Object written;
    p->WriteConfig(written);
    EXPECT_EQ(config, Names(written));

    // The persisted form is the configuration group followed by the state members, so a member
    // added to the group moves into both expected lists at once.
    std::vector<std::string> state = config;
    for (const char* name :
         {"install_dir", "current_version", "playable", "ever_playable", "selected_locale", "selected_locale_audio",
          "config_url", "mfil_hash", "torrent_hash", "build", "config_xml", "base_bytes", "patch_application_complete",
          "perform_ogg_to_wav", "download_complete", "speed", "baseline"})
        state.push_back(name);
    json::Object persisted;
    p->WriteState(persisted);
    EXPECT_EQ(state, Names(persisted));

    json::Object game;
    p->WriteGameFields(game);
    // The game answer has an order of its own and shares no common prefix with the other two. It
    // adds operations and needs_rebase, and leaves out members such as data_dir and archive_list.
    EXPECT_EQ((std::vector<std::string>{
                  "install_dir",        "launch_path",       "selected_locale", "selected_locale_audio",
                  "current_version",    "supports_multibox", "switcher",        "use_sparse",
                  "operations",         "playable",          "ever_playable",   "last_played",
                  "update_progress",    "needs_rebase",      "product",         "patch_url",
                  "config_url",         "mfil_hash",         "torrent_hash",    "alternate",
                  "installed_locales",  "display_locales",   "base_bytes",      "patch_application_complete",
                  "perform_ogg_to_wav", "download_complete", "speed",           "baseline",
                  "active_data_sets"}),
              Names(game));
    // The entry was read with a priority only. Expansion and cache are still written, while no
    // dataset member appears for an entry that named none.
    const json::Object& archives = persisted["archive_list"].CastTo<json::Object>();
    EXPECT_EQ((std::vector<std::string>{"priority", "expansion", "cache"}),
              Names(archives["a.kvr"].CastTo<json::Object>()));

    // A product that never read base_update_files_dir does not write it,
    // and empty locales stay out of the game answer.
    ProductRef bare = MakeProduct();
    json::Object bareConfig, bareGame;
    bare->WriteConfig(bareConfig);
    bare->WriteGameFields(bareGame);
    EXPECT_EQ(bareConfig.End(), bareConfig.Find("base_update_files_dir"));
    EXPECT_EQ(bareGame.End(), bareGame.Find("selected_locale"));
    // "agent.db" holds the selected locale also when it is empty.
    json::Object bareState;
    bare->WriteState(bareState);
    ASSERT_NE(bareState.End(), bareState.Find("selected_locale"));
    EXPECT_EQ("", bareState["selected_locale"].CastTo<json::String>().Value());

    // Restoring the persisted form gives the same form again.
    ProductRef restored = MakeProduct();
    // The name lists above cover only member names and their order. Comparing the complete text of
    // both forms also covers the values, so a field that is written but not restored would show
    // here.
    restored->Restore(persisted);
    json::Object again;
    restored->WriteState(again);
    std::string againText, persistedText;
    json::Writer::Write(again, againText);
    json::Writer::Write(persisted, persistedText);
    EXPECT_EQ(againText, persistedText);
}

TEST(Product, ABadArrayElementThrowsAndKeepsWhatWasRead) {
    ProductRef p = MakeProduct();
    // The number 5 is not a valid launch argument. "product" stands before the bad array and keeps
    // its value, "beta" stands after it and is not taken, and the valid "-a" is not kept as half a
    // list.
    EXPECT_THROW(p->ReadFields(Parse(R"({"product": "TAV", "launch_arguments": ["-a", 5], "beta": true})"), false),
                 json::Exception);
    EXPECT_EQ("TAV", p->product);
    EXPECT_TRUE(p->launchArguments.empty());
    EXPECT_FALSE(p->beta);
}

TEST(Product, RemoteOverridesNeverSetPathsOrAddresses) {
    ProductRef p = MakeProduct();
    // Set beforehand so that the check can tell a kept value from one that was merely never
    // filled.
    p->uninstallPath = "/keep";
    // The call succeeds although most of its members are ignored: a refused member does not reject
    // the rest of the text. update_method is taken, while the paths, the address and the install
    // folder keep their old values.
    ASSERT_TRUE(p->ApplyConfigText(R"({"uninstall_path": "/tmp/evil", "patch_url": "http://127.0.0.1:9/x",
                                      "binary_launch_path": "/bin/sh", "form": {"game_dir": {"game_dir": "/"}},
                                      "archive_list": {"../../etc/x": {"priority": 1}, "ok.kvr": {"priority": 2}},
                                      "update_method": "simple update", "install_dir": "/"})"));
    EXPECT_EQ("/keep", p->uninstallPath);
    EXPECT_EQ("", p->patchUrl);
    EXPECT_EQ("", p->binaryLaunchPath);
    EXPECT_EQ("", p->installDir);
    // The archive whose name climbs out of the folder with ".." is dropped by itself, and its
    // neighbour is kept.
    ASSERT_EQ(1u, p->archiveList.size());
    EXPECT_EQ("ok.kvr", p->archiveList[0].name);
    EXPECT_EQ("simple update", p->updateMethod);
}

TEST(Product, TheGameFolderFileRoundTripsForItsUidInAnyCase) {
    TestSupport::TempDir dir;
    ProductRef p = MakeProduct();
    // The install folder must be set first, because the file is written into it as ".agent.db".
    p->SetInstallDir(dir.Path());
    p->product = "TAV";
    p->binaryLaunchPath = "Game.app";
    ASSERT_TRUE(p->WriteGameFolderFile("tav_enus"));
    json::Object file = Parse(TestSupport::ReadText(dir / ".agent.db"));
    EXPECT_EQ((std::vector<std::string>{"uid", "config"}), Names(file));
    // The test never asked for preinstalled, so the writer puts it in by itself.
    EXPECT_TRUE(file["config"].CastTo<json::Object>()["preinstalled"].CastTo<json::Boolean>().Value());

    ProductRef other = MakeProduct();
    // The second product finds the file through its own install folder, so both must point to the
    // same place.
    other->SetInstallDir(dir.Path());
    // A uid that does not match returns false and leaves the fields as they were, which the next
    // line checks before the matching read fills them.
    EXPECT_FALSE(other->ReadGameFolderFile("wow_enus"));
    EXPECT_EQ("", other->product);
    ASSERT_TRUE(other->ReadGameFolderFile("TAV_ENUS"));
    EXPECT_EQ("TAV", other->product);
    // Only the relative launch name was set on the writer. The reader joins it with its own
    // install folder.
    EXPECT_EQ(dir.Path() + "/Game.app", other->GetLaunchPath());
    // The writing product was not marked playable in this test, yet a product read from the folder
    // file counts as having been playable.
    EXPECT_TRUE(other->everPlayable);
}

TEST(ProductPaths, LaunchNameAndJoins) {
    // The first two rows show the rule for one product, matched in any case: without a 64-bit
    // name, the launch name is lowercased and "-64" goes in before the extension, so ROE.EXE
    // becomes roe-64.exe. The third row has the same launch name under another product and stays
    // unchanged. A given 64-bit name is used only while run64bit is on, and leading backslashes
    // are dropped before the join.
    struct Case {
        const char* product;
        const char* launch;
        const char* launch64;
        bool run64;
        const char* expected;
    } cases[] = {
        {"ROEB", "ROE.EXE", "", true, "/g/roe-64.exe"},
        {"roeb", "Realm of Embers.app", "", true, "/g/realm of embers-64.app"},
        {"TAV", "ROE.EXE", "", true, "/g/ROE.EXE"},
        {"TAV", "a.app", "a64.app", true, "/g/a64.app"},
        {"TAV", "\\\\a.app", "a64.app", false, "/g/a.app"},
    };
    for (const Case& c : cases) {
        ProductRef p = MakeProduct();
        // The trailing slash must not be doubled in the joined path; the block after the loop sets
        // the folder without one and gets the same kind of join.
        p->SetInstallDir("/g/");
        p->product = c.product;
        p->binaryLaunchPath = c.launch;
        p->binaryLaunchPath64 = c.launch64;
        p->run64bit = c.run64;
        EXPECT_EQ(c.expected, p->GetLaunchPath()) << c.launch;
        // No row sets a binary version path, and the version is then looked up at the launch path.
        EXPECT_EQ(p->GetLaunchPath(), p->GetBinaryVersionPath());
    }
    ProductRef p = MakeProduct();
    p->SetInstallDir("/g");
    p->dataDir = "Data";
    std::string placeholder;
    EXPECT_EQ("/g/Data/placeholderArchive.temp", p->GetPlaceholderArchivePath(placeholder));
    p->selectedLocale = "enUS";
    p->beta = true;
    // The product name was left empty, so nothing follows "product=". The region is the selected
    // locale, and beta gives variant 3.
    EXPECT_EQ("product=;region=enUS;productvariant=3", p->GetOnDemandProductSpec());
}

TEST(ProductPaths, LocalesAndDataSets) {
    ProductRef p = MakeProduct();
    p->expansionLevel = 2;
    p->SetSelectedLocale("enUS");
    // The audio locale differs from the text locale only in case, so the tags below list it once.
    p->selectedLocaleAudio = "ENUS";
    p->alternate = true;
    // Expansion tags add up: level 2 asks for EXP1 and EXP2, not just the highest one.
    EXPECT_EQ((std::vector<std::string>{"base", "enUS", "EXP1", "EXP2", "OSX", "ALT"}), p->GetRequiredTags());

    // Playable and the base bytes are set by hand so that the next steps can show which locale
    // change clears them.
    p->playable = true;
    p->version.baseBytes = {1};
    // Selecting the current locale again succeeds and resets nothing.
    EXPECT_TRUE(p->SetSelectedLocale("enUS"));
    EXPECT_TRUE(p->playable);
    // A real change invalidates what was downloaded: playable and the base bytes are cleared. The
    // new locale is added to the installed ones, and the old one stays there.
    EXPECT_TRUE(p->SetSelectedLocale("deDE"));
    EXPECT_FALSE(p->playable);
    EXPECT_TRUE(p->version.baseBytes.empty());
    EXPECT_EQ((std::vector<std::string>{"enUS", "deDE"}), p->installedLocales);

    // Once this list has entries, it limits the choice. deDE was accepted above without being
    // listed, while frFR is now refused and the selection stays.
    p->supportedLocales = {"enUS"};
    EXPECT_FALSE(p->SetSelectedLocale("frFR"));
    EXPECT_EQ("deDE", p->selectedLocale);

    // Going to level 1 removes exp3, which lies above it, and adds EXP1. "Base" is recognised in
    // its own spelling and is neither doubled nor rewritten.
    p->activeDataSets = {"exp3", "Base"};
    p->SetExpansionLevel(1);
    EXPECT_EQ((std::vector<std::string>{"Base", "EXP1"}), p->activeDataSets);

    // A list lacking a required tag, here EXP1, is refused as a whole, and the active list is left
    // as it was.
    json::Array missing;
    missing.Insert(json::String("base"));
    EXPECT_FALSE(p->SetActiveDataSets(missing));
    EXPECT_EQ((std::vector<std::string>{"Base", "EXP1"}), p->activeDataSets);
}

TEST(ProductPaths, ActiveArchivesFollowTheExpansionLevelAndTags) {
    ProductRef p = MakeProduct();
    p->SetInstallDir("/g");
    p->selectedLocale = "enUS";
    // base.kvr asks for expansion 1, above the level of this fresh product, so its active tag does
    // not help. ENUS and osx match in any case. An archive without data sets is not active, and
    // neither is one for a locale that is not selected.
    p->archiveList = {{"base.kvr", 0, false, 1, {"base"}},
                      {"loc.kvr", 0, false, 0, {"ENUS"}},
                      {"mac.kvr", 0, false, 0, {"osx"}},
                      {"none.kvr", 0, false, 0, {}},
                      {"de.kvr", 0, false, 0, {"deDE"}}};
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : p->GetActiveDataSetPaths()) names.push_back(entry.name);
    // The returned entries carry the full path under the install folder in place of the bare name.
    EXPECT_EQ((std::vector<std::string>{"/g/loc.kvr", "/g/mac.kvr"}), names);
}

TEST(ProductPaths, RemoteAnswersTakeTheBuildAndThePlayableState) {
    ProductRef p = MakeProduct();
    // A configuration equal to the product's own still delivers the build number, but leaves
    // playable alone and does not mark a change.
    ProductBuildConfig same;
    p->playable = true;
    p->ApplyRemoteConfig(same, 17);
    EXPECT_TRUE(p->playable);
    EXPECT_EQ(17, p->currentVersion);
    EXPECT_FALSE(p->buildConfig.changed);

    ProductBuildConfig changed;
    changed.build = 18;
    changed.configXml =
        R"(<version product=""><setting name="json_blob_overrides" value="{&quot;use_sparse&quot;: true}"/></version>)";
    // The overrides sit in an XML attribute as escaped JSON. They must be loaded before the
    // configuration is applied, since use_sparse reaches the product through it.
    changed.LoadXml(changed.configXml, "");
    p->ApplyRemoteConfig(changed, 18);
    EXPECT_FALSE(p->playable);
    EXPECT_TRUE(p->buildConfig.changed);
    EXPECT_TRUE(p->useSparse);
    EXPECT_EQ(18, p->currentVersion);

    // The remote build is 20 in every row. Only an equal installed build is playable: 5 is too
    // old, and 30 is refused as well, although it is newer.
    struct Case {
        int installed;
        bool playable;
    } cases[] = {{5, false}, {20, true}, {30, false}};
    for (const Case& c : cases) {
        ProductRef q = MakeProduct();
        q->ApplyRemoteVersion(20, c.installed);
        // The product takes the remote number as its current version whatever is installed.
        EXPECT_EQ(20, q->currentVersion);
        EXPECT_EQ(c.playable, q->playable) << c.installed;
    }
    ToolRemoteVersioner versioner("http://127.0.0.1:9/patch", "TAV");
    // The remote build and the local version are filled in by hand and agree at 20, so this form
    // must give the same result as the equal row above.
    versioner.latestBuild = 20;
    Quad installed;
    installed.SetAll(20);
    versioner.SetLocalVersion(installed);
    ProductRef q = MakeProduct();
    q->ApplyRemoteVersion(versioner);
    EXPECT_TRUE(q->playable && q->everPlayable);
}

}  // namespace
