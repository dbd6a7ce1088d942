#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Source/Packages/Streaming/Manifest/ManifestItems.h"
#include "Source/Packages/Streaming/Transport/SocketCheck.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Error/ErrorListQueries.h"
#include "Tarnwell/Sys/String/TextRoutines.h"
#include "Tarnwell/Sys/Time/HttpDate.h"

namespace {

using Tarnwell::Time::ParseHttpDate;

TEST(HttpDate, TheThreeFormsOfOneInstantAgree) {
    const Tarnwell::Time::Value rfc1123 = ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(rfc1123, (784111777LL - 946684800LL) * 1000000000LL);
    EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), rfc1123);
    EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), rfc1123);
    // Two-digit years: 69 is 1969, 68 is 2068.
    EXPECT_EQ(ParseHttpDate("Tuesday, 01-Jan-69 00:00:00 GMT"), (-31536000LL - 946684800LL) * 1000000000LL);
    EXPECT_EQ(ParseHttpDate("Sunday, 01-Jan-68 00:00:00 GMT"), (3092601600LL - 946684800LL) * 1000000000LL);
    for (const char* bad : std::initializer_list<const char*>{"", "Sun", "Sun, 06 Foo 1994 08:49:37 GMT",
                                                              "Sunday, 06-Nov-94 08:49:37", nullptr})
        EXPECT_EQ(ParseHttpDate(bad), 0) << (bad ? bad : "null");
}

TEST(TextRoutines, EllipsizeKeepsBothEnds) {
    struct Case {
        const char* text;
        std::size_t n;
        const char* expected;
    };
    char out[64];
    for (const Case& c : {Case{"abcdefghijklmnopqrst", 9, "abc...rst"}, Case{"abcdefghijklmnopqrst", 10, "abc...qrst"},
                          Case{"short", 9, "short"},
                          Case{"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
                               "abcdef",
                               7, "\xc3\xa4\xc3\xb6...ef"}}) {
        ASSERT_NE(Tarnwell::String::EllipsizeUtf8(c.text, out, sizeof out, c.n), nullptr) << c.text;
        EXPECT_STREQ(out, c.expected);
    }
    EXPECT_EQ(Tarnwell::String::EllipsizeUtf8("abc", out, sizeof out, 2), nullptr);
    EXPECT_EQ(Tarnwell::String::EllipsizeUtf8("abcdef", out, 4, 5), nullptr);
    EXPECT_EQ(Tarnwell::String::EllipsizeUtf8(nullptr, out, sizeof out, 5), nullptr);
}

TEST(ErrorListQueries, CodesAndCategories) {
    Tarnwell::ErrorList::Set(nullptr);
    Tarnwell::ErrorList::Add(104, "a", 4);
    Tarnwell::ErrorList::Add(7, "b", 20);
    Tarnwell::ErrorList::Add(104, "c", 21);
    const Tarnwell::ErrorList::Record* list = Tarnwell::ErrorList::Get();
    EXPECT_TRUE(Tarnwell::ErrorList::ContainsCategory(list, 20));
    EXPECT_FALSE(Tarnwell::ErrorList::ContainsCategory(list, 1));
    std::string seen;
    auto collect = [](const Tarnwell::ErrorList::Record* r, void* user) {
        *static_cast<std::string*>(user) += r->message;
    };
    EXPECT_TRUE(Tarnwell::ErrorList::ForEachCode(list, 104, collect, &seen));
    EXPECT_EQ(seen, "ca");
    EXPECT_FALSE(Tarnwell::ErrorList::ForEachCategory(list, 22, collect, &seen));
    Tarnwell::ErrorList::Set(nullptr);
}

TEST(SocketCheck, ARefusedConnectionReportsItsError) {
    uint16_t port = 0;
    const int listener = TestSupport::ListenOnLoopback(1, &port);
    ASSERT_GE(listener, 0);
    close(listener);  // nobody listens there any more
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd ready{s, POLLOUT, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    EXPECT_EQ(Tarnwell::Net::CheckSocketError(s, 0x4), 0);
    EXPECT_EQ(Tarnwell::Net::CheckSocketError(s, 0x2), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(Tarnwell::Net::CheckSocketError(s, 0x2), 1);  // the error was taken
    close(s);
}

TEST(ServerSchedule, WeightAtATimeOfDay) {
    using namespace Tarnwell::Streaming::Manifests;
    ServerItem server("s");
    server.schedule = {{0, 30}, {6 * kHour, 100}, {22 * kHour, 30}};
    EXPECT_EQ(server.GetWeightAt(7 * kHour).weight, 100);
    EXPECT_EQ(server.GetWeightAt(7 * kHour).position, 1);
    EXPECT_EQ(server.GetWeightAt(23 * kHour).weight, 30);
    server.active = 0;
    EXPECT_EQ(server.GetWeightAt(7 * kHour).weight, 0);
}

}  // namespace

namespace {

TEST(TextRoutines, WalkCallbacksSortEntriesAndHandOnFiles) {
    TestSupport::TempDir dir;
    mkdir((dir / "sub").c_str(), 0700);
    std::FILE* f = std::fopen((dir / "file.txt").c_str(), "w");
    std::fclose(f);
    Tarnwell::String::SortedEntries sorted;
    ASSERT_TRUE(Tarnwell::File::ProcessDir(dir.Path().c_str(), &sorted, &Tarnwell::String::SortDirEntry, true));
    EXPECT_EQ(sorted.directories, std::vector<std::string>{dir / "sub"});
    EXPECT_EQ(sorted.files, std::vector<std::string>{dir / "file.txt"});
    int files = 0;
    Tarnwell::String::FilesThenFolders walk{{},
                                            [](Tarnwell::File::DirEntry* e) {
                                                ++*static_cast<int*>(e->userData);
                                                return true;
                                            },
                                            &files};
    ASSERT_TRUE(Tarnwell::File::ProcessDir(dir.Path().c_str(), &walk, &Tarnwell::String::ForwardFileEntry, true));
    EXPECT_EQ(files, 1);
    EXPECT_EQ(walk.directories, std::vector<std::string>{"sub"});
}

TEST(TextRoutines, AWalkOfFilesFirstHandsOnFoldersAfterEveryFile) {
    TestSupport::TempDir dir;
    for (const char* sub : {"a", "b"}) mkdir((dir / sub).c_str(), 0700);
    for (const char* file : {"x.txt", "y.txt"}) std::fclose(std::fopen((dir / file).c_str(), "w"));
    struct Seen {
        std::vector<std::pair<std::string, bool>> entries;
        std::size_t stopAt = SIZE_MAX;
    };
    auto record = [](Tarnwell::File::DirEntry* e) {
        auto* seen = static_cast<Seen*>(e->userData);
        seen->entries.emplace_back(e->name, e->isDirectory != 0);
        return seen->entries.size() < seen->stopAt;
    };
    Seen all;
    ASSERT_TRUE(Tarnwell::File::ProcessDirFilesFirst(dir.Path().c_str(), &all, record, true));
    ASSERT_EQ(all.entries.size(), 4u);
    EXPECT_FALSE(all.entries[0].second || all.entries[1].second) << "files come first";
    EXPECT_TRUE(all.entries[2].second && all.entries[3].second);
    std::vector<std::string> folders{all.entries[2].first, all.entries[3].first};
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"a", "b"}));

    Seen stopped;
    stopped.stopAt = 3;  // the first folder answers false
    EXPECT_FALSE(Tarnwell::File::ProcessDirFilesFirst(dir.Path().c_str(), &stopped, record, true));
    EXPECT_EQ(stopped.entries.size(), 3u);
    Seen none;
    EXPECT_FALSE(Tarnwell::File::ProcessDirFilesFirst((dir / "missing").c_str(), &none, record, true));
    EXPECT_TRUE(none.entries.empty());
}

}  // namespace
