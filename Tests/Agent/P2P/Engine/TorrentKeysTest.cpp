/*
 * Checks how ReadTorrentKeys turns a bencoded torrent into a TorrentKeys, with no session, network
 * or disk involved. Tests other than the garbage one build an lt::entry tree, change the keys
 * under test, and pass it through Read, which bencodes it and parses the bytes. Optional keys that
 * are absent or of the wrong type must fall back to defaults without failing the read. A missing
 * info dictionary or a path that could leave the save folder must fail it.
 */
#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include "Agent/P2P/Engine/TorrentKeys.h"

using namespace Shared::BitTorrent;

namespace {

// The smallest multi-file torrent the tests start from: one 10-byte file fits in one 16384-byte
// piece, so "pieces" holds a single 20-byte hash. The hash is filler, since no file data is
// compared with it. The tree is returned by value, so each test can change its own copy.
lt::entry MultiFileTorrent() {
    lt::entry root;
    root["announce"] = "http://127.0.0.1:1/announce";
    lt::entry& info = root["info"];
    info["name"] = "Game";
    info["piece length"] = 16384;
    info["pieces"] = std::string(20, 'x');
    lt::entry::list_type files;
    lt::entry file;
    file["length"] = 10;
    file["path"] = lt::entry::list_type{lt::entry("Data"), lt::entry("a.kvr")};
    files.push_back(file);
    info["files"] = files;
    return root;
}

// The length goes along with the pointer because bencoded strings may hold zero bytes.
bool Read(const lt::entry& root, TorrentKeys& keys, std::string& error) {
    std::string data;
    lt::bencode(std::back_inserter(data), root);
    return ReadTorrentKeys(data.data(), data.size(), keys, error);
}

// Returns a reference into root, so assignments through it change the torrent that is encoded
// later; root must outlive it.
lt::entry& FirstFile(lt::entry& root) { return root["info"]["files"].list().front(); }

}  // namespace

TEST(TorrentKeys, AbsentKeysGiveTheDefaults) {
    TorrentKeys keys;
    std::string error;
    ASSERT_TRUE(Read(MultiFileTorrent(), keys, error)) << error;
    // An absent autolaunch reads as -2, so it can be told from a stored 0, whereas an absent
    // download type cannot.
    EXPECT_EQ(keys.autolaunch, -2);
    EXPECT_EQ(keys.downloadType, 0);
    EXPECT_EQ(keys.choosePath, 0);
    EXPECT_TRUE(keys.directDownloadUrls.empty());
    EXPECT_TRUE(keys.downloadLabel.empty());
    ASSERT_EQ(keys.files.size(), 1u);
    EXPECT_EQ(keys.files[0].priorityVersion, -1);
    EXPECT_EQ(keys.files[0].streamVersion, 0);
    EXPECT_EQ(keys.files[0].path, "Game/Data/a.kvr");
}

TEST(TorrentKeys, RootKeysOfTheRightTypeAreKeptOthersCountAsAbsent) {
    lt::entry root = MultiFileTorrent();
    root["download label"] = 7;  // wrong type
    root["autolaunch"] = "yes";  // wrong type
    root["locale"] = "enUS";
    // The literal is split because "a" is a hex digit: unsplit, the escape would run on as \xffa.
    root["launch target"] = std::string(
        "G\xff"
        "ame");                                         // invalid UTF-8 is repaired
    root["download type"] = std::int64_t(0x100000005);  // low 32 bits kept
    root["choose path"] = 1;
    TorrentKeys keys;
    std::string error;
    ASSERT_TRUE(Read(root, keys, error)) << error;
    EXPECT_EQ(keys.downloadLabel, "");
    EXPECT_EQ(keys.autolaunch, -2);
    EXPECT_EQ(keys.locale, "enUS");
    EXPECT_EQ(keys.launchTarget, "G_ame");
    EXPECT_EQ(keys.downloadType, 5);
    EXPECT_EQ(keys.choosePath, 1);
}

// Both '|' and ';' separate. Empty pieces are kept in their places and spaces are not trimmed, so
// two separators in a row give an empty URL between them.
TEST(TorrentKeys, DirectDownloadSplitsAtBothSeparatorsWithoutMerging) {
    struct Case {
        const char* value;
        std::vector<std::string> urls;
    } cases[] = {
        {"http://a/x|http://b/x;http://c/x", {"http://a/x", "http://b/x", "http://c/x"}},
        {"http://a/x||http://b/x", {"http://a/x", "", "http://b/x"}},
        {";http://a/x|", {"", "http://a/x", ""}},
        {" http://a/x ", {" http://a/x "}},
    };
    for (const Case& c : cases) {
        lt::entry root = MultiFileTorrent();
        root["direct download"] = c.value;
        TorrentKeys keys;
        std::string error;
        ASSERT_TRUE(Read(root, keys, error)) << error;
        EXPECT_EQ(keys.directDownloadUrls, c.urls) << c.value;
    }
    // A list where a string is expected counts as absent: the read succeeds with no URLs.
    lt::entry listed = MultiFileTorrent();
    listed["direct download"] = lt::entry::list_type{lt::entry("http://a/x")};
    TorrentKeys keys;
    std::string error;
    ASSERT_TRUE(Read(listed, keys, error));
    EXPECT_TRUE(keys.directDownloadUrls.empty());
}

// A wrong element becomes "" or 0 instead of being dropped, so the later ones keep their index:
// the 3 in priorities stays third.
TEST(TorrentKeys, FileKeysKeepTheirListsWithWrongElementsDefaulted) {
    lt::entry root = MultiFileTorrent();
    lt::entry& file = FirstFile(root);
    file["type"] = "alignment";
    file["tags"] = lt::entry::list_type{lt::entry("base"), lt::entry(3)};
    file["priorities"] = lt::entry::list_type{lt::entry(1), lt::entry("x"), lt::entry(3)};
    file["streamVersion"] = 4;
    file["priorityVersion"] = 2;
    TorrentKeys keys;
    std::string error;
    ASSERT_TRUE(Read(root, keys, error)) << error;
    const FileKeys& f = keys.files.at(0);
    EXPECT_EQ(f.type, "alignment");
    EXPECT_EQ(f.tags, (std::vector<std::string>{"base", ""}));
    EXPECT_EQ(f.priorities, (std::vector<int64_t>{1, 0, 3}));
    EXPECT_EQ(f.streamVersion, 4);
    EXPECT_EQ(f.priorityVersion, 2);
}

TEST(TorrentKeys, SingleFileTorrentHasNoFileKeys) {
    lt::entry root;
    root["info"]["name"] = "setup.bin";
    root["info"]["length"] = 5;
    TorrentKeys keys;
    std::string error;
    // Succeeds without "piece length" or "pieces", and the lone file still gets an entry, its path
    // being the bare name with no folder in front.
    ASSERT_TRUE(Read(root, keys, error)) << error;
    ASSERT_EQ(keys.files.size(), 1u);
    EXPECT_EQ(keys.files[0].path, "setup.bin");
    EXPECT_TRUE(keys.files[0].type.empty());
    EXPECT_TRUE(keys.files[0].tags.empty());
}

// Backslashes inside an element split it into folders, and empty or "." parts are skipped:
// "Data\\.\b" gives Data, "", "." and b, hence Game/Data/b. A leading separator, the ".." parts
// tried here, an embedded zero byte, or a path with no part left refuses the whole torrent.
TEST(TorrentKeys, RawPathsKeepFoldersAndNeverLeaveTheSavePath) {
    struct Case {
        std::vector<std::string> elements;
        const char* path;  // null: refused
    } cases[] = {
        {{"Data\\Sub", "a.kvr"}, "Game/Data/Sub/a.kvr"},
        {{"", ".", "Data", "a.kvr"}, "Game/Data/a.kvr"},
        {{"Data\\\\.\\b"}, "Game/Data/b"},
        {{"..", "a"}, nullptr},
        {{"Data\\..\\..\\a"}, nullptr},
        {{"\\etc", "passwd"}, nullptr},
        {{"/etc"}, nullptr},
        {{std::string("a\0b", 3)}, nullptr},
        {{".", ""}, nullptr},
    };
    for (const Case& c : cases) {
        lt::entry root = MultiFileTorrent();
        lt::entry::list_type path;
        for (const std::string& e : c.elements) path.emplace_back(e);
        FirstFile(root)["path"] = path;
        TorrentKeys keys;
        std::string error;
        bool ok = Read(root, keys, error);
        if (c.path) {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(keys.files[0].path, c.path);
        } else {
            EXPECT_FALSE(ok) << keys.files.size();
            EXPECT_FALSE(error.empty());
        }
    }
    // The torrent's name becomes the top folder of each path, so ".." there is refused even though
    // the file's own path is harmless.
    lt::entry badName = MultiFileTorrent();
    badName["info"]["name"] = "..";
    TorrentKeys keys;
    std::string error;
    EXPECT_FALSE(Read(badName, keys, error));
}

TEST(TorrentKeys, GarbageIsRefused) {
    TorrentKeys keys;
    std::string error;
    EXPECT_FALSE(ReadTorrentKeys("not bencode", 11, keys, error));
    // Well-formed bencoding, so this one gets past decoding and fails for its content.
    EXPECT_FALSE(ReadTorrentKeys("d4:name3:abce", 13, keys, error));  // no info
}
