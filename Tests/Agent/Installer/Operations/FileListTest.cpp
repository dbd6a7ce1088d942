/*
 * Feeds XML install scripts to FileListParser and checks the operations it makes, then runs some
 * of those lists through their phases. While parsing, conditions and datasets decide which
 * elements become operations, and replace elements change the symbols that later elements see.
 * Afterwards the tests inspect class names or messages, or call Validate, Preflight, Execute and
 * Postflight on the list. Conditions, symbols, product data, the log and the installer state are
 * global, so what a test sets there stays in force for its later loads. The last test checks the
 * attribute table on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Operations/MessageOperations.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

class FileList : public InstallerTest::CleanInstaller {
protected:
    // Starts from an empty list and reverted symbols, so one test can load several documents
    // without operations or replaced symbols carrying over. Conditions are left alone, so those
    // set before the first load still count in the next.
    InstallerStatus Load(const std::string& xml) {
        m_list.DeleteAll();
        GetSymbols().Revert();
        FileListParser parser(m_list);
        return parser.LoadXMLFromMemory(xml.data(), static_cast<int>(xml.size()));
    }
    // Lists the class names in list order, so one comparison checks which operations were made and
    // in what sequence.
    std::vector<std::string> Classes() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < m_list.Size(); ++i) names.push_back(m_list.At(i)->ClassName());
        return names;
    }
    FileOperationList m_list;
};

TEST_F(FileList, InstallMakesItsFrameAndConditionsChooseTheContent) {
    GetConditions().Set("A", true);
    const std::string xml =
        "<install>"
        "<if true_condition=\"A\"><then><log message=\"a\"/></then><else><warn message=\"not a\"/></else>"
        "<log message=\"after else\"/></if>"
        "<if true_condition=\"B\"><flunk message=\"b\"/><else><log message=\"not b\"/></else></if>"
        "<else><flunk message=\"stray else\"/></else>"
        "<nonfatal><progress message=\"p\"/></nonfatal>"
        "<pass/>"
        "</install>";
    // A is set and B is not. The first "if" makes "a" and "after else", the second makes "not b",
    // and the "else" outside an "if" makes nothing, which gives the three logs. The install
    // element itself adds BeginInstall, the first OpenPass and FinishInstall.
    EXPECT_EQ(Load(xml).Code(), kSuccess);
    EXPECT_EQ(Classes(), (std::vector<std::string>{"BeginInstall", "OpenPass", "Installer::Log", "Installer::Log",
                                                   "Installer::Log", "BeginNonfatal", "ProgressMessage", "EndNonfatal",
                                                   "OpenPass", "FinishInstall"}));
}

// Whatever an "if" decided, the elements after its end are made: its
// decision ends with it, and an enclosing "if" decides again.
TEST_F(FileList, ElementsAfterAnIfAreMadeWhateverItsCondition) {
    GetConditions().Set("T", true);
    // An empty outer means no enclosing "if" at all. T was set and F was not, so the names say
    // what each condition yields.
    for (const char* outer : {"", "T", "F"}) {
        for (const char* inner : {"T", "F"}) {
            for (bool withElse : {false, true}) {
                std::string xml =
                    std::string("<if true_condition=\"") + inner + "\">" +
                    (withElse ? "<then><progress message=\"x\"/></then><else><progress message=\"y\"/></else>"
                              : "<progress message=\"x\"/>") +
                    "</if><log message=\"after the if\"/>";
                if (*outer) xml = std::string("<if true_condition=\"") + outer + "\">" + xml + "</if>";
                ASSERT_EQ(Load("<install>" + xml + "<warn message=\"at the end\"/></install>").Code(), kSuccess);
                const std::vector<std::string> made = Classes();
                const bool outerMakes = std::string(outer) != "F";
                const auto count = [&made](const char* name) { return std::count(made.begin(), made.end(), name); };
                SCOPED_TRACE(xml);
                // With an "else" one of the two progress elements is made whatever inner says;
                // without one it takes a true inner. For outer "T", inner "F" and no "else" the
                // count is 0, yet the log after the inner "if" is still made.
                EXPECT_EQ(count("ProgressMessage"), outerMakes && (withElse || std::string(inner) == "T") ? 1 : 0);
                EXPECT_EQ(count("Installer::Log"), outerMakes ? 1 : 0);
                // The warn stands after the outer "if", so even a false outer must not suppress
                // it.
                EXPECT_EQ(count("Warn"), 1);
            }
        }
    }
}

TEST_F(FileList, UnknownElementsAndAttributes) {
    // Element names go through the same lookup as attributes, so an unknown element is reported as
    // an unrecognized attribute. Two names are unknown here and the returned status carries the
    // later one.
    InstallerStatus s = Load("<install><bogus><log message=\"inside\"/></bogus><install_directx/></install>");
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "Unrecognized attribute \"install_directx\". (AttributeParser::Parse)");
    EXPECT_EQ(m_list.Size(), 4u);  // the log inside the unknown element is still made

    s = Load("<multipass_install><warn text=\"x\" message=\"kept\" other=\"y\"/></multipass_install>");
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "Unrecognized attribute \"other\". (AttributeParser::Parse)");
    // A multipass_install opens no pass of its own, so the list is BeginInstall, Warn and
    // FinishInstall, with the warn at index 1. An unknown attribute does not discard the operation
    // or the message it was given.
    ASSERT_EQ(m_list.Size(), 3u);
    EXPECT_EQ(m_list.At(1)->Validate().Message(), "kept");

    // A bad attribute keeps the opening operation from being made, but the closing tag still adds
    // its own: EndNonfatal appears without BeginNonfatal. The one OpenPass comes from the install
    // element, not from the refused pass.
    s = Load("<install><pass x=\"1\"/><nonfatal y=\"1\"></nonfatal></install>");
    EXPECT_EQ(s.Message(), "Unrecognized attribute. <ContactTechSupport> (BeginNonfatal::Create)");
    EXPECT_EQ(Classes(), (std::vector<std::string>{"BeginInstall", "OpenPass", "EndNonfatal", "FinishInstall"}));
    // The same holds for the frame: BeginInstall is refused and FinishInstall remains.
    s = Load("<multipass_install a=\"1\"></multipass_install>");
    EXPECT_EQ(s.Message(), "Unrecognized attribute. <ContactTechSupport> (BeginInstall::Create)");
    EXPECT_EQ(Classes(), (std::vector<std::string>{"FinishInstall"}));
}

TEST_F(FileList, SkippedElementsNeverReachTheirFactory) {
    // An "if" without a condition is false. The bad attributes inside would turn the status into
    // an error if the elements were created, so success shows they were skipped first.
    EXPECT_EQ(Load("<install><if><pass bad=\"1\"/><log nope=\"1\"/></if></install>").Code(), kSuccess);
    EXPECT_EQ(Classes(), (std::vector<std::string>{"BeginInstall", "OpenPass", "FinishInstall"}));
}

TEST_F(FileList, NestingDepth) {
    // The depth includes the outermost "if", which is false. The inner ones are true because X is
    // not set, so the log depends on whether the outermost decision is still remembered.
    auto nested = [](int depth) {
        std::string xml = "<install><if>";
        for (int i = 1; i < depth; ++i) xml += "<if false_condition=\"X\">";
        xml += "<log message=\"deep\"/>";
        for (int i = 0; i < depth; ++i) xml += "</if>";
        return xml + "</install>";
    };
    // The outermost "if" is false: at 32 levels its bit still counts, at 33
    // it has been pushed out of the word and the content is made.
    EXPECT_EQ(Load(nested(32)).Code(), kSuccess);
    // Three operations are the bare frame of BeginInstall, OpenPass and FinishInstall; a fourth is
    // the log.
    EXPECT_EQ(m_list.Size(), 3u);
    EXPECT_EQ(Load(nested(33)).Code(), kSuccess);
    EXPECT_EQ(m_list.Size(), 4u);
}

TEST_F(FileList, ReplaceSetsSymbolsForTheRestOfTheList) {
    GetSymbols().Set("Name", "base");
    // The replacement text is expanded before the symbol is set, so {Name}-more becomes base-more
    // instead of referring to itself. The second replace sits in a false "if" and must not take
    // effect.
    const std::string xml =
        "<install><replace symbol=\"Name\" with=\"{Name}-more\"/><log message=\"{Name}\"/>"
        "<if><replace symbol=\"Name\" with=\"skipped\"/></if></install>";
    EXPECT_EQ(Load(xml).Code(), kSuccess);
    // A replace makes no operation, so the log directly follows BeginInstall and OpenPass at index
    // 2.
    EXPECT_EQ(m_list.At(2)->Validate().Message(), "base-more");
    EXPECT_EQ(Load("<install><replace with=\"x\"/></install>").Message(),
              "A replace tag is missing its symbol. <ContactTechSupport> (FileListParser::CreateSymbol)\n");
    EXPECT_EQ(Load("<install><log message=\"{Name}\"/></install>").Code(), kSuccess);
    EXPECT_EQ(m_list.At(2)->Validate().Message(), "base");  // reverted for the next list
}

class NoDatasets : public BaseProductSpecific {
public:
    // Looks at the last word alone, so the list must not be empty.
    bool IsDatasetSelected(const std::vector<std::string>& words) override { return words.back() == "kept"; }
};

TEST_F(FileList, DatasetsAskTheProduct) {
    GetInstallerEngine().SetProduct(std::make_unique<NoDatasets>());
    const std::string xml =
        "<install><dataset name=\"dropped\"><log message=\"x\"/><if><else><log message=\"y\"/></else></if>"
        "<dataset name=\"kept\"><log message=\"z\"/></dataset></dataset></install>";
    EXPECT_EQ(Load(xml).Code(), kSuccess);
    // The log and the "else" content in the dropped dataset are skipped, but the nested dataset
    // asks the product again and its log is made. That is the frame of three plus one.
    ASSERT_EQ(m_list.Size(), 4u);
    EXPECT_EQ(m_list.At(2)->Validate().Message(), "z");
}

TEST_F(FileList, MessageOperationsThroughThePhases) {
    GetSymbols().Set("Product", "Ashen Vale");
    GetInstallerProductData().Set("DisplayProductName", "Ashen Vale");
    GetInstallerEngine().installFolder = "\\games\\av\\";
    GetConditions().Set("FullInstallHC", true);
    GetConditions().Set("MigrationInstallHC", true);
    GetInstallerLocalization().Set("Installing%sTo%sOn%s", "Installing %s to %s on %s.");
    const std::string xml =
        "<install><warn message=\"{Product} {Missing}\"/><nonfatal><flunk/></nonfatal>"
        "<progress message=\"one\"/><progress message=\"two\"/></install>";
    // The phases below run in the order Validate, Preflight, Execute, Postflight on one list, and
    // the same status list collects from all of them.
    ASSERT_EQ(Load(xml).Code(), kSuccess);
    StatusList statuses;
    EXPECT_TRUE(m_list.Validate(statuses));
    // The one status is the warn's. The flunk without a message adds none here, and a symbol that
    // is not set stays in its braces.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].Message(), "Ashen Vale {Missing}");
    EXPECT_TRUE(m_list.Preflight(statuses));
    std::string log = GetInstallLog().Entries();
    // With both conditions set the heading names the migration installer, and the folder is logged
    // with forward slashes.
    EXPECT_NE(log.find("Installing Ashen Vale - 2.x.x Migration Installer to /games/av/ on "), std::string::npos);
    EXPECT_TRUE(m_list.Execute(statuses));
    // Both progress messages go to the same text of the board, so the later one is left.
    EXPECT_EQ(GetStatusBoard().GetText(2), "two");
    // The end of the nonfatal block has to clear the flag again, or later failures would count as
    // nonfatal.
    EXPECT_FALSE(GetInstallerState().IsNonfatal());
    EXPECT_TRUE(m_list.Postflight(statuses));
    // The log holds markup, so the angle brackets of the message are stored as entities.
    EXPECT_NE(GetInstallLog().Entries().find("&lt;InstallSuccessful&gt;\r\n"), std::string::npos);

    // A flunk that has a message fails Validate even inside a nonfatal block.
    ASSERT_EQ(Load("<install><nonfatal><flunk message=\"stop\"/></nonfatal></install>").Code(), kSuccess);
    StatusList failed;
    EXPECT_FALSE(m_list.Validate(failed));
    EXPECT_EQ(failed.back().Message(), "stop");
}

TEST_F(FileList, PassNumbersCountInEveryPhase) {
    ASSERT_EQ(Load("<multipass_install><pass/><pass/><pass/></multipass_install>").Code(), kSuccess);
    int seen = -1;
    // Copies the current pass number out whenever Validate or Execute runs. It writes through a
    // reference because the list takes ownership of the object.
    class Peek : public FileOperation {
    public:
        explicit Peek(int& seen) : m_seen(seen) {}
        InstallerStatus Validate() override { return Record(); }
        InstallerStatus Execute() override { return Record(); }
        const char* ClassName() const override { return "Peek"; }

    private:
        InstallerStatus Record() {
            m_seen = GetInstallerState().passNumber;
            return InstallerStatus();
        }
        int& m_seen;
    };
    // Appended behind FinishInstall, so it runs after the three passes have been opened and should
    // see 3. The second check, in Execute, shows that the count started over instead of reaching
    // 6.
    m_list.Append(std::make_unique<Peek>(seen));
    StatusList statuses;
    EXPECT_TRUE(m_list.Validate(statuses));
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(GetInstallerState().passNumber, 0);  // released after the phase
    EXPECT_TRUE(m_list.Execute(statuses));
    EXPECT_EQ(seen, 3);
}

struct Record {
    std::vector<std::string> seen;
};

TEST(AttributeParser, TableOrderLimitsAndCase) {
    auto store = [](Record& r, const char* v) {
        r.seen.push_back(v);
        return InstallerStatus();
    };
    std::vector<std::string> names;
    for (int i = 0; i < 1025; ++i) names.push_back("a" + std::to_string(i));
    // The entries point into the strings of names, so names must be complete before this loop: a
    // later push_back could move the strings.
    std::vector<std::pair<const char*, AttributeParser<Record>::Handler>> entries;
    for (const std::string& n : names) entries.emplace_back(n.c_str(), store);
    AttributeParser<Record> big(entries);
    // 1025 entries are offered and 1024 are kept, so a1023 is the last one found and a1024 is
    // unknown.
    EXPECT_EQ(big.Size(), 1024u);
    Record b;
    EXPECT_TRUE(big.Parse(b, "a1023", "last").IsOk());
    EXPECT_EQ(big.Parse(b, "a1024", "past").Code(), kError);
    // Of two entries with the same name the first wins; the second would return a warning and
    // store nothing.
    AttributeParser<Record> table{{"path", store},
                                  {"path", [](Record&, const char*) { return InstallerStatus::Warning("second"); }},
                                  {"size", store}};
    Record r;
    // Names and values alternate, and a null pointer ends the array.
    const char* attributes[] = {"x", "1", "path", "p", "Path", "P", "size", "9", nullptr};
    InstallerStatus s = table.ParseAll(r, attributes);
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "Unrecognized attribute \"Path\". (AttributeParser::Parse)");
    // Parsing goes on after an unknown name, so "9" is stored although "x" and "Path" failed.
    // Names are case-sensitive, and the status keeps the last error.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"p", "9"}));
    // Leading digits decide the flag: 12abc counts as 12, and text without a leading number counts
    // as 0.
    EXPECT_TRUE(AttributeFlag("12abc"));
    EXPECT_FALSE(AttributeFlag("0"));
    EXPECT_FALSE(AttributeFlag("x"));
}

}  // namespace
