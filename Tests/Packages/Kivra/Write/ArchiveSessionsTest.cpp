// Archives changed over many sessions: after every write-back the reference
// tool must verify the file (no overlapping blocks, no free area over a live
// one) and our reader must give back every file as last written.
//
// TARNWELL_STRESS=<n> runs n times as many seeded archives (`make stress`).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace KvrrefFixture;

namespace {

using Model = std::map<std::string, Bytes>;

bool PutFile(HKArchive a, const std::string& name, const Bytes& content, uint32_t flags) {
    HKFile f = nullptr;
    if (!KFileCreateFile(a, name.c_str(), uint32_t(content.size()), flags, &f)) return false;
    bool ok = true;
    for (size_t at = 0; at < content.size() && ok; at += 4000)
        ok = KFileWriteFile(f, content.data() + at, uint32_t(std::min<size_t>(4000, content.size() - at)));
    return KFileCloseFile(f) && ok;
}

Bytes ReadBack(HKArchive a, const std::string& name, bool* found) {
    HKFile f = nullptr;
    *found = KFileOpenFileInArchive(a, name.c_str(), 0, &f);
    if (!*found) return {};
    Bytes b(size_t(std::max<int64_t>(0, KFileGetFileSize(f))));
    uint32_t got = 0;
    if (!b.empty() && (!KFileReadFile(f, b.data(), uint32_t(b.size()), &got) || got != b.size())) b = {0xEE};
    KFileCloseUnwritten(f);
    return b;
}

// Every file of the model reads back as it is there, and the deleted ones are gone.
void ExpectContent(const std::string& path, const Model& model, const std::vector<std::string>& gone,
                   const std::string& label) {
    HKArchive a = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &a)) << label;
    for (const auto& [name, content] : model) {
        bool found = false;
        EXPECT_TRUE(ReadBack(a, name, &found) == content && found) << label << " " << name;
    }
    for (const std::string& name : gone) {
        bool found = false;
        ReadBack(a, name, &found);
        EXPECT_FALSE(found) << label << " " << name << " was deleted";
    }
    EXPECT_TRUE(KFileCloseArchive(a));
}

// "ok" from the reference verifier over all snapshots, else its failures.
std::string VerifyAll(const TestSupport::TempDir& dir, const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& p : paths) list += " '" + p + "'";
    const std::string out = dir / "verify.txt";
    std::system(("python3 '" + ToolPath() + "' verify" + list + " > '" + out + "' 2>&1").c_str());
    return TestSupport::ReadText(out);
}

struct Form {
    const char* label;
    bool version3;
    int32_t rawChunk;
    bool compressTables;
};
const Form kForms[] = {{"v1", false, 0, false},
                       {"v1_compressed_tables", false, 0, true},
                       {"v3_het_bet", true, 0, false},
                       {"v3_chunk_digests", true, 16384, false}};

Bytes RandomContent(std::mt19937& g) {
    const uint32_t kind = g() % 10;
    const size_t size = kind == 0 ? 0 : kind < 6 ? 1 + g() % 3000 : 3000 + g() % 70000;
    return Content(size, g());
}

// Bytes of the archive that neither a live file, the header nor a table
// holds, as a fraction of the archive's size.
double WastedShare(const std::string& path) {
    HKArchive h = 0;
    if (!KFileOpenArchive(path.c_str(), 0, 0x800, &h)) return 1;
    KvrArchive* a = GetArchivePtr(h, false);
    const System_Kivra::KvrHeader& head = a->header;
    uint64_t used =
        head.headerSize + head.hashTableSize + head.blockTableSize + head.highBlockSize + head.hetSize + head.betSize;
    for (uint32_t i = 0; i < a->BlockCount(); ++i) {
        KvrBlockEntry e;
        if (a->GetBlockEntry(i, &e) && (e.flags & System_Kivra::kFileExists))
            used += GetSizeWithSectorChecksums(e.storedSize, h);
    }
    const double size = double(head.archiveSize);
    EXPECT_TRUE(KFileCloseArchive(h));
    return size > 0 ? 1.0 - double(used) / size : 1;
}

// One seeded archive: a creating session and then sessions of adds,
// replaces and deletes; a snapshot after each write-back.
void RunArchive(const TestSupport::TempDir& dir, uint32_t seed, int sessions, std::vector<std::string>* snapshots) {
    std::mt19937 g(seed);
    const Form& form = kForms[seed % 4];
    const std::string path = dir / ("a" + std::to_string(seed) + ".kvr");
    KvrCreateOptions o;
    o.version3 = form.version3;
    o.rawChunkSize = form.rawChunk;
    o.compressTables = form.compressTables;
    o.sectorSize = form.rawChunk ? 16384 : 4096;
    Model model;
    std::vector<std::string> gone;
    int next = 0;
    for (int s = 0; s < sessions; ++s) {
        const std::string label =
            std::string(form.label) + " seed " + std::to_string(seed) + " session " + std::to_string(s);
        HKArchive a = 0;
        if (s == 0) ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, &o)) << label;
        else ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a)) << label;
        const int ops = 1 + int(g() % 6);
        for (int k = 0; k < ops; ++k) {
            const uint32_t what = model.empty() ? 0 : g() % 3;
            const uint32_t flags = g() % 3 ? kCreateCompressed : 0;
            auto pick = model.begin();
            std::advance(pick, model.empty() ? 0 : g() % model.size());
            if (what == 0) {
                const std::string name = "f\\" + std::to_string(next++) + ".bin";
                model[name] = RandomContent(g);
                ASSERT_TRUE(PutFile(a, name, model[name], flags)) << label << " add " << name;
            } else if (what == 1) {
                pick->second = RandomContent(g);
                ASSERT_TRUE(PutFile(a, pick->first, pick->second, flags | kCreateReplace))
                    << label << " replace " << pick->first;
            } else {
                ASSERT_EQ(KFileDeleteFile(a, pick->first.c_str(), 0), 1) << label << " delete " << pick->first;
                gone.push_back(pick->first);
                model.erase(pick);
            }
        }
        ASSERT_TRUE(KFileCloseArchive(a)) << label;
        ExpectContent(path, model, gone, label);
        const std::string snapshot = path + "." + std::to_string(s);
        std::filesystem::copy_file(path, snapshot);
        snapshots->push_back(snapshot);
    }
}

int StressFactor() {
    const char* v = std::getenv("TARNWELL_STRESS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 1;
}

TEST(ArchiveSessions, EveryWriteBackOfSeededSessionsVerifiesAndReadsBack) {
    const int archives = 48 * StressFactor();
    // Batches keep the snapshots of one tool run on the disk together.
    for (int batch = 0; batch < archives; batch += 48) {
        TestSupport::TempDir dir;
        std::vector<std::string> snapshots;
        for (int i = batch; i < batch + 48; ++i) {
            RunArchive(dir, 20261219u + uint32_t(i), 7, &snapshots);
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(VerifyAll(dir, snapshots), "ok\n");
    }
}

// A game's data under years of patches: every session replaces a few files
// with new ones of about their size, drops one and adds one. The file must
// stay near its live size instead of growing with every session.
TEST(ArchiveSessions, ALongLivedArchiveStaysNearItsLiveSize) {
    TestSupport::TempDir dir;
    const std::string path = dir / "game.kvr";
    std::mt19937 g(7);
    Model model;
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    for (int i = 0; i < 40; ++i) {
        const std::string name = "data\\" + std::to_string(i) + ".bin";
        model[name] = Content(1000 + g() % 60000, g());
        ASSERT_TRUE(PutFile(a, name, model[name], i % 4 ? kCreateCompressed : 0));
    }
    ASSERT_TRUE(KFileCloseArchive(a));
    int next = 40;
    double worst = 0;
    for (int session = 0; session < 40; ++session) {
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a));
        for (int k = 0; k < 5; ++k) {
            auto pick = model.begin();
            std::advance(pick, g() % model.size());
            const size_t size = pick->second.size() * (80 + g() % 40) / 100 + 1;
            pick->second = Content(size, g());
            ASSERT_TRUE(PutFile(a, pick->first, pick->second, (g() % 4 ? kCreateCompressed : 0) | kCreateReplace));
        }
        auto gone = model.begin();
        std::advance(gone, g() % model.size());
        ASSERT_EQ(KFileDeleteFile(a, gone->first.c_str(), 0), 1);
        model.erase(gone);
        const std::string name = "data\\" + std::to_string(next++) + ".bin";
        model[name] = Content(1000 + g() % 60000, g());
        ASSERT_TRUE(PutFile(a, name, model[name], kCreateCompressed));
        ASSERT_TRUE(KFileCloseArchive(a));
        const double share = WastedShare(path);
        if (session >= 10) worst = std::max(worst, share);
        if (getenv("WASTE")) std::printf("session %d waste %.3f\n", session, share);
    }
    ExpectContent(path, model, {}, "after forty sessions");
    EXPECT_EQ(VerifyAll(dir, {path}), "ok\n");
    EXPECT_LT(worst, 0.5);
}

// Short scripts that each once left a fault: sessions split by "|", each op
// "+name:size" (add), "=name:size" (replace), "-name" (delete); a "c" after
// the size stores the file compressed.
struct Script {
    const char* label;
    int form;
    const char* text;
};

class ArchiveScripts : public ::testing::TestWithParam<Script> {};

TEST_P(ArchiveScripts, EveryWriteBackVerifiesAndReadsBack) {
    const Script& script = GetParam();
    const Form& form = kForms[script.form];
    TestSupport::TempDir dir;
    const std::string path = dir / "a.kvr";
    KvrCreateOptions o;
    o.version3 = form.version3;
    o.rawChunkSize = form.rawChunk;
    Model model;
    std::vector<std::string> gone, snapshots;
    std::istringstream sessions(script.text);
    std::string session;
    for (int s = 0; std::getline(sessions, session, '|'); ++s) {
        HKArchive a = 0;
        if (s == 0) ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, &o));
        else ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a));
        std::istringstream ops(session);
        std::string op;
        while (ops >> op) {
            const size_t colon = op.find(':');
            const std::string name = op.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
            if (op[0] == '-') {
                ASSERT_EQ(KFileDeleteFile(a, name.c_str(), 0), 1) << op;
                model.erase(name);
                gone.push_back(name);
                continue;
            }
            const uint32_t flags = (op.back() == 'c' ? kCreateCompressed : 0) | (op[0] == '=' ? kCreateReplace : 0);
            model[name] = Content(std::stoul(op.substr(colon + 1)), uint32_t(model.size() + s));
            ASSERT_TRUE(PutFile(a, name, model[name], flags)) << op;
        }
        ASSERT_TRUE(KFileCloseArchive(a));
        ExpectContent(path, model, gone, "session " + std::to_string(s));
        snapshots.push_back(path + "." + std::to_string(s));
        std::filesystem::copy_file(path, snapshots.back());
    }
    EXPECT_EQ(VerifyAll(dir, snapshots), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ArchiveScripts,
    ::testing::Values(
        // A delete among a session's files once saved a hole inside a live
        // file as free, and the next session's file went into it.
        Script{"delete_between_files", 0, "+A:1000c | +B:50000c +C:1600c +E:3000c -C | +D:1000 +F:1000c"},
        Script{"delete_between_files_chunks", 3, "+A:1000c | +B:50000c +C:1600c +E:3000c -C | +D:1000 +F:1000c"},
        // An empty file kept its offset after the end of data moved back.
        Script{"empty_file_after_end_moves_back", 0, "+A:3000c +Z:0 -A | +B:2000c"},
        // With no file left, the header kept naming the old HET and BET.
        Script{"every_file_deleted", 2, "+A:3000c +B:100 | -A -B | +C:10c"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
