/*
 * Runs manifest texts through the one shared ManifestSet and checks what it keeps, refuses,
 * chooses and writes back. Texts come from local files or over HTTP from a RangeServer, and
 * ReadManifest or LoadManifest parses them into the set. Resolve then links the ids that items
 * name, such as a file's path or transport, and tests look files up by the number made from their
 * local path. The set, the data folder and the error list outlive a test, so the fixture resets
 * them, and tests that need a fresh parse destroy the set in between. Server choice draws from
 * rand(), which tests steer by its seed.
 */
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Packages/Streaming/RangeServer.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/Inode.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace {

using namespace Tarnwell::Streaming::Manifests;

// The set finds files by this number. It is made from the full local path, so a test must spell
// the path as the manifest does.
std::uint32_t Id(const std::string& key) { return Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(key)); }

// Every message recorded on this thread, newest first.
std::vector<std::string> Messages() {
    std::vector<std::string> out;
    // A record can lack a message, and a null pointer must not be turned into a string.
    for (const Tarnwell::ErrorList::Record* r = Tarnwell::ErrorList::Get(); r; r = r->next)
        if (r->message) out.push_back(r->message);
    return out;
}

// Compares whole messages, so the caller gives the full text with its path or URL. A message stays
// until the list is cleared, so one from an earlier step would match too.
bool Recorded(const std::string& text) {
    for (const std::string& m : Messages())
        if (m == text) return true;
    return false;
}

// The set draws servers with the C library's generator: a seed whose first
// draw out of total is known steers the next choice.
unsigned SeedDrawing(std::uint32_t total, std::uint32_t draw) {
    // The search uses up the first draw of the seed it finds, so callers pass the result to srand
    // again. SeedDrawing(100, 29) gives the first seed whose first rand() % 100 is 29. draw must
    // be below total, or the loop never ends.
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        if (std::uint32_t(std::rand()) % total == draw) return seed;
    }
}

// The local paths of the set's streamed files, as the layer's walk lists them.
std::vector<std::string> Listed(ManifestSet* set) {
    std::vector<std::string> out;
    // The lambda captures nothing and gets the vector through the void pointer. It returns true
    // each time so that the walk goes on to the next file.
    set->EnumerateFiles(
        [](const FileInfoRecord& record, void* paths) {
            static_cast<std::vector<std::string>*>(paths)->push_back(record.localPath);
            return true;
        },
        &out);
    return out;
}

// Gives lower-case digits, the form in which the network test puts a digest into a manifest's
// name.
std::string Md5Hex(const std::string& text) {
    std::uint8_t d[16];
    Tarnwell::MD5::Compute(text.data(), std::uint32_t(text.size()), d);
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

class ManifestSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier test left, so that files and messages found later come from this
        // test.
        DestroyManifestSet();
        Tarnwell::ErrorList::Set(nullptr);
        SetDataFolder(m_data.c_str());
        mkdir(m_data.c_str(), 0700);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the set and the data folder are dropped while
        // m_dir and m_data still exist.
        DestroyManifestSet();
        SetDataFolder(nullptr);
    }
    // As a local manifest file.
    bool Parse(const std::string& text) {
        const std::string path = m_dir / "manifest.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before ReadManifest opens it. The text is read into the current set; for a
        // clean parse a test calls DestroyManifestSet first.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return GetManifestSet()->ReadManifest(path.c_str());
    }
    std::string Written(ManifestSet* set) {
        const std::string path = m_dir / "written.txt";
        EXPECT_TRUE(set->WriteManifest(path.c_str()));
        return TestSupport::ReadText(path);
    }

    // Must stand before m_data, whose initializer uses it: members are built in the order of their
    // declaration.
    TestSupport::TempDir m_dir;
    std::string m_data = m_dir / "data";
};

TEST_F(ManifestSetTest, ParsesTheGrammarAndWritesTextThatReadsBackTheSame) {
    const std::string one = m_data + "/Data/one.kvr";
    const std::string text =
        "version=2\n"
        "TRANSPORT = t1\r\n\tMD5SIZE=1000\n\tsplitsize=0\n"
        "server=s1\n\tlocation=http://127.0.0.1:1/a/\n\ttimeslotid=night\n\tmaxretry=3\n"
        "timeslot=night\n\tstarttime=22:00\n\tendtime=6:00\n\tusage=30\n"
        "\r\n\r\n"
        "serverpath=p1\n\tpath=x=data/\n"
        "parameter=region\n\tvalue= eu west \n"
        "file=" +
        one +
        "\n\tname= one.kvr \n\tsize=40000\n\tfileversion=7\n\tflags=1\n\tpath=p1\n"
        "\ttransportitem=t1\n\tpriority=3\n\ttag=enUS\n\ttag=Win\n\tvalidserver=s1\n"
        "file=" +
        m_data + "/Data/folder\n\tsize=0\n";
    // The text mixes upper and lower case tags, blanks round '=', both kinds of line end and empty
    // lines. The server also names its timeslot before that is defined, which works because ids
    // are linked only in Resolve.
    ASSERT_TRUE(Parse(text));
    ManifestSet* set = GetManifestSet();
    ASSERT_TRUE(set->Resolve());
    const FileItem* file = set->FindFile(Id(one));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name, "one.kvr");
    // The manifest gave the id p1. After Resolve the item holds that serverpath's text, yet the id
    // is kept too, as WriteManifest puts path=p1 out again.
    EXPECT_EQ(file->path, "data/");  // a value keeps the text after its last '='
    EXPECT_EQ(file->size, 40000);
    ASSERT_NE(file->transport, nullptr);
    EXPECT_EQ(file->transport->md5size, 1000);
    // Blanks at both ends of a value are cut off, the one inside stays.
    EXPECT_EQ(set->parameters.at("region").value, "eu west");
    EXPECT_EQ(set->servers.at("s1").maxretry, 3);
    // The entry Data/folder with size 0 was parsed but is not listed, and it is not written below
    // either.
    EXPECT_EQ(Listed(set), std::vector<std::string>{one});

    // Written text has lower-case tags, a tab before each field and CRLF line ends. The timeslot,
    // the parameter and the fields timeslotid, maxretry and validserver are left out.
    const std::string expected =
        "version=2\r\n"
        "transport=t1\r\n\tmd5size=1000\r\n\tsplitsize=0\r\n"
        "server=s1\r\n\tlocation=http://127.0.0.1:1/a/\r\n"
        "serverpath=p1\r\n\tpath=data/\r\n"
        "file=" +
        one +
        "\r\n\tname=one.kvr\r\n\tsize=40000\r\n\tfileversion=7\r\n\tflags=1\r\n\tpath=p1\r\n"
        "\ttransportitem=t1\r\n\tpriority=3\r\n\ttag=enUS\r\n\ttag=Win\r\n";
    const std::string first = Written(set);
    EXPECT_EQ(first, expected);

    // The second round starts from an empty set, so what is written must come from the first
    // output alone. Equal texts show that writing loses nothing more after the first time.
    DestroyManifestSet();
    ASSERT_TRUE(Parse(first));
    ASSERT_TRUE(GetManifestSet()->Resolve());
    EXPECT_EQ(Written(GetManifestSet()), first);
}

TEST_F(ManifestSetTest, ParseErrorsAndResolutionRules) {
    // message is the complete error text to look for, or null where the case checks none. resolves
    // counts only if the text parses.
    struct Case {
        std::string text;
        bool parses;
        bool resolves;
        const char* message;
    } cases[] = {
        {"size=5\nfile=" + m_data + "/a\n\tsize=5\n", true, true,
         "ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed"},
        {"file=" + m_data + "/a\nno equals sign\n", false, false,
         "ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed"},
        {"version=1\n", false, false, nullptr},
        {"version=2\nfile=" + m_data + "/a\n\tsize=5\n\ttransportitem=missing\n", true, false, nullptr},
        {"version=0\nfile=" + m_data + "/a\n\tsize=5\n\ttransportitem=missing\n", true, true, nullptr},
        {"file=" + m_data + "/a\n\tsize=5\n\tpath=nowhere\n", true, false, nullptr},
        {"server=s\n\ttimeslotid=nowhen\n", true, false, nullptr},
        {"manifest=" + m_data + "/absent.txt\n", false, false,
         "ManifestInfo::ReadDirectFileFromBuffer - manifest tag failed"},
    };
    // A stray field before the first item is reported but does not stop the parse, while a line
    // without '=', version 1 or an absent nested manifest does. A transport that is not defined
    // fails Resolve under version 2 and passes under version 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DestroyManifestSet();
        // Without this, a message from an earlier case could satisfy a later one.
        Tarnwell::ErrorList::Set(nullptr);
        EXPECT_EQ(Parse(c.text), c.parses);
        if (c.parses) {
            EXPECT_EQ(GetManifestSet()->Resolve(), c.resolves);
        }
        if (c.message) {
            EXPECT_TRUE(Recorded(c.message));
        }
    }
    // Parsing goes on after an unknown tag: the file of the first case is there.
    DestroyManifestSet();
    ASSERT_TRUE(Parse(cases[0].text));
    EXPECT_NE(GetManifestSet()->FindFile(Id(m_data + "/a")), nullptr);
}

TEST_F(ManifestSetTest, ManifestsNameOtherManifestsAndTheCacheServesWhenTheSourceFails) {
    const std::string inner = m_dir / "inner.txt";
    std::ofstream(inner) << "file=" << m_data << "/inner.kvr\n\tsize=9\n";
    const std::string outer = m_dir / "outer.txt";
    std::ofstream(outer) << "manifest=" << inner << "\nfile=" << m_data << "/outer.kvr\n\tsize=8\n";
    const std::string cache = m_dir / "cache.txt";
    ASSERT_TRUE(LoadManifest(outer.c_str(), cache.c_str()));
    EXPECT_EQ(Listed(GetManifestSet()).size(), 2u);
    // One digest for each manifest read, the outer and the inner one.
    EXPECT_EQ(GetManifestSet()->digests.size(), 2u);
    DestroyManifestSet();

    // A manifest naming itself stops at the nesting bound instead of looping.
    const std::string loop = m_dir / "loop.txt";
    std::ofstream(loop) << "manifest=" << loop << "\n";
    // The set was destroyed and loop.txt names no file, so the two files listed next come from the
    // cache that the first load left. The call still returns true.
    ASSERT_TRUE(LoadManifest(loop.c_str(), cache.c_str()));
    EXPECT_EQ(Listed(GetManifestSet()).size(), 2u);
}

TEST_F(ManifestSetTest, TimeslotsShapeTheScheduleAndChooseServerDrawsByWeight) {
    ASSERT_TRUE(
        Parse("server=a\n\tlocation=http://a/\n\ttimeslotid=night\n"
              "timeslot=night\n\tstarttime=22:00\n\tendtime=06:00\n\tusage=30\n"
              "server=b\n\tlocation=http://b/\n\ttimeslotid=allday\n"
              "timeslot=allday\n\tstarttime=1:00\n\tendtime=1:00\n\tusage=70\n"));
    ManifestSet* set = GetManifestSet();
    ASSERT_TRUE(set->Resolve());
    std::vector<std::pair<Tarnwell::Time::Value, int>> schedule;
    for (const auto& slot : set->servers.at("a").schedule) schedule.emplace_back(slot.time, slot.weight);
    // An entry holds from its time until the next one. The night slot runs past midnight and is
    // split in two: 30 from 0:00, the full 100 from 6:00 when it ends, and 30 again from 22:00.
    const std::vector<std::pair<Tarnwell::Time::Value, int>> expected{{0, 30}, {6 * kHour, 100}, {22 * kHour, 30}};
    EXPECT_EQ(schedule, expected);

    // At 23:00 server a weighs 30 and b weighs 70, since a slot that starts and ends at 1:00 is
    // not empty. Of 100 draws, 0 to 29 choose a and 30 to 99 choose b; the loops try both ends of
    // each range.
    const Tarnwell::Time::Value night = 23 * kHour;
    for (std::uint32_t d : {0u, 29u}) {
        std::srand(SeedDrawing(100, d));
        EXPECT_EQ(set->ChooseServerAt({}, night), "http://a/") << d;
    }
    for (std::uint32_t d : {30u, 99u}) {
        std::srand(SeedDrawing(100, d));
        EXPECT_EQ(set->ChooseServerAt({}, night), "http://b/") << d;
    }
    EXPECT_EQ(set->servers.at("a").useCount, 2u);
    EXPECT_EQ(set->servers.at("b").useCount, 2u);
    // Restricted to one name, and an inactive server is never chosen.
    EXPECT_EQ(set->ChooseServerAt({"b"}, night), "http://b/");
    set->servers.at("b").active = 0;
    // With no server left to choose, the result is an empty string.
    EXPECT_EQ(set->ChooseServerAt({"b"}, night), "");
}

TEST_F(ManifestSetTest, ChooseServerKeepsEveryQualifyingServer) {
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += "server=s" + std::to_string(i) + "\n\tlocation=http://h" + std::to_string(i) + "/\n";
    ASSERT_TRUE(Parse(text));
    ManifestSet* set = GetManifestSet();
    // A server without a timeslot weighs 100, so s0 takes draws 0 to 99 and s7 takes 700 to 799.
    std::srand(SeedDrawing(800, 750));  // the eighth server's share of 8 x 100
    EXPECT_EQ(set->ChooseServerAt({}, 12 * kHour), "http://h7/");
}

TEST_F(ManifestSetTest, ActivatingByTagsAndQueries) {
    const std::string both = m_data + "/both", none = m_data + "/none", sub = m_data + "/sub/deep/f";
    ASSERT_TRUE(Parse("file=" + both +
                      "\n\tsize=1\n\ttag=enUS\n\ttag=Win\n"
                      "file=" +
                      none +
                      "\n\tsize=1\n"
                      "file=" +
                      sub + "\n\tsize=1\n\ttag=enUS\n"));
    ManifestSet* set = GetManifestSet();
    // A file is active when all of its own tags are in the list; further tags such as x do no
    // harm.
    set->ActivateFilesByTags({"Win", "enUS", "x"});
    EXPECT_NE(set->FindFile(Id(both)), nullptr);
    // Tags are compared by case, so "win" does not stand for Win. The file moves to the inactive
    // ones and is not lost, which lets a later call bring it back.
    set->ActivateFilesByTags({"win", "enUS"});
    EXPECT_EQ(set->FindFile(Id(both)), nullptr);
    EXPECT_NE(set->FindInactiveFile(Id(both)), nullptr);
    // An empty list leaves only files without tags active.
    set->ActivateFilesByTags({});
    EXPECT_NE(set->FindFile(Id(none)), nullptr);
    EXPECT_EQ(set->FindFile(Id(sub)), nullptr);
    set->ActivateFilesByTags({"enUS", "Win"});
    // Only files directly in the folder are listed here. A deeper file shows up as its folder
    // below, relative to the one asked for and as a single entry, not one per level.
    EXPECT_EQ(set->ListDirectoryFiles(m_data.c_str()), (std::vector<std::string>{"both", "none"}));
    EXPECT_EQ(set->ListDirectories(m_data.c_str()), std::vector<std::string>{"sub/deep/"});
}

TEST_F(ManifestSetTest, AFilesSourceUrlJoinsItsServerItsPathAndItsName) {
    const std::string one = m_data + "/one.kvr";
    ASSERT_TRUE(
        Parse("server=s1\n\tlocation=http://127.0.0.1:1/a/\n"
              "serverpath=p1\n\tpath=data/\n"
              "file=" +
              one + "\n\tname=one.kvr\n\tsize=5\n\tpath=p1\n"));
    ManifestSet* set = GetManifestSet();
    ASSERT_TRUE(set->Resolve());
    // The three parts are joined as they stand, so the server's location and the path must bring
    // their own closing slash. With one server the draw cannot change the result.
    EXPECT_EQ(set->BuildSourceUrl(Id(one)), "http://127.0.0.1:1/a/data/one.kvr");
    EXPECT_EQ(set->GetFileTransport(Id(one)), nullptr);
}

TEST_F(ManifestSetTest, NetworkManifestsAreConfinedToTheDataFolder) {
    TestSupport::TempDir www;
    const std::string inside = m_data + "/one.kvr";
    // The second file lies beside the data folder. The third names the same place by way of "..",
    // so its path begins with the data folder's text and a plain prefix comparison would let it
    // through.
    const std::string body = "file=" + inside +
                             "\n\tsize=5\n"
                             "file=" +
                             m_dir.Path() +
                             "/agent.db\n\tsize=5\n"
                             "file=" +
                             m_data +
                             "/../agent.db\n\tsize=5\n"
                             "server=local\n\tlocation=file:///etc/\n"
                             "server=web\n\tlocation=http://127.0.0.1:1/\n";
    // The name carries the digest of the body, so this copy passes the MD5 check. plain.txt
    // carries none and is still read, with a warning.
    const std::string named = "manifest-" + Md5Hex(body) + ".txt";
    std::ofstream(www / named) << body;
    std::ofstream(www / "plain.txt") << body;
    RangeServer server(www.Path());
    ASSERT_GT(server.Port(), 0);

    for (const std::string& name : {named, std::string("plain.txt")}) {
        SCOPED_TRACE(name);
        DestroyManifestSet();
        Tarnwell::ErrorList::Set(nullptr);
        ManifestSet* set = GetManifestSet();
        // Refused entries do not fail the read: it returns true and keeps the rest.
        ASSERT_TRUE(set->ReadManifest(server.Url("/" + name).c_str()));
        EXPECT_EQ(Listed(set), std::vector<std::string>{inside});
        // The server with a file: location is dropped, the one with an http location stays.
        EXPECT_EQ(set->servers.count("local"), 0u);
        EXPECT_EQ(set->servers.count("web"), 1u);
        EXPECT_TRUE(Recorded("ManifestInfo::ReadDirectFileFromBuffer - File outside the data folder refused: " +
                             m_dir.Path() + "/agent.db"));
    }
    // The list is cleared at the start of each pass, so this message comes from the pass over
    // plain.txt.
    EXPECT_TRUE(Recorded("ValidateMD5 - Warning, failed to find MD5 from " + server.Url("/plain.txt")));

    // The same text read from a local file keeps everything it names.
    DestroyManifestSet();
    ASSERT_TRUE(Parse(body));
    EXPECT_NE(GetManifestSet()->FindFile(Id(m_dir.Path() + "/agent.db")), nullptr);
    EXPECT_EQ(GetManifestSet()->servers.count("local"), 1u);
}

TEST_F(ManifestSetTest, AnIndirectManifestWithAnotherDigestFailsAfterFiveTries) {
    TestSupport::TempDir www;
    // The name claims a digest of 32 times 'a', which the body does not have, so each download
    // arrives whole and is then turned down.
    std::ofstream(www / ("m-" + std::string(32, 'a') + ".txt")) << "file=" << m_data << "/x\n\tsize=1\n";
    RangeServer server(www.Path());
    ASSERT_GT(server.Port(), 0);
    const std::string url = server.Url("/m-" + std::string(32, 'a') + ".txt");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetManifestSet()->ReadManifest(url.c_str()));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait doubles from try to try, and the five add up to 3100 ms. Only the lower bound is
    // checked, as a slow machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(3100));  // 100 + 200 + 400 + 800 + 1600
    EXPECT_TRUE(Recorded("ReadIndirectFile - MD5 validation failed for " + url));
    EXPECT_TRUE(Recorded("FileManifest::ReadIndirectFile - DownloadURL failed with no error"));
    const std::string log = server.LogFrom(0, 5);
    // The log has a line for each request, so this counts the tries themselves.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
}

}  // namespace

namespace {

// Times of day from a manifest: fields beyond a day count as missing, and no
// field, however long, overflows (the sanitizers fail the test otherwise).
TEST(ManifestTimeOfDay, FieldsAreBoundedBeforeTheyAreScaled) {
    struct Case {
        const char* text;
        Tarnwell::Time::Value value;
    } cases[] = {
        {"22:30", 22 * kHour + 30 * kMinute},
        {"6", 6 * kHour},
        {"24:00", kDay},
        {"3000000:00", 0},
        {"99999999999999999999:10", 10 * kMinute},
        {"1:9223372036854775807", kHour},
        {"-5:-3", 0},
        {"", 0},
    };
    // Hours and minutes are judged apart: with too many hours and ":10" the ten minutes remain,
    // and "1:" with too many minutes gives one hour. 24:00 is exactly a day and still counts,
    // while negative fields and an empty text give 0.
    for (const Case& c : cases) EXPECT_EQ(ParseTimeOfDay(c.text), c.value) << c.text;
}

}  // namespace
