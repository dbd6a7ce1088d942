/*
 * Checks how component records, each a product, a component, a version text and a path, are found
 * and read. Parsing of the XML text comes first, then ReadComponents, which picks the reader by a
 * kind number, then the locators that supply a path, and last the blueprint, which searches its
 * locators for one product and component pair. The fixture helpers write bundles, ELF files and
 * archives, and Texts turns the resulting lists into strings that can be compared in one step.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Shared/Shared/Version/ComponentBlueprint.h"
#include "Shared/Shared/Version/ComponentSources.h"
#include "Shared/Shared/Version/ComponentXml.h"
#include "Tarnwell/Sys/String/Path.h"
#include "VersionFixtures.h"

namespace {

using namespace VersionFixtures;
using Version::ComponentRecordList;
using Version::ProductCode;

std::vector<std::string> Texts(const ComponentRecordList& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.program.ToString() + "/" + r.component.ToString() + "/" + r.versionText + "@" + r.path);
    return out;
}

TEST(ComponentXmlTest, RecordsFromComponentElementsAtAnyDepth) {
    // The line break case shows two rules at once: the breaks around a value go, its spaces stay.
    // From a break, two spaces, AV and a break, the product code is two spaces and AV, just four
    // characters.
    struct Case {
        const char* name;
        std::string xml;
        bool ok;
        std::vector<std::string> records;
    } cases[] = {
        {"two components",
         ComponentXml({{"Rpnt", "Mac", "1.2.3.4"}, {"Rpnt", "base", "0.0.0.7"}}),
         true,
         {"Rpnt/Mac/1.2.3.4@p", "Rpnt/base/0.0.0.7@p"}},
        {"codes keep four characters",
         "<a><b><component><product>Agent</product><name>Macintosh</name>"
         "<version>9</version></component></b></a>",
         true,
         {"Agen/Maci/9@p"}},
        // NDM becomes ND, and stays so until the next component clears it.
        {"NDM is ND",
         "<r><component><product>NDM</product><name>Mac</name><version>1</version></component>"
         "<component><name>base</name></component></r>",
         true,
         {"ND/Mac/1@p", "/base/@p"}},
        // Entities arrive as pieces of their own: the value is still whole.
        {"entities",
         "<component><product>AV</product><name>Game</name><version>1&amp;2&#x41;</version></component>",
         true,
         {"AV/Game/1&2A@p"}},
        {"line breaks around the value",
         "<component>\n<product>\n  AV\n</product><name>Game</name><version>\n1.0.0.5\n</version></component>",
         true,
         {"  AV/Game/1.0.0.5@p"}},
        {"text outside the fields is ignored",
         "<component>junk<product>AV</product><x>1.0</x><name>Game</name></component>",
         true,
         {"AV/Game/@p"}},
        {"records before a syntax error stay",
         "<r><component><product>AV</product><name>Game</name></component><component><product>",
         false,
         {"AV/Game/@p"}},
        {"not XML", "version 1.2.3.4", false, {}},
    };
    for (const Case& c : cases) {
        ComponentRecordList records;
        EXPECT_EQ(Version::ParseComponentXml(records, "p", c.xml), c.ok) << c.name;
        EXPECT_EQ(Texts(records), c.records) << c.name;
    }
}

class ComponentSourceTest : public IsolatedPreferences {};

TEST_F(ComponentSourceTest, EachSourceKindReadsItsPlace) {
    const std::string bundle = Path("Game.app");
    MakeBundle(bundle, {{"Rpnt", "Mac", "1.2.3.4"}, {"Rpnt", "base", "5.6.7.8"}}, {{"CFBundleVersion", "1.4.0.321"}});
    const std::string roeT = Path("Test.app");
    MakeBundle(roeT, {}, {{"TarnwellFileVersion", "0.9.0.77"}});
    const std::string elf = Path("Support");
    MakeElfWithComponent(elf, {{"ND", "Mac", "3.3.3.3"}});
    // Kind 10: a word giving the position of the component text.
    std::string offsetFile(4, '\0');
    // The text starts at 12: 4 bytes for the word and 8 for the padding. The word is copied in the
    // machine's own byte order.
    const uint32_t at = 12;
    std::memcpy(&offsetFile[0], &at, 4);
    // The zero byte ends the component text; the bytes after it must not disturb the result.
    offsetFile += "padding!" + ComponentXml({{"AV", "Game", "2.0"}}) + std::string(1, '\0') + "trailing bytes";
    WriteFile(Path("offset.bin"), offsetFile);

    struct Case {
        std::string path;
        int kind;
        bool ok;
        std::vector<std::string> records;
    } cases[] = {
        {bundle, 4, true, {"Rpnt/Mac/1.2.3.4@" + bundle, "Rpnt/base/5.6.7.8@" + bundle}},
        {bundle, 8, true, {"Rpnt/Mac/1.2.3.4@" + bundle, "Rpnt/base/5.6.7.8@" + bundle}},
        {roeT, 4, false, {}},  // no component file
        {elf, 9, true, {"ND/Mac/3.3.3.3@" + elf}},
        {bundle, 9, false, {}},  // a folder has no section
        {Path("offset.bin"), 10, true, {"AV/Game/2.0@" + Path("offset.bin")}},
        {elf, 10, false, {}},  // its first word points nowhere sensible
        {bundle, 2, false, {}},
        {bundle, 3, false, {}},
        {bundle, 7, false, {}},
        {bundle, 5, false, {}},  // read by a locator only
        {bundle, 11, false, {}},
    };
    // Messages on stderr are captured until the end and dropped, since many of the cases fail on
    // purpose.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        ComponentRecordList records;
        // The list begins with an old record, so a kind that ReadComponents does not serve must be
        // seen to empty it and not just return false.
        records.PushBack(Version::ComponentRecord(ProductCode("old"), ProductCode("old"), "", ""));
        if (c.kind != 4 && c.kind != 8 && c.kind != 9 && c.kind != 10) {
            EXPECT_FALSE(Version::ReadComponents(c.path, c.kind, records));
            EXPECT_TRUE(records.Empty()) << c.kind;
            continue;
        }
        records.Clear();
        EXPECT_EQ(Version::ReadComponents(c.path, c.kind, records), c.ok) << c.path << " " << c.kind;
        EXPECT_EQ(Texts(records), c.records) << c.path << " " << c.kind;
    }

    // Kind 5 through a locator: RoE, or RoET when the first part is 0; the
    // version is the build alone.
    struct GameCase {
        std::string path;
        std::vector<std::string> records;
    } games[] = {
        {bundle, {"RoE/Game/321@" + bundle}},
        {roeT, {"RoET/Game/77@" + roeT}},
        {Path("Missing.app"), {}},
    };
    for (const GameCase& g : games) {
        ComponentRecordList records;
        EXPECT_EQ(Version::AbsolutePathLocator(g.path, 5, 0).Locate(records), !g.records.empty());
        EXPECT_EQ(Texts(records), g.records);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(ComponentSourceTest, ArchiveComponentFilesAtTheRootOrInAFolder) {
    const std::string archive = Path("Rallypoint.KVR");
    // Three component files in one archive: at the root, in a nested folder, and an empty one that
    // must count as a failure.
    MakeArchive(archive,
                {{"TarnwellComponent.xml", ComponentXml({{"Rpnt", "base", "4.3.2.1"}})},
                 {"Mods/Core.NDMMod/deDE.NDMData/TarnwellComponent.xml", ComponentXml({{"ND", "deDE", "1.0.0.9"}})},
                 {"Empty/TarnwellComponent.xml", ""}});
    // A folder serves as an archive too.
    MakeDirs(Path("Folder/Inner"));
    WriteFile(Path("Folder/Inner/TarnwellComponent.xml"), ComponentXml({{"AV", "Game", "7"}}));
    WriteFile(Path("plain.KVR"), "not an archive at all");
    // What follows # names the folder inside the archive; without it the root file is read. Either
    // slash finds the folder, but the record keeps the path as the caller spelled it.
    struct Case {
        std::string path;
        bool ok;
        std::vector<std::string> records;
    } cases[] = {
        {archive, true, {"Rpnt/base/4.3.2.1@" + archive}},
        {archive + "#Mods/Core.NDMMod/deDE.NDMData",
         true,
         {"ND/deDE/1.0.0.9@" + archive + "#Mods/Core.NDMMod/deDE.NDMData"}},
        {archive + "#Mods\\Core.NDMMod\\deDE.NDMData",
         true,
         {"ND/deDE/1.0.0.9@" + archive + "#Mods\\Core.NDMMod\\deDE.NDMData"}},
        {archive + "#Empty", false, {}},
        {archive + "#Missing", false, {}},
        {Path("Folder") + "#Inner", true, {"AV/Game/7@" + Path("Folder") + "#Inner"}},
        {Path("plain.KVR"), false, {}},
        {Path("missing.KVR"), false, {}},
        {"#Mods", false, {}},
    };
    for (const Case& c : cases) {
        ComponentRecordList records;
        EXPECT_EQ(Version::ReadComponents(c.path, 6, records), c.ok) << c.path;
        EXPECT_EQ(Texts(records), c.records) << c.path;
    }
}

TEST_F(ComponentSourceTest, LocatorsFindTheirPaths) {
    // Current user and local machine, each with its own install folder.
    MakeDirs(Path("user/Game"));
    MakeDirs(Path("machine/Game"));
    // Both has a path under each of the two roots, so the first case shows that the locator's own
    // root is asked before the alternate. Machine\Only has one under the local machine alone, and
    // is found from root 1 by falling back to 2.
    ASSERT_TRUE(KRegCompat::SaveAliasPath("Both", "InstallPath", 1, Path("user/Game").c_str()));
    ASSERT_TRUE(
        KRegCompat::SaveAliasPath("Both", "InstallPath", KRegCompat::kRootLocalMachine, Path("machine/Game").c_str()));
    ASSERT_TRUE(KRegCompat::SaveAliasPath("Machine\\Only", "InstallPath", KRegCompat::kRootLocalMachine,
                                          Path("machine/Game").c_str()));
    struct Case {
        Version::RegistryPath registry;
        int alternate;
        bool ok;
        std::string path;
    } cases[] = {
        {{1, "Both", "InstallPath"}, 2, true, Path("user/Game/App.app")},
        {{1, "Machine/Only", "InstallPath"}, 2, true, Path("machine/Game/App.app")},
        {{1, "Machine/Only", "InstallPath"}, 6, false, ""},  // no alternate root
        {{2, "Machine\\Only", "InstallPath"}, 6, true, Path("machine/Game/App.app")},
        {{1, "Missing", "InstallPath"}, 2, false, ""},
        {{3, "Both", "InstallPath"}, 6, false, ""},
    };
    for (const Case& c : cases) {
        // The stale text shows that a failed GetPath empties the string instead of leaving it
        // alone.
        std::string path = "stale";
        Version::RegistryPathLocator locator(c.registry, c.alternate, "App.app", 4, 0);
        EXPECT_EQ(locator.GetPath(path), c.ok) << c.registry.key;
        EXPECT_EQ(path, c.path) << c.registry.key;
        // A clone answers alike.
        std::string cloned;
        EXPECT_EQ(locator.Clone()->GetPath(cloned), c.ok);
        EXPECT_EQ(cloned, c.path);
    }
    // Slashes in a key become backslashes, which is how Machine/Only in the cases meets the entry
    // saved with a backslash.
    EXPECT_EQ(Version::RegistryPath(1, "a/b/c", "v").key, "a\\b\\c");

    // Kind 1 makes a locator invalid even with a path; the blueprint test relies on this.
    EXPECT_FALSE(Version::AbsolutePathLocator(Path("x"), 1, 0).IsValid());
}

TEST_F(ComponentSourceTest, BlueprintAnswersOnlyForItsOwnPair) {
    const std::string support = Path("Support.bundle");
    MakeBundle(support, {{"Rpnt", "Mac", "1.0.0.1"}, {"Rpnt", "base", "2.0.0.2"}});
    const std::string other = Path("Other.app");
    MakeBundle(other, {{"Tool", "Mac", "9.9.9.9"}});
    auto locator = [](const std::string& path, int kind) {
        return std::make_unique<Version::AbsolutePathLocator>(path, kind, 0);
    };
    // Of the four locators, the one for Other.app is asked first and has no match; support then
    // offers Rpnt/Mac before Rpnt/base, and the former must be passed over to reach 2.0.0.2.
    Version::ComponentBlueprint base(ProductCode("Rpnt"), ProductCode("base"), locator(other, 4), nullptr,
                                     locator(support, 1), locator(support, 8));
    EXPECT_EQ(base.Locators().size(), 2u);  // the null and the invalid locator are dropped
    std::unique_ptr<Version::ComponentRecord> record;
    ASSERT_TRUE(base.FindRecord(record));
    EXPECT_EQ(record->versionText, "2.0.0.2");
    EXPECT_EQ(record->path, support);

    Version::ComponentBlueprint mac(ProductCode("Rpnt"), ProductCode("Mac"), locator(support, 4));
    // The copy must find the same record as mac would, and the out pointer still holding the base
    // record must be replaced.
    Version::ComponentBlueprint copy(mac);
    ASSERT_TRUE(copy.FindRecord(record));
    EXPECT_EQ(record->versionText, "1.0.0.1");

    Version::ComponentBlueprint none(ProductCode("Rpnt"), ProductCode("Win"), locator(support, 4));
    EXPECT_FALSE(none.FindRecord(record));
    EXPECT_EQ(record, nullptr);
}

}  // namespace
