// The tracker field definitions in both of their file shapes.
#include "FaultReporter/Fields/ProjectFields.h"
#include "FaultReporter/ReporterTestSupport.h"

using namespace FaultReporter;

namespace {

// Writes small XML files to a temporary folder, reads them into a field table and compares the
// names in the order the table holds them. ReadFieldData is checked for both file shapes, for full
// tables and for broken files. GetProbixProjectFields is checked on a whole folder, where several
// files can fill one table. A table keeps its entries from one read to the next, so a test that
// reuses one has to count with what is already there.
std::vector<std::string> Names(const SProbixField& table) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < table.count; ++i) names.push_back(table.entries[i].name);
    return names;
}

}  // namespace

// Of the seven values only two are taken. Those marked as not selectable or deleted, those lacking
// an id or a name, and the one nested in another element are left out; of the two with id 5 the
// first stays.
TEST(ProjectFields, FieldValueShape) {
    TestSupport::TempDir dir;
    ReporterTest::WriteFile(dir / "f.xml",
                            "<?xml version=\"1.0\"?><FieldOfDefaultFieldInfo>"
                            "<FieldValue id=\"5\" name=\"b-five\" default=\"true\" other=\"x\"/>"
                            "<FieldValue id=\"6\" name=\"hidden\" selectable=\"false\"/>"
                            "<FieldValue id=\"7\" name=\"gone\" deleted=\"true\"/>"
                            "<FieldValue id=\"5\" name=\"second five\"/>"
                            "<FieldValue name=\"no id\"/><FieldValue id=\"8\"/>"
                            "<FieldValue id=\"9\" name=\"A-nine\" selectable=\"true\"/>"
                            "<SortOrder>name</SortOrder><Other><FieldValue id=\"10\" name=\"deep\"/></Other>"
                            "</FieldOfDefaultFieldInfo>");
    SProbixField table(8);
    EXPECT_EQ(ReadFieldData((dir / "f.xml").c_str(), table), 2u);
    // The SortOrder element causes the sorting; in the file b-five comes first.
    EXPECT_EQ(Names(table), (std::vector<std::string>{"A-nine", "b-five"}));  // sorted, ignoring case
    // The default mark and the id move with their entry when the table is sorted.
    EXPECT_TRUE(table.entries[1].isDefault);
    EXPECT_EQ(table.entries[1].id, 5u);
}

// Here the data sits in child elements rather than attributes. An entry without an id or with an
// empty name is dropped, while a name of 100 characters is kept but cut to 79.
TEST(ProjectFields, IssuePropertyShape) {
    TestSupport::TempDir dir;
    std::string longName(100, 'n');
    ReporterTest::WriteFile(dir / "f.xml",
                            "<ArrayOfIssueProperty>"
                            "<IssueProperty><Id>2</Id><Name>Zeta</Name><Default>true</Default></IssueProperty>"
                            "<IssueProperty><Name>no id</Name></IssueProperty>"
                            "<IssueProperty><Id>3</Id><Name></Name></IssueProperty>"
                            "<IssueProperty><Id>4</Id><Name>" +
                                longName +
                                "</Name></IssueProperty>"
                                "<IssueProperty><Id>5</Id><Name>alpha</Name><Default>True</Default></IssueProperty>"
                                "<SortOrder>name</SortOrder>"
                                "</ArrayOfIssueProperty>");
    SProbixField table(8);
    EXPECT_EQ(ReadFieldData((dir / "f.xml").c_str(), table), 3u);
    // The same SortOrder text that sorts the other shape has no effect in this one.
    EXPECT_EQ(Names(table), (std::vector<std::string>{"Zeta", std::string(79, 'n'), "alpha"}));  // file order
    EXPECT_TRUE(table.entries[0].isDefault);
    // Only "true" in lower case counts as a default; "True" does not.
    EXPECT_FALSE(table.entries[2].isDefault);
}

TEST(ProjectFields, CapacitySortOrderCaseAndMalformedFiles) {
    TestSupport::TempDir dir;
    std::string xml = "<FieldOfDefaultFieldInfo><SortOrder>Name</SortOrder>";
    // Written from 9 down to 1, so that file order and name order differ: sorting would put p1
    // first.
    for (int i = 9; i >= 1; --i)
        xml += "<FieldValue id=\"" + std::to_string(i) + "\" name=\"p" + std::to_string(i) + "\"/>";
    ReporterTest::WriteFile(dir / "p.xml", xml + "</FieldOfDefaultFieldInfo>");
    SProbixField priorities(8);
    // Nine values meet a table of eight places. The return value tells how many were stored, not
    // how many the file had.
    EXPECT_EQ(ReadFieldData((dir / "p.xml").c_str(), priorities), 8u);
    EXPECT_EQ(Names(priorities).front(), "p9");  // "Name" is not "name": file order
    EXPECT_EQ(Names(priorities).back(), "p2");   // the ninth is dropped

    ReporterTest::WriteFile(dir / "bad.xml",
                            "<ArrayOfIssueProperty><IssueProperty><Id>1</Id><Name>kept</Name></IssueProperty><oops>");
    SProbixField table(8);
    EXPECT_EQ(ReadFieldData((dir / "bad.xml").c_str(), table), 0u);
    // A broken file returns 0, yet the entry read before the break stays in the table. A caller
    // must therefore not take 0 to mean that the table is empty.
    EXPECT_EQ(table.count, 1u);
    ReporterTest::WriteFile(dir / "empty.xml", "");
    EXPECT_EQ(ReadFieldData((dir / "empty.xml").c_str(), table), 0u);
    EXPECT_EQ(ReadFieldData((dir / "none.xml").c_str(), table), 0u);
}

// The name is 3 MiB long, so a parser may hand it over in pieces or refuse it; the entry must
// still be kept, with its first 79 characters.
TEST(ProjectFields, ElementTextLargerThanAMebibyteIsRead) {
    TestSupport::TempDir dir;
    std::string huge(3 << 20, 'h');
    ReporterTest::WriteFile(dir / "f.xml", "<ArrayOfIssueProperty><IssueProperty><Id>1</Id><Name>" + huge +
                                               "</Name></IssueProperty></ArrayOfIssueProperty>");
    SProbixField table(8);
    EXPECT_EQ(ReadFieldData((dir / "f.xml").c_str(), table), 1u);
    EXPECT_EQ(std::string(table.entries[0].name), std::string(79, 'h'));
}

// Both priority files go into one table, and an id already taken is skipped across files as well.
// Since priority.xml is read first, id 1 is High and Dup is dropped, while Low with id 2 is added.
// The two files also have different shapes.
TEST(ProjectFields, TheFolderBesideTheBundleLowerCaseNamesFirst) {
    TestSupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "ProbixFields").c_str(), 0755), 0);
    ReporterTest::WriteFile(dir / "ProbixFields/priority.xml",
                            "<FieldOfDefaultFieldInfo><FieldValue id=\"1\" name=\"High\"/></FieldOfDefaultFieldInfo>");
    ReporterTest::WriteFile(dir / "ProbixFields/Priorities.xml",
                            "<ArrayOfIssueProperty><IssueProperty><Id>1</Id><Name>Dup</Name></IssueProperty>"
                            "<IssueProperty><Id>2</Id><Name>Low</Name></IssueProperty></ArrayOfIssueProperty>");
    ReporterTest::WriteFile(
        dir / "ProbixFields/Accounts.xml",
        "<ArrayOfIssueProperty><IssueProperty><Id>1</Id><Name>ann</Name></IssueProperty></ArrayOfIssueProperty>");
    SProbixProjectFields fields;
    EXPECT_TRUE(GetProbixProjectFields(fields, dir.Path()));
    EXPECT_EQ(Names(fields.priorities), (std::vector<std::string>{"High", "Low"}));
    EXPECT_EQ(Names(fields.accounts), (std::vector<std::string>{"ann"}));
    // A missing file leaves its table empty and does not make the call fail.
    EXPECT_EQ(fields.modules.count, 0u);
    SProbixProjectFields none;
    EXPECT_FALSE(GetProbixProjectFields(none, dir / "nowhere"));
}
