// Patch files written through this library's archive writer: they read back
// as patch chains, carry the patch information the reader expects, pass the
// reference tool's verifier, and leave nothing behind when a write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Packages/Kivra/Patch/PatchChainChecks.h"
#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kName[] = "data\\music.bin";
constexpr uint32_t kPatchFile = 0x00100000;
constexpr uint32_t kCompressed = 0x200;

struct ArchiveKind {
    const char* what;
    const char* toolOptions;  // the same archive kind for the reference tool
    int32_t rawChunk;
};
const ArchiveKind kKinds[] = {{"version 1", "--version 1", 0}, {"chunk digests", "--raw-chunk 4096", 4096}};

std::string Tool(const TestSupport::TempDir& dir, const std::string& args) {
    const std::string out = dir / "tool.txt";
    const std::string command = "python3 '" + KvrrefFixture::ToolPath() + "' " + args + " > '" + out +
                                "' 2>&1; echo \"exit $?\" >> '" + out + "'";
    std::system(command.c_str());
    return TestSupport::ReadText(out);
}

// Writes data in pieces; true when every write succeeded.
bool WriteInPieces(HKFile f, const Bytes& data, size_t piece) {
    bool ok = true;
    for (size_t at = 0; at < data.size() && ok; at += piece)
        ok = KFileWriteFile(f, data.data() + at, uint32_t(std::min(piece, data.size() - at)));
    return ok;
}

bool PutPlain(HKArchive a, const char* name, const Bytes& data) {
    HKFile f = nullptr;
    if (!KFileCreateFile(a, name, uint32_t(data.size()), kCompressed, &f)) return false;
    const bool written = WriteInPieces(f, data, data.size());
    return KFileCloseFile(f) && written;
}

class PatchWriteTest : public ::testing::Test, protected PatchBuilders::PatchChainData {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeChain(m_dir, 5, 40000));
        m_before = KvrrefFixture::Content(9000, 3);
        m_after = KvrrefFixture::Content(7000, 4);
    }
    void TearDown() override { CloseAll(); }

    HKArchive Create(const std::string& path, int32_t rawChunk) {
        std::remove(path.c_str());
        KvrCreateOptions o;
        o.rawChunkSize = rawChunk;
        HKArchive h = 0;
        EXPECT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &h, &o)) << KFileGetLastError();
        if (m_checksumFlags) {
            EXPECT_TRUE(KFileSetChecksumFlags(h, m_checksumFlags));
        }
        return h;
    }
    // An archive with a plain file, the patch file (its writes as given;
    // with interleave, a further file is written after the first) and a
    // plain file made after it.
    bool WriteArchive(const std::string& path, int32_t rawChunk, uint32_t flags, uint32_t declared,
                      const std::vector<Bytes>& writes, bool* writesOk = nullptr) {
        const HKArchive h = Create(path, rawChunk);
        EXPECT_TRUE(PutPlain(h, "before.bin", m_before));
        HKFile f = nullptr;
        EXPECT_TRUE(KFileCreateFile(h, kName, declared, flags | kPatchFile, &f));
        bool ok = true;
        for (size_t i = 0; i < writes.size(); ++i) {
            ok = KFileWriteFile(f, writes[i].data(), uint32_t(writes[i].size())) && ok;
            if (i == 0 && m_interleave) {
                EXPECT_TRUE(PutPlain(h, "during.bin", m_after));
            }
        }
        if (writesOk) *writesOk = ok;
        const bool closed = KFileCloseFile(f);
        EXPECT_TRUE(PutPlain(h, "after.bin", m_after));
        EXPECT_TRUE(KFileCloseArchive(h));
        return closed;
    }
    bool WritePatch(const std::string& path, int32_t rawChunk, uint32_t flags, const Bytes& patch, size_t piece) {
        std::vector<Bytes> writes;
        for (size_t at = 0; at < patch.size(); at += piece)
            writes.emplace_back(patch.begin() + long(at), patch.begin() + long(std::min(at + piece, patch.size())));
        bool written = false;
        m_interleave = writes.size() > 1;
        const bool closed = WriteArchive(path, rawChunk, flags, uint32_t(patch.size()), writes, &written);
        m_interleave = false;
        return written && closed;
    }
    HKArchive Open(const std::string& path, int32_t priority, uint32_t flags = 0) {
        HKArchive h = 0;
        EXPECT_TRUE(KFileOpenArchive(path.c_str(), priority, flags, &h)) << KFileGetLastError();
        m_opened.push_back(h);
        return h;
    }
    void CloseAll() {
        for (HKArchive h : m_opened) EXPECT_TRUE(KFileCloseArchive(h));
        m_opened.clear();
    }
    // The reference tool accepts the archive and reads its plain files.
    void ExpectToolAccepts(const std::string& path) {
        EXPECT_EQ(Tool(m_dir, "verify '" + path + "'"), "ok\nexit 0\n");
        const std::string out = m_dir / "after.out";
        const std::string cat =
            "python3 '" + KvrrefFixture::ToolPath() + "' cat '" + path + "' after.bin > '" + out + "'";
        EXPECT_EQ(std::system(cat.c_str()), 0);
        EXPECT_TRUE(KvrrefFixture::ReadFile(out) == m_after);
    }

    TestSupport::TempDir m_dir;
    std::vector<HKArchive> m_opened;
    Bytes m_before, m_after;
    uint32_t m_checksumFlags = 0;  // the archive's own when 0
    bool m_interleave = false;
};

// Patch 1 sectored and compressed, written in small pieces; patch 2 stored
// as is in one write. The base comes from the reference tool.
TEST_F(PatchWriteTest, WrittenPatchesReadBackAsAChain) {
    for (const ArchiveKind& k : kKinds) {
        SCOPED_TRACE(k.what);
        CloseAll();
        const std::string basePath = m_dir / "base.kvr", p1 = m_dir / "p1.kvr", p2 = m_dir / "p2.kvr";
        KvrrefFixture::WriteFile(m_dir / "base.data", m_base);
        std::remove(basePath.c_str());
        ASSERT_TRUE(KvrrefFixture::Tool(std::string("create ") + k.toolOptions + " '" + basePath + "' '" +
                                        std::string(m_dir / "base.data") + "=" + kName + "::zlib'"));
        ASSERT_TRUE(WritePatch(p1, k.rawChunk, kCompressed, m_patch1, 1000)) << KFileGetLastError();
        ASSERT_TRUE(WritePatch(p2, k.rawChunk, 0, m_patch2, m_patch2.size())) << KFileGetLastError();
        ExpectToolAccepts(p1);
        ExpectToolAccepts(p2);

        Open(basePath, 1);
        Open(p1, 2);
        Open(p2, 3);
        HKFile f = nullptr;
        ASSERT_TRUE(KFileOpenFile(kName, &f)) << KFileGetLastError();
        ASSERT_NO_FATAL_FAILURE(ExpectReadsWhole(f, m_v2));
        ASSERT_NO_FATAL_FAILURE(ExpectChainDigests(f, m_v1, m_v2));
        KFileCloseUnwritten(f);
    }
}

// The 28 bytes in front of the patch data, where the entry points, and the
// patch data behind them as an archive showing raw patches reads it. The
// archive keeps CRC-32s only: the digest of the patch data must not depend
// on what the archive's attributes record.
TEST_F(PatchWriteTest, PatchInformationIsWhatTheReaderExpects) {
    for (const ArchiveKind& k : kKinds) {
        SCOPED_TRACE(k.what);
        CloseAll();
        const std::string path = m_dir / "p1.kvr";
        m_checksumFlags = 1;
        ASSERT_TRUE(WritePatch(path, k.rawChunk, kCompressed, m_patch1, 4096));
        m_checksumFlags = 0;
        Bytes info;
        PatchBuilders::PutLE32(&info, 28);
        PatchBuilders::PutLE32(&info, 0x80000000u);
        PatchBuilders::PutLE32(&info, uint32_t(m_patch1.size()));
        PatchBuilders::Append(&info, PatchBuilders::Md5(m_patch1));
        const Bytes file = KvrrefFixture::ReadFile(path);
        const auto at = std::search(file.begin(), file.end(), info.begin(), info.end());
        ASSERT_NE(at, file.end());
        EXPECT_EQ(std::search(at + 1, file.end(), info.begin(), info.end()), file.end()) << "written once";

        // index, flags, file size, stored size, offset, name
        std::istringstream lines(Tool(m_dir, "ls -l '" + path + "'"));
        std::string line;
        bool listed = false;
        while (std::getline(lines, line)) {
            if (line.find("music.bin") == std::string::npos) continue;
            std::istringstream fields(line);
            std::string index, flags;
            uint64_t fileSize = 0, stored = 0, offset = 0;
            fields >> index >> flags >> fileSize >> stored >> offset;
            listed = true;
            EXPECT_EQ(std::stoul(flags, nullptr, 16) & 0x80100200u, 0x80100200u) << line;
            EXPECT_EQ(fileSize, m_v1.size()) << "the entry describes the rebuilt file";
            EXPECT_EQ(offset, uint64_t(at - file.begin()));
            EXPECT_GT(stored, 28u);
        }
        EXPECT_TRUE(listed);

        const HKArchive h = Open(path, 2, System_Kivra::kOpenRawPatches);
        HKFile f = nullptr;
        ASSERT_TRUE(KFileOpenFileInArchive(h, kName, 0, &f)) << KFileGetLastError();
        EXPECT_EQ(KFileGetFileSize(f), int64_t(m_patch1.size()));
        Bytes raw(m_patch1.size());
        uint32_t got = 0;
        ASSERT_TRUE(KFileReadFile(f, raw.data(), uint32_t(raw.size()), &got));
        EXPECT_TRUE(raw == m_patch1);
        KFileCloseUnwritten(f);
    }
}

// A patch file whose writes went wrong is not listed, its room goes back to
// the archive (the file is as large as one never given the patch), and the
// files around it stay readable.
TEST_F(PatchWriteTest, FailedWritesLeaveNothingBehind) {
    const uint32_t size = uint32_t(m_patch1.size());
    const Bytes header(m_patch1.begin(), m_patch1.begin() + 100);
    const Bytes rest(m_patch1.begin() + 100, m_patch1.end());
    struct Case {
        const char* what;
        std::vector<Bytes> writes;
    };
    const std::vector<Case> cases = {
        {"a buffer without a patch header", {PatchBuilders::Legacy(2, Bytes(60, 1), m_base, 10)}},
        {"a header cut inside its digests", {Bytes(m_patch1.begin(), m_patch1.begin() + 40)}},
        {"a write past the declared size", {header, rest, Bytes(10, 1)}},
        {"closed before any write", {}},
    };
    for (const ArchiveKind& k : kKinds) {
        const std::string reference = m_dir / "reference.kvr";
        const HKArchive r = Create(reference, k.rawChunk);
        ASSERT_TRUE(PutPlain(r, "before.bin", m_before));
        ASSERT_TRUE(PutPlain(r, "after.bin", m_after));
        ASSERT_TRUE(KFileCloseArchive(r));
        const std::string referenceSize = Tool(m_dir, "info '" + reference + "'");
        for (const uint32_t flags : {kCompressed, 0u}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(k.what) + (flags ? ", compressed: " : ", stored: ") + c.what);
                const std::string path = m_dir / "failed.kvr";
                bool writesOk = false;
                WriteArchive(path, k.rawChunk, flags, size, c.writes, &writesOk);
                EXPECT_EQ(writesOk, c.writes.empty());
                ExpectToolAccepts(path);
                EXPECT_EQ(Tool(m_dir, "ls -l '" + path + "'").find("music"), std::string::npos);
                EXPECT_EQ(Tool(m_dir, "info '" + path + "'"), referenceSize);
            }
        }
    }
}

// The patch data of an archive showing raw patches, copied into a new
// archive as a patch file, is again a patch of the chain.
TEST_F(PatchWriteTest, CopiedPatchDataBecomesAPatchFile) {
    const std::string basePath = m_dir / "base.kvr", p1 = m_dir / "p1.kvr", copy = m_dir / "copy.kvr";
    const HKArchive b = Create(basePath, 0);
    ASSERT_TRUE(PutPlain(b, kName, m_base));
    ASSERT_TRUE(KFileCloseArchive(b));
    ASSERT_TRUE(WritePatch(p1, 0, 0, m_patch1, m_patch1.size()));
    {
        HKArchive raw = 0;
        ASSERT_TRUE(KFileOpenArchive(p1.c_str(), 0, System_Kivra::kOpenRawPatches, &raw));
        HKFile src = nullptr;
        ASSERT_TRUE(KFileOpenFileInArchive(raw, kName, 0, &src));
        const HKArchive target = Create(copy, 4096);
        EXPECT_TRUE(KFileCopyFile(src, target, kName, kPatchFile | kCompressed, 0)) << KFileGetLastError();
        KFileCloseUnwritten(src);
        EXPECT_TRUE(KFileCloseArchive(target));
        EXPECT_TRUE(KFileCloseArchive(raw));
    }
    EXPECT_EQ(Tool(m_dir, "verify '" + copy + "'"), "ok\nexit 0\n");
    Open(basePath, 1);
    const HKArchive h = Open(copy, 2);
    HKFile f = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(h, kName, 0, &f));
    Bytes whole(m_v1.size());
    uint32_t got = 0;
    EXPECT_TRUE(KFileReadFile(f, whole.data(), uint32_t(whole.size()), &got)) << KFileGetLastError();
    EXPECT_TRUE(whole == m_v1);
    KFileCloseUnwritten(f);
}

// Growing a placed patch file would run past the room reserved for it.
TEST_F(PatchWriteTest, PlacedPatchFileCannotGrow) {
    const HKArchive h = Create(m_dir / "grow.kvr", 0);
    HKFile f = nullptr;
    ASSERT_TRUE(KFileCreateFile(h, kName, uint32_t(m_patch1.size()), kPatchFile, &f));
    const uint32_t first = 1000;
    ASSERT_TRUE(KFileWriteFile(f, m_patch1.data(), first));
    EXPECT_FALSE(KFileSetFileSize(f, uint32_t(m_patch1.size()) + 1, 0));
    EXPECT_TRUE(KFileWriteFile(f, m_patch1.data() + first, uint32_t(m_patch1.size()) - first));
    EXPECT_TRUE(KFileCloseFile(f));
    EXPECT_TRUE(KFileCloseArchive(h));
    EXPECT_EQ(Tool(m_dir, "verify '" + std::string(m_dir / "grow.kvr") + "'"), "ok\nexit 0\n");
}

}  // namespace
