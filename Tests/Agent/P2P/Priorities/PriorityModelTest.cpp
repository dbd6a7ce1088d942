#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Agent/P2P/Priorities/PriorityModel.h"
#include "Support/TestSupport.h"

using namespace Shared::BitTorrent;

namespace {

void Parsed(PriorityModel& model, const std::string& text) { model.Parse(text.data(), text.size()); }

std::vector<int32_t> Chunks(const PriorityModel& model, std::size_t record, std::size_t bin) {
    const auto& bins = model.Records().at(record).bins;
    return bin < bins.size() ? bins[bin] : std::vector<int32_t>{};
}

PriorityFileInfo File(const std::string& name, int64_t size, std::vector<int64_t> priorities = {},
                      bool accepted = true) {
    PriorityFileInfo file;
    file.name = name;
    file.path = "Game/" + name;
    file.size = size;
    file.streaming = true;
    file.accepted = accepted;
    file.priorities = std::move(priorities);
    return file;
}

}  // namespace

TEST(PriorityFile, ParsesRecordsAndRanges) {
    PriorityModel model;
    Parsed(model,
           "[FileName=Data/a.kvr]\r\n [FileSizeBytes=9000000000]\n[ChunkSizeBytes=16384]\n[PriorityCount=2]\n"
           "<0;4>:1;\n<3;3>:0;\n<5;7>:2;\n[Comment]\n[FileName=b.kvr]\n[PriorityCount=0]\n"
           "[FileName=c.kvr]\n[PriorityCount=1]\n<9;10>:0;");  // no line break at the end
    ASSERT_EQ(model.Records().size(), 3u);
    const PriorityFileRecord& a = model.Records()[0];
    EXPECT_EQ(a.name, "Data/a.kvr");
    EXPECT_EQ(a.fileSize, 9000000000);
    EXPECT_EQ(a.chunkSize, 16384);
    EXPECT_EQ(Chunks(model, 0, 1), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(Chunks(model, 0, 0).empty());  // <3;3> adds nothing but counts
    // The third range line belongs to the next record.
    EXPECT_EQ(model.Records()[1].name, "b.kvr");
    EXPECT_EQ(Chunks(model, 1, 2), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(Chunks(model, 2, 0), (std::vector<int32_t>{9}));
}

TEST(PriorityFile, SkipsControlAndHighBytesBeforeEachLineAndEndsLinesAtCr) {
    PriorityModel model;
    Parsed(model, "\x01\xff \xa0[FileName=a]\r\t[PriorityCount=1]\r\r\x85<0;2>:0;");
    ASSERT_EQ(model.Records().size(), 1u);
    EXPECT_EQ(model.Records()[0].name, "a");
    EXPECT_EQ(Chunks(model, 0, 0), (std::vector<int32_t>{0, 1}));
}

TEST(PriorityFile, MalformedLinesEndTheParse) {
    const char* tails[] = {"# comment\n", "x\n",         "<1;2:0;\n",     "<1;2>0;\n",
                           "<1;2>:0\n",   "<1;2>:-1;\n", "<1;2>:70000;\n"};
    for (const char* tail : tails) {
        PriorityModel model;
        Parsed(model, std::string("[FileName=a]\n[PriorityCount=0]\n") + tail + "[FileName=b]\n[PriorityCount=0]\n");
        ASSERT_EQ(model.Records().size(), 1u) << tail;
        EXPECT_EQ(model.Records()[0].name, "a");
    }
    // Unfinished records are dropped; a bracket line without "=" or "]" is ignored.
    PriorityModel model;
    Parsed(model, "[FileName=a\n[FileName=b]\n[PriorityCount=2]\n<0;1>:0;\n");
    EXPECT_TRUE(model.Records().empty());
}

// Ranges and bin numbers that would take more memory than the bound end the
// parse like a malformed line; the records finished before stay.
TEST(PriorityFile, RecordsThatWouldTakeTooMuchMemoryEndTheParse) {
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "<0;262144>:0;\n";
    std::string manyBins;
    for (int i = 0; i < 30; ++i) manyBins += "[PriorityCount=1]\n<0;0>:65534;\n";
    for (const std::string& body : {wide, manyBins}) {
        PriorityModel model;
        Parsed(model, "[FileName=a]\n[PriorityCount=0]\n[FileName=b]\n[PriorityCount=40]\n" + body +
                          "[FileName=c]\n[PriorityCount=0]\n");
        ASSERT_FALSE(model.Records().empty());
        EXPECT_EQ(model.Records().front().name, "a");
        EXPECT_NE(model.Records().back().name, "c");
    }
}

TEST(PriorityFile, NamesMatchWithoutFolderOrCaseAndTheLaterWins) {
    PriorityModel model;
    Parsed(model,
           "[FileName=Data\\A.kvr]\n[PriorityCount=1]\n<0;1>:0;\n"
           "[FileName=other/a.KVR]\n[PriorityCount=1]\n<0;1>:3;\n");
    const PriorityFileRecord* found = model.FindRecord("a.kvr");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "other/a.KVR");
    EXPECT_EQ(model.FindRecord("b.kvr"), nullptr);
}

TEST(PriorityFile, LoadReadsAFileAndIgnoresAMissingOne) {
    TestSupport::TempDir dir;
    std::string path = dir.Path() + "/prio.txt";
    std::ofstream(path) << "[FileName=a]\n[PriorityCount=0]\n";
    PriorityModel model;
    model.Load(path);
    EXPECT_EQ(model.Records().size(), 1u);
    PriorityModel missing;
    missing.Load(dir.Path() + "/none.txt");
    missing.Load("");
    EXPECT_TRUE(missing.Records().empty());
}

TEST(PieceBins, WithoutPriorityListsEveryPieceIsBinZero) {
    PriorityModel model;
    model.Init({File("a", 40), File("b", 40, {}, false)}, 16, 5);
    EXPECT_EQ(model.Bins(), (std::vector<int32_t>(5, 0)));
    EXPECT_EQ(model.BinCount(), 0);
}

TEST(PieceBins, FromPriorityListsTagsAndRecords) {
    // Piece length 16: "a" has 64 bytes (pieces 0-3) with the list {16, 32},
    // completed by its rounded size; "b" is not accepted (pieces 4-5).
    PriorityModel model;
    model.Init({File("a", 64, {16, 32}), File("b", 32, {16}, false)}, 16, 6);
    EXPECT_EQ(model.BinCount(), 3);
    EXPECT_EQ(model.Bins(), (std::vector<int32_t>{0, 1, 0, 0, -1, -1}));
    // Naming the unwanted file makes it wanted again, before all others.
    model.PrioritizeFile({"b", "nothing"});
    EXPECT_EQ(model.Bins(), (std::vector<int32_t>{2, 3, 2, 2, 0, 0}));
}

TEST(PieceBins, OnlyListsOfVersionMinusOneOrZeroAreCompletedByTheFileSize) {
    // {16, 32} on 64 bytes: completed to {16, 32, 64}, its last range takes
    // bin 0; left as it is (version 1), the rest of the file takes bin 1.
    const struct {
        int32_t version;
        std::vector<int32_t> bins;
        int32_t count;
    } cases[] = {{-1, {0, 1, 0, 0}, 3}, {0, {0, 1, 0, 0}, 3}, {1, {0, 0, 1, 1}, 2}};
    for (const auto& c : cases) {
        PriorityFileInfo file = File("a", 64, {16, 32});
        file.priorityVersion = c.version;
        PriorityModel model;
        model.Init({file}, 16, 4);
        EXPECT_EQ(model.Bins(), c.bins) << c.version;
        EXPECT_EQ(model.BinCount(), c.count) << c.version;
    }
}

TEST(PieceBins, AMatchingRecordWinsAndAMismatchFallsBack) {
    std::string file =
        "[FileName=x/a]\n[FileSizeBytes=64]\n[ChunkSizeBytes=16]\n[PriorityCount=2]\n"
        "<0;2>:2;\n<3;9>:1;\n";
    PriorityModel model;
    Parsed(model, file);
    model.Init({File("a", 64, {16, 32})}, 16, 4);
    EXPECT_EQ(model.Bins(), (std::vector<int32_t>{2, 2, 0, 1}));
    PriorityModel other;
    Parsed(other, file);
    other.Init({File("a", 48, {16, 32})}, 16, 3);  // another build of the file
    EXPECT_EQ(other.Bins(), (std::vector<int32_t>{0, 1, 0}));
}

TEST(PieceBins, FilesOffPieceBoundariesMarkEveryPieceTheyTouch) {
    // Piece length 16: "a" holds bytes 0-39 and ends inside piece 2, which it
    // shares with the unaccepted "c" (40-63). Stepping by whole pieces from
    // the file's offset would leave piece 2 to "c", and the download could
    // never end; a wanted file wins the shared piece.
    PriorityModel model;
    model.Init({File("a", 40, {8}), File("c", 24, {}, false)}, 16, 4);
    EXPECT_EQ(model.Bins(), (std::vector<int32_t>{0, 0, 0, -1}));
    // The same with the unaccepted file first.
    PriorityModel reversed;
    reversed.Init({File("c", 24, {}, false), File("a", 40, {8})}, 16, 4);
    EXPECT_EQ(reversed.Bins(), (std::vector<int32_t>{-1, 0, 0, 0}));
}

TEST(PieceBins, ThresholdsClassesAndReorderedBins) {
    PriorityModel model;
    model.Init({File("a", 64, {16, 32, 48})}, 16, 4);
    model.SetThreshold(2, 2);
    model.SetThreshold(4, 5);
    const int32_t classes[][2] = {{0, 0}, {2, 0}, {3, 1}, {5, 1}, {6, 2}, {40, 2}};
    for (const auto& c : classes) EXPECT_EQ(model.ClassOf(c[0]), c[1]) << c[0];
    EXPECT_EQ(model.BucketLimits(), (std::vector<int32_t>{3, 6}));
    model.SetThreshold(4, INT32_MAX);  // "everything" does not wrap to a negative limit
    EXPECT_EQ(model.BucketLimits(), (std::vector<int32_t>{3, INT32_MAX}));

    PriorityModel bins;
    bins.Init({File("a", 64, {16, 32, 48, 64, 80, 96, 112}), File("b", 16, {}, false)}, 16, 5);
    // Bins of "a" are 0,1,2,3 here; make them 0,3,7,-1 with a shift.
    bins.PrioritizeBins({});
    ASSERT_EQ(bins.Bins(), (std::vector<int32_t>{0, 1, 2, 3, -1}));
    bins.PrioritizeBins({3, 1});
    EXPECT_EQ(bins.Bins(), (std::vector<int32_t>{2, 1, 4, 0, -1}));
    EXPECT_EQ(bins.PieceBuckets(), (std::vector<int32_t>{3, 2, 5, 1, 0}));
}

TEST(PieceBins, ProgressSumsEachClass) {
    PriorityModel model;
    model.Init({File("a", 40, {16, 32}), File("b", 10, {}, false)}, 16, 4);  // last piece 2 bytes
    ASSERT_EQ(model.Bins(), (std::vector<int32_t>{0, 1, 0, -1}));
    model.SetThreshold(2, 0);
    model.SetThreshold(4, 0);
    ClassTotals totals;
    PieceSets sets;
    model.Progress({true, false, true, true}, 50, totals, sets);
    EXPECT_EQ(totals.total[0], 32);
    EXPECT_EQ(totals.total[2], 16);
    EXPECT_EQ(totals.done[0], 32);
    EXPECT_EQ(totals.done[2], 0);
    EXPECT_EQ(sets.sets[3], (std::vector<bool>{true, false, true, false}));  // bin -1 in no set
}
