/*
 * Checks the file, registry, shortcut and uninstall operations against a temporary install folder.
 * Most tests put an XML fragment through Check, which parses it, validates it and runs the
 * conflict check, and then look for a message in the collected statuses. Others call an operation,
 * the uninstall writer or a utility directly. The conflict manager, the extra uninstall elements,
 * the conditions and the product data are shared and survive between cases, so the tests clear
 * them or order their cases to suit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Operations/FileSystemOperations.h"
#include "Agent/Installer/Operations/RegistryOperations.h"
#include "Agent/Installer/Operations/ShortcutOperations.h"
#include "Agent/Installer/Operations/UninstallData.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"

using namespace Agent::Installer;
namespace fs = std::filesystem;

namespace {

class InstallOperations : public InstallerTest::CleanInstaller {
protected:
    // The base SetUp has to run first, because the root folder is made under m_home. The install
    // location uses backslashes and ends with one, so relative paths can be appended to it.
    void SetUp() override {
        CleanInstaller::SetUp();
        m_root = m_home.Dir().Path() + "/inst";
        fs::create_directories(m_root);
        GetInstallerState().installLocation = InstallerToBackslashes(m_root) + "\\";
    }
    // The body inside one pass and a "user" target; the operations' phases up to the conflict check.
    bool Check(const std::string& body) {
        m_list.DeleteAll();
        m_statuses.clear();
        // Without this reset, a case that is meant to fail would also stop the next one.
        GetInstallerEngine().Reset();  // a failed phase asked for a stop
        FileListParser parser(m_list);
        std::string xml =
            "<multipass_install><pass><target location=\"user\">" + body + "</target></pass></multipass_install>";
        InstallerStatus loaded = parser.LoadXMLFromMemory(xml.data(), static_cast<int>(xml.size()));
        if (!loaded.IsOk()) {
            m_statuses.push_back(loaded);
            return false;
        }
        // The conflict check runs only when validation succeeds. A parse error has already
        // returned with its status, so Messages covers whichever step failed first.
        return m_list.Validate(m_statuses) && m_list.ConflictCheck(m_statuses);
    }
    std::string Messages() const { return StatusListText(m_statuses); }
    // Gives the backslash form of a path below the root, which is the form the conflict manager
    // and the utilities are given here.
    std::string P(const std::string& rel) const { return InstallerToBackslashes(m_root + "/" + rel); }

    std::string m_root;
    FileOperationList m_list;
    StatusList m_statuses;
};

TEST_F(InstallOperations, DeleteAndMustExist) {
    fs::create_directories(m_root + "/full");
    InstallerTest::WriteText(m_root + "/full/x", "x");
    fs::create_directories(m_root + "/empty");
    struct Case {
        const char* body;
        bool passes;
        const char* message;
    } cases[] = {
        {"<delete path=\"full\" type=\"folder\"/>", false, "(DeleteFile::ConflictCheck/not empty)"},
        {"<delete path=\"full\" type=\"folder\" optional=\"1\"/>", true, ""},
        {"<delete path=\"empty\" type=\"folder\"/>", true, ""},
        {"<delete path=\"missing\" optional=\"1\"/>", true, ""},
        {"<delete path=\"missing\"/>", true, "(ConflictManager::DeleteFile/missing)"},
        {"<delete path=\"full\\x\" warning=\"careful\"/>", true, "careful"},
        {"<delete/>", false, "Path not specified."},
        {"<delete path=\"x\" type=\"File\"/>", false, "Unrecognized delete type \"File\". (DeleteFile::SetType)"},
        {"<must_exist path=\"full\\x\" type=\"file\"/>", true, ""},
        {"<must_exist path=\"full\\nope\" type=\"file\"/>", false, "<RequiredFilefull/nopeMissing>"},
        {"<must_exist path=\"full\" type=\"file\" warning=\"soft\"/>", true, "soft"},
        {"<must_exist path=\"full\"/>", false, "Type not specified."},
        {"<create_folder path=\"f\" option_message=\"m\"/>", false, "(UninstallInfo::ValidateForFolder)"},
        {"<create_folder path=\"f\" uninstall=\"recursive\" option_message=\"m\"/>", true, ""},
        {"<create_folder path=\"..\\..\\out\" optional=\"1\"/>", true, ""},
    };
    for (const Case& c : cases) {
        // The manager remembers the paths registered by earlier cases, and these cases reuse the
        // same names, so it is emptied each time.
        GetConflictManager().Clear();
        EXPECT_EQ(Check(c.body), c.passes) << c.body << ": " << Messages();
        // An empty expected message is found in any text, so for those rows the pass result alone
        // is tested.
        EXPECT_NE(Messages().find(c.message), std::string::npos) << c.body << ": " << Messages();
    }
}

TEST_F(InstallOperations, OutsideAPassIsRefused) {
    m_list.DeleteAll();
    FileListParser parser(m_list);
    std::string xml =
        "<multipass_install><target location=\"user\"><create_folder path=\"f\"/></target>"
        "</multipass_install>";
    ASSERT_TRUE(parser.LoadXMLFromMemory(xml.data(), static_cast<int>(xml.size())).IsOk());
    // Parsing accepts a target outside a pass; the refusal comes when the folder is registered in
    // the conflict check.
    EXPECT_FALSE(m_list.ConflictCheck(m_statuses));
    EXPECT_NE(Messages().find("must be wrapped inside a <pass> block. (ConflictManager::AddFolder)"),
              std::string::npos);
}

TEST_F(InstallOperations, ShortcutsAndRegistryChecks) {
    // The file behind path="game" has to exist; "nothing" is left missing, which fails unless the
    // shortcut is optional.
    InstallerTest::WriteText(m_root + "/game", "#!");
    struct Case {
        const char* body;
        bool passes;
        const char* message;
    } cases[] = {
        {"<create_shortcut path=\"game\" origin=\"user\" shortcut_name=\"Game\"/>", true, ""},
        {"<create_shortcut path=\"nothing\" origin=\"user\" shortcut_name=\"Game\"/>", false, "<Filenothing"},
        {"<create_shortcut path=\"nothing\" origin=\"user\" shortcut_name=\"G\" optional=\"1\"/>", true, ""},
        {"<create_shortcut path=\"game\" origin=\"User\" shortcut_name=\"G\"/>", false, "(CreateShortcut::SetOrigin)"},
        {"<create_shortcut path=\"game\" shortcut_name=\"G\" uninstall=\"recursive\" origin=\"user\"/>", false,
         "(UninstallInfo::ValidateForFile)"},
        {"<launch_on_shutdown/>", false, "(LaunchOnShutdown::Validate)"},
        {"<registry_key key_name=\"K\" value_name=\"V\" where=\"User\" string=\"s\"/>", false,
         "(CreateRegistryKey::SetRegistryDestination)"},
        {"<registry_key key_name=\"K\" value_name=\"V\" where=\"user\"/>", false, "key type left unspecified"},
        {"<remove_registry_key key=\"K\" value=\"V\"/>", false, "(RemoveRegistryKey::Validate)"},
        {"<add_remove_programs product=\"P\" icon_path=\"i\"/>", false, "Path to uninstaller left unspecified"},
        {"<update_add_remove_programs_version/>", true, ""},
    };
    for (const Case& c : cases) {
        GetConflictManager().Clear();
        EXPECT_EQ(Check(c.body), c.passes) << c.body << ": " << Messages();
        EXPECT_NE(Messages().find(c.message), std::string::npos) << c.body << ": " << Messages();
    }
    // The list is shared and keeps growing, so it is cleared before its size is compared.
    ExtraUninstallElements().clear();
    // The parser turns the entities into plain characters and the uninstall element must escape
    // them again. The value's data is not written, just key, value name and flags: 4 for "machine"
    // here, 1 for "user" below.
    ASSERT_TRUE(Check("<registry_key key_name=\"K&quot;&lt;\" value_name=\"V\" where=\"machine\" dword=\"3\"/>"));
    ASSERT_EQ(ExtraUninstallElements().size(), 1u);
    EXPECT_EQ(ExtraUninstallElements()[0], "<remove_registry_key key=\"K&quot;&lt;\" value=\"V\" flags=\"4\" />");
    // A key too long for a formatting buffer is written whole, never cut inside an entity.
    ExtraUninstallElements().clear();
    // Each ampersand grows to the five characters of its entity, so the key takes 5000 * 5 = 25000
    // characters in the written element.
    std::string longKey(5000, '&');
    ASSERT_TRUE(Check("<registry_key key_name=\"" + InstallerReplaceAll(longKey, "&", "&amp;") +
                      "\" value_name=\"V\" where=\"user\" dword=\"1\"/>"));
    ASSERT_EQ(ExtraUninstallElements().size(), 1u);
    EXPECT_EQ(ExtraUninstallElements()[0].size(),
              std::string("<remove_registry_key key=\"\" value=\"V\" flags=\"1\" />").size() + 5000 * 5);
    // The refused keys contain a forward slash or begin with a dot part. The accepted one has its
    // ".." further in and stays below its first part.
    for (const char* key : {"x/../../y", "..", ".\\k", "a/b"}) EXPECT_FALSE(InstallerIsStoreKey(key)) << key;
    EXPECT_TRUE(InstallerIsStoreKey("Tarnwell\\Game\\..\\x"));
}

TEST_F(InstallOperations, AWindowsInstallEndsWithItsUninstallData) {
    // The order matters: the registry key set for the second case stays in the product data, so
    // the create case has to come first.
    const std::pair<bool, const char*> cases[] = {{false, "CreateUninstallData"}, {true, "UpdateUninstallData"}};
    for (const auto& c : cases) {
        GetConditions().Set("Win32", true);
        if (c.first) GetInstallerProductData().Set("BaseUninstallRegistryKey", "k");
        m_list.DeleteAll();
        FileListParser parser(m_list);
        std::string xml = "<install></install>";
        ASSERT_TRUE(parser.LoadXMLFromMemory(xml.data(), static_cast<int>(xml.size())).IsOk());
        // The uninstall step needs a target path around it, which accounts for three operations on
        // top of the frame's three.
        ASSERT_EQ(m_list.Size(), 6u);  // after BeginInstall and OpenPass, before FinishInstall
        EXPECT_STREQ(m_list.At(2)->ClassName(), "OpenTargetPath");
        EXPECT_STREQ(m_list.At(3)->ClassName(), c.second);
        EXPECT_STREQ(m_list.At(4)->ClassName(), "CloseTargetPath");
    }
}

TEST_F(InstallOperations, LaunchOnShutdownStaysInTheInstall) {
    InstallerState& state = GetInstallerState();
    // The path of the operation is taken relative to the target path, here the install location
    // itself.
    state.targetPath = state.installLocation;
    LaunchOnShutdown op;
    // Two steps up from the root leave the install folder, so Postflight answers with a warning
    // and the stored command stays empty.
    op.path = "..\\..\\bin\\sh";
    EXPECT_EQ(op.Postflight().Code(), kWarning);
    EXPECT_EQ(state.launchOnShutdown, "");
    op.path = "game";
    EXPECT_TRUE(op.Postflight().IsOk());
    // The result is a full path with forward slashes. This test creates no such file, so
    // Postflight does not depend on its existence.
    EXPECT_EQ(state.launchOnShutdown, m_root + "/game");
}

TEST_F(InstallOperations, UninstallEntriesAndTheUpdate) {
    // The entries below hold pointers to these objects, so the objects have to outlive them.
    UninstallInfo normal, skip{kUninstallNever, ""}, recursive{kUninstallRecursive, "a \"b\" & <c>"};
    UninstallEntries files{{"\\g\\a.txt", &normal}, {"\\g\\Game.lnk.txt", &normal}, {"\\g\\hidden", &skip}};
    UninstallEntries folders{{"\\g\\saves", &recursive}};
    // Files come before folders and the entry marked as never uninstalled gets no line. The name
    // with ".lnk" in it is written as optional, and the option message is escaped for use in an
    // attribute.
    EXPECT_EQ(UninstallEntryLines(files, folders),
              "<uninstall_file path=\"/g/a.txt\"  />\r\n"
              "<uninstall_file path=\"/g/Game.lnk.txt\"  optional=\"1\" />\r\n"
              "<uninstall_folder path=\"/g/saves\" type=\"recursive\" option_message=\"a &quot;b&quot; &amp; "
              "&lt;c&gt;\" />\r\n");

    // The old file lists a folder this run removes: that entry and its contents go.
    fs::create_directories(m_root + "/old");
    // The updater takes its removals and additions from the conflict manager, so both must be
    // registered before the old text is loaded.
    ASSERT_TRUE(GetConflictManager().DeleteFolder(1, P("old")).IsOk());
    ASSERT_TRUE(GetConflictManager()
                    .AddFolder(1, P("new"), UninstallInfo::Default(), ConflictResolution(), false, true)
                    .IsOk());
    std::string old = "<?xml version=\"1.0\"?><uninstall product=\"p\"><uninstall_folder path=\"" +
                      InstallerToSlashes(P("old")) +
                      "\"><x/></uninstall_folder><uninstall_file path=\"/k\" /></uninstall>";
    UninstallXMLUpdater updater;
    ASSERT_TRUE(updater.LoadXMLFromMemory(old.data(), static_cast<int>(old.size())).IsOk());
    // The kept entry for /k comes first and the new folder follows. The opening tag is written
    // anew, so the old product "p" does not carry over.
    EXPECT_EQ(updater.Text(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<uninstall product=\"\">"
              "<uninstall_file path=\"/k\" /><uninstall_folder path=\"" +
                  InstallerToSlashes(P("new")) + "\"  />\r\n</uninstall>");
}

TEST_F(InstallOperations, Utilities) {
    fs::create_directories(m_root + "/d/sub");
    InstallerTest::WriteText(m_root + "/d/f", "x");
    std::vector<std::string> files, folders;
    // The call returns false yet leaves what it found in both lists, so filled lists are no sign
    // of success.
    EXPECT_FALSE(InstallerListTree(P("d"), files, folders, 1));
    EXPECT_EQ(files, std::vector<std::string>{P("d\\f")});
    EXPECT_EQ(folders, std::vector<std::string>{P("d\\sub")});

    // 2^62 bytes is more than a real disk offers, so this request must fail, while 0 bytes must
    // pass. The folder does not exist yet, and the check has to cope with that.
    for (std::uint64_t needed : {std::uint64_t{0}, std::uint64_t{1} << 62}) {
        InstallerStatus s = InstallerCheckDiskSpace(P("not\\yet"), "Game", "{DiskIsTooFullFor%s}", needed);
        EXPECT_EQ(s.Code(), needed == 0 ? kSuccess : kError);
        if (needed != 0) {
            EXPECT_EQ(s.DetailCode(), kDetailNoRoom);
        }
    }

    // A mark belongs to the pair of name and number: the same name with 4, or another name with 3,
    // is not marked.
    InstallerMarkEntry("a.KVR", 3, 8);
    EXPECT_TRUE(InstallerIsEntryMarked("a.KVR", 3));
    EXPECT_FALSE(InstallerIsEntryMarked("a.KVR", 4));
    EXPECT_FALSE(InstallerIsEntryMarked("b.KVR", 3));
    InstallerClearEntryMarks();
    EXPECT_FALSE(InstallerIsEntryMarked("a.KVR", 3));
}

}  // namespace
