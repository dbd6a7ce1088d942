// Files rebuilt from patch chains across archives written by the reference
// tool, with patches made by Debian's bsdiff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Packages/Kivra/Patch/PatchChainChecks.h"
#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace {

using Bytes = std::vector<uint8_t>;
using System_Kivra::PatchRecord;

// A single backslash once compiled; the single quotes in Write keep the shell from changing it.
const char kName[] = "data\\sound.bin";

class PatchChainTest : public ::testing::Test, protected PatchBuilders::PatchChainData {
protected:
    // Fills the inherited base, versions and patches. A fatal failure here keeps the test body
    // from running on missing data.
    void SetUp() override { ASSERT_TRUE(MakeChain(m_dir, 11, 50000)); }
    void TearDown() override {
        // The repair function and the retry setting outlive a test, so both are put back for
        // whichever test runs next.
        System_Kivra::SetStreamRepair(nullptr);
        Tarnwell::Streaming::SetExtraReadRetry(true);
        for (HKArchive h : m_opened) EXPECT_TRUE(KFileCloseArchive(h));
    }

    // Writes an archive holding kName (a patch to result when one is given).
    std::string Write(const std::string& name, const Bytes& data, const Bytes* result, const std::string& method,
                      const std::string& archiveOptions = "") {
        // For p1.kvr the tool receives p1.kvr.data=data\sound.bin::zlib,patch=p1.kvr.data.result,
        // with the directory before each local file. Data without a result is stored as an
        // ordinary file.
        const std::string local = m_dir / (name + ".data"), path = m_dir / name;
        KvrrefFixture::WriteFile(local, data);
        std::string options = "::" + method;
        if (result) {
            KvrrefFixture::WriteFile(local + ".result", *result);
            options += ",patch=" + local + ".result";
        }
        // Loops write the same archive names again, so the one from the previous round goes first.
        std::remove(path.c_str());
        EXPECT_TRUE(KvrrefFixture::Tool("create " + archiveOptions + " '" + path + "' '" + local + "=" + kName +
                                        options + "'"));
        return path;
    }
    HKArchive Open(const std::string& path, int32_t priority, uint32_t flags = 0) {
        HKArchive h = 0;
        EXPECT_TRUE(KFileOpenArchive(path.c_str(), priority, flags, &h)) << KFileGetLastError();
        // TearDown closes whatever is listed here, so a test that closes an archive itself must
        // also take it off the list.
        m_opened.push_back(h);
        return h;
    }
    // base, patch 1 and patch 2 in archives of rising priority.
    void OpenChain(const std::string& baseMethod = "zlib", const std::string& options = "") {
        m_basePath = Write("base.kvr", m_base, nullptr, baseMethod, options);
        Open(m_basePath, 1);
        Open(Write("p1.kvr", m_patch1, &m_v1, "zlib", options), 2);
        Open(Write("p2.kvr", m_patch2, &m_v2, "stored", options), 3);
    }
    void CloseAll() {
        for (HKArchive h : m_opened) EXPECT_TRUE(KFileCloseArchive(h));
        // Emptied so that TearDown does not close the same handles twice.
        m_opened.clear();
    }
    // Because a count is passed, the end shows as a successful read of 0 bytes. A failed read ends
    // the loop as well, so callers compare the result with the full contents.
    static Bytes ReadAll(HKFile f, uint32_t step) {
        Bytes out;
        Bytes buffer(step);
        for (uint32_t got = 0; KFileReadFile(f, buffer.data(), step, &got) && got;)
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        return out;
    }
    static PatchRecord* Record(HKFile f) { return static_cast<PatchRecord*>(f->record->patchData); }

    TestSupport::TempDir m_dir;
    std::vector<HKArchive> m_opened;
    std::string m_basePath;
};

// Plain archives, and archives whose stored bytes carry chunk digests.
TEST_F(PatchChainTest, ChainOfThreeArchivesRebuildsTheNewestFile) {
    for (const std::string options : {"--version 1", "--raw-chunk 4096"}) {
        SCOPED_TRACE(options);
        // The previous round's archives have to be closed before files of the same names are
        // written and opened again.
        CloseAll();
        OpenChain("zlib", options);
        HKFile f = nullptr;
        ASSERT_TRUE(KFileOpenFile(kName, &f)) << KFileGetLastError();
        // Patch 1 on the base, then patch 2 on that.
        ASSERT_NO_FATAL_FAILURE(ExpectReadsWhole(f, m_v2));
        EXPECT_FALSE(Record(f)->hasApplied) << "a whole-file read keeps no copy";
        ASSERT_NO_FATAL_FAILURE(ExpectChainDigests(f, m_v1, m_v2));
        KFileCloseUnwritten(f);

        // Partial reads build the rebuilt file once and copy from it.
        ASSERT_TRUE(KFileOpenFile(kName, &f));
        Bytes first(1);
        uint32_t got = 0;
        ASSERT_TRUE(KFileReadFile(f, first.data(), 1, &got));
        ASSERT_TRUE(Record(f)->hasApplied);
        // Kept for the comparison after the remaining reads: rebuilding into a new buffer would
        // give another address.
        const uint8_t* applied = Record(f)->applied.data();
        Bytes rest = ReadAll(f, 4093);
        // The one-byte read moved the cursor to 1, so ReadAll began there and the first byte has
        // to be put back in front.
        rest.insert(rest.begin(), first[0]);
        EXPECT_TRUE(rest == m_v2);
        EXPECT_EQ(Record(f)->applied.data(), applied) << "no second apply";
        EXPECT_FALSE(KFileReadFile(f, first.data(), 1, nullptr)) << "at the end";
        EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_END_OF_FILE));
        KFileCloseUnwritten(f);

        uint8_t unused[16];
        EXPECT_FALSE(KFileGetPatchDigests(nullptr, unused, unused));
    }
}

TEST_F(PatchChainTest, RawPatchArchivesShowThePatchData) {
    Open(Write("base.kvr", m_base, nullptr, "zlib"), 1);
    // Only this archive gets the raw flag. The base is open as well, but the file must show the
    // patch's own size and bytes, not a rebuilt version.
    const HKArchive p1 = Open(Write("p1.kvr", m_patch1, &m_v1, "zlib"), 2, System_Kivra::kOpenRawPatches);
    HKFile f = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(p1, kName, 0, &f)) << KFileGetLastError();
    EXPECT_EQ(KFileGetFileSize(f), int64_t(m_patch1.size()));
    EXPECT_TRUE(ReadAll(f, 1000) == m_patch1);
    KFileCloseUnwritten(f);
}

// The patch information at the front of a patch file's stored data.
size_t FindPatchInfo(const Bytes& file) {
    // Two little-endian 32-bit values: the length 28 and the flags 0x80000000. A result of 0 means
    // not found, which the caller checks for.
    const uint8_t head[8] = {28, 0, 0, 0, 0, 0, 0, 0x80};
    auto at = std::search(file.begin(), file.end(), head, head + 8);
    return at == file.end() ? 0 : size_t(at - file.begin());
}

TEST_F(PatchChainTest, DamagedPatchInformationFailsTheRead) {
    struct Case {
        const char* what;
        // Counted from the start of the patch information, not of the archive.
        size_t offset;
        uint8_t value;
        uint32_t code;
        const char* text;
    };
    // The messages print the flags as a signed number: 0x80000000 appears as -2147483648, and 0x40
    // in byte 7 makes 0x40000000, or 1073741824. In the last case 0x7F is the top byte of the
    // size, so the patch claims more than 2 billion bytes.
    const std::vector<Case> cases = {
        {"byte 2 of the length set", 2, 1, System_Kivra::kPatchErrorCode, "meta corrupted 1 -2147483648"},
        {"flags other than 0x80000000", 7, 0x40, System_Kivra::kPatchErrorCode, "meta corrupted 0 1073741824"},
        {"a patch data size of 0", 8, 0, KFILE_ERROR_INVALID_PARAMETER, "m_deltaSize is 0"},
        {"a patch data size its sectors cannot hold", 11, 0x7F, System_Kivra::kPatchErrorCode,
         "InitializeDeltaData error"},
    };
    Open(Write("base.kvr", m_base, nullptr, "zlib"), 1);
    const std::string p1 = Write("p1.kvr", m_patch1, &m_v1, "zlib");
    const Bytes good = KvrrefFixture::ReadFile(p1);
    const size_t info = FindPatchInfo(good);
    ASSERT_GT(info, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        bad[info + c.offset] = c.value;
        // A size of 0 needs all four of its bytes cleared, while the other cases change a single
        // byte.
        if (c.offset == 8) std::fill(bad.begin() + long(info) + 8, bad.begin() + long(info) + 12, 0);
        const std::string path = m_dir / (std::string("bad-") + std::to_string(c.offset) + ".kvr");
        KvrrefFixture::WriteFile(path, bad);
        const HKArchive h = Open(path, 2);
        HKFile f = nullptr;
        // Opening still succeeds; the damage is found only when the first read needs the patch.
        ASSERT_TRUE(KFileOpenFileInArchive(h, kName, 0, &f));
        Bytes buffer(100);
        // Drops earlier errors so that a message left by a previous case cannot satisfy the search
        // below.
        Tarnwell::ErrorList::Set(nullptr);
        uint32_t got = 0;
        EXPECT_FALSE(KFileReadFile(f, buffer.data(), uint32_t(buffer.size()), &got));
        EXPECT_FALSE(KFileReadFile(f, buffer.data(), uint32_t(buffer.size()), nullptr)) << "and stays failed";
        // Other errors may be listed too, so the whole list is searched, but code and text must
        // match in the same entry.
        bool named = false;
        for (const auto* r = Tarnwell::ErrorList::Get(); r; r = r->next)
            named |= r->code == int32_t(c.code) && r->message && std::strstr(r->message, c.text);
        EXPECT_TRUE(named) << c.text;
        KFileCloseUnwritten(f);
        EXPECT_TRUE(KFileCloseArchive(h));
        // Open put this handle last and it has just been closed, so TearDown must not see it
        // again.
        m_opened.pop_back();
    }
}

// Each level's output is checked against the result digest its patch names:
// a patch (sound in every other way) that names a wrong result fails the read,
// at the level below the top as well as at the top.
TEST_F(PatchChainTest, ALevelWhoseOutputDisagreesWithItsResultDigestFailsTheRead) {
    for (int level = 1; level <= 2; ++level) {
        SCOPED_TRACE(level);
        CloseAll();
        // Copies, because the next round needs the undamaged patches.
        Bytes p1 = m_patch1, p2 = m_patch2;
        Bytes& damaged = level == 1 ? p1 : p2;
        uint8_t digest[16];
        const Bytes& result = level == 1 ? m_v1 : m_v2;
        Tarnwell::MD5::Compute(result.data(), uint32_t(result.size()), digest);
        auto at = std::search(damaged.begin(), damaged.end(), digest, digest + 16);
        ASSERT_NE(at, damaged.end()) << "the patch names its result";
        // One flipped bit in the named digest leaves the patch data itself intact, so only the
        // comparison with the rebuilt output can fail. At level 1 that happens beneath patch 2.
        at[5] ^= 0x10;
        Open(Write("base.kvr", m_base, nullptr, "zlib"), 1);
        Open(Write("p1.kvr", p1, &m_v1, "zlib"), 2);
        Open(Write("p2.kvr", p2, &m_v2, "zlib"), 3);
        HKFile f = nullptr;
        ASSERT_TRUE(KFileOpenFile(kName, &f));
        Bytes whole(m_v2.size());
        uint32_t got = 0;
        EXPECT_FALSE(KFileReadFile(f, whole.data(), uint32_t(whole.size()), &got));
        KFileCloseUnwritten(f);
    }
}

// A base whose bytes no longer match the digest the patch names is repaired
// once and read again; still wrong, the read fails.
TEST_F(PatchChainTest, DamagedBaseIsRepairedOnceThenFails) {
    // Stores the base uncompressed, so that its bytes can be found in the archive file below.
    OpenChain("plain");
    // The repair is a plain function pointer, so its lambdas cannot capture; static variables are
    // how they reach the path, the bytes and the counter.
    static std::string path;
    static Bytes original;
    static size_t at;
    static int repairs;
    path = m_basePath;
    original = KvrrefFixture::ReadFile(path);
    auto found = std::search(original.begin(), original.end(), m_base.begin(), m_base.begin() + 64);
    ASSERT_NE(found, original.end());
    // The search finds the start of the base's contents; 1000 bytes further on lies inside the
    // data, away from the archive's own tables.
    at = size_t(found - original.begin()) + 1000;
    Bytes damaged = original;
    damaged[at] ^= 0xFF;
    // Rewrites the file in place after the archives were opened, so their tables are loaded from
    // good data and the reads meet the damage.
    KvrrefFixture::WriteFile(path, damaged);

    struct Case {
        const char* what;
        System_Kivra::StreamRepairFn repair;
        bool rebuilt;
    };
    // The order matters: the last repair really restores the file, so a case after it would find
    // no damage.
    const std::vector<Case> cases = {
        {"the repair leaves the damage", [](System_Kivra::StreamRecord*) { return ++repairs, true; }, false},
        {"the repair fails", [](System_Kivra::StreamRecord*) { return ++repairs, false; }, false},
        {"the repair rewrites the bytes",
         [](System_Kivra::StreamRecord*) {
             ++repairs;
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(std::streamoff(at));
             f.put(char(original[at]));
             return true;
         },
         true},
    };
    Tarnwell::Streaming::SetExtraReadRetry(false);  // one read, one repair
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        System_Kivra::SetStreamRepair(c.repair);
        repairs = 0;
        HKFile f = nullptr;
        ASSERT_TRUE(KFileOpenFile(kName, &f));
        Bytes whole(m_v2.size());
        uint32_t got = 0;
        EXPECT_EQ(KFileReadFile(f, whole.data(), uint32_t(whole.size()), &got), c.rebuilt);
        // One call in every case: a repair that fails or changes nothing is not tried again within
        // the same read.
        EXPECT_EQ(repairs, 1);
        if (c.rebuilt) {
            EXPECT_TRUE(whole == m_v2);
        }
        KFileCloseUnwritten(f);
    }
}

}  // namespace
