/*
 * Checks the accessors of an opened archived file and the choice of its read-error handler against
 * a small archive made by the reference tool. The fixture builds and opens that archive anew for
 * each test, so a moved file position never carries over from one test to the next. One test works
 * through the public calls, with a real handle and with a null one. The other takes the file's
 * stream record, asks which handler each open mode yields, and then drives one handler directly
 * and reads its log.
 */
#include "Source/Packages/Kivra/Read/KFileAccessors.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/RepairOnDemand.h"
#include "Support/LogRoot.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace {

using namespace KvrrefFixture;

class ArchivedFile : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(m_dir / "f.bin", Content(50000, 3));
        ASSERT_TRUE(Tool("create --raw-chunk 16384 '" + (m_dir / "a.kvr") + "' '" + (m_dir / "f.bin") +
                         "=data\\f.bin::plain'"));
        ASSERT_TRUE(KFileOpenArchive((m_dir / "a.kvr").c_str(), 0, 0, &m_archive));
        ASSERT_TRUE(KFileOpenFileInArchive(m_archive, "data\\f.bin", 0, &m_file));
    }
    // This also runs when an ASSERT stopped SetUp halfway, hence the null checks. The file is
    // closed before the archive that it was opened from.
    void TearDown() override {
        if (m_file) KFileCloseUnwritten(m_file);
        if (m_archive) {
            EXPECT_TRUE(KFileCloseArchive(m_archive));
        }
    }

    TestSupport::TempDir m_dir;
    HKArchive m_archive = 0;
    HKFile m_file = nullptr;
};

TEST_F(ArchivedFile, AccessorsAndPositions) {
    EXPECT_STREQ(KFileGetFileName(m_file), "data\\f.bin");
    EXPECT_EQ(KFileGetSourceArchiveHandle(m_file), m_archive);
    struct Case {
        int64_t distance;
        int origin;
        int64_t expected;
    };
    // The cases share one handle and build on each other: 10 from the start gives 10, then -50
    // from there would be -40 and is clamped to 0, which is why the next +30 gives exactly 30.
    // From the end, 50000 - 10 gives 49990, and -60000 is clamped to 0 again.
    for (const Case& c : {Case{10, 0, 10}, Case{-50, 1, 0}, Case{30, 1, 30}, Case{-10, 2, 49990}, Case{-60000, 2, 0}}) {
        EXPECT_EQ(KFileSetFilePosition(m_file, c.distance, c.origin), c.expected) << c.distance << " " << c.origin;
    }
    // An empty holder: neutral answers, a computed position that is not kept.
    EXPECT_STREQ(KFileGetFileName(nullptr), "");
    EXPECT_EQ(KFileSetFilePosition(nullptr, 7, 1), 7);
    EXPECT_EQ(KFileGetDiskFileHandle(nullptr), nullptr);
    EXPECT_EQ(KFileGetFileFlags(nullptr) | KFileGetPatchBit(nullptr), 0u);
    EXPECT_EQ(KFileGetSourceArchiveHandle(nullptr), HKArchive(0));
    // The third argument is a running CRC to continue from, as in zlib, not a fresh start.
    EXPECT_EQ(ComputeCrc32("abc", 3, 7), uint32_t(crc32(7, reinterpret_cast<const Bytef*>("abc"), 3)));
}

TEST_F(ArchivedFile, ChunkDigestArchivesGetTheRepairHandlerWhichNeedsAPartialFile) {
    // Chosen by the open mode, the archive's chunk digests and the no-repair setting.
    System_Kivra::StreamRecord* record = m_file->record;
    // The type is read through the dereferenced pointer, so it is the handler's dynamic type; the
    // handler is deleted on return.
    auto kind = [&](uint32_t mode) {
        std::unique_ptr<Tarnwell::Kivra::KvrErrorHandler> handler(Tarnwell::Kivra::MakeErrorHandler(record, mode));
        return std::string(typeid(*handler).name());
    };
    EXPECT_EQ(kind(0), typeid(Tarnwell::Kivra::KvrRepairOnDemandErrorHandler).name());
    EXPECT_EQ(kind(0x800), typeid(Tarnwell::Kivra::KvrStandaloneRepairErrorHandler).name());
    EXPECT_TRUE(KFileSetNoRepair(true));
    EXPECT_EQ(kind(0), typeid(Tarnwell::Kivra::KvrErrorHandler).name());
    // The setting takes no file handle, so it is put back for whatever runs later in this process.
    EXPECT_TRUE(KFileSetNoRepair(false));

    // This archive is a plain file: the damage is noted and nothing is repaired.
    // (Earlier failed reads of this program may have opened the log elsewhere.)
    {
        TestSupport::ScopedLogRoot logRoot(m_dir.Path());
        Tarnwell::Kivra::KvrRepairOnDemandErrorHandler handler;
        uint8_t data[16384] = {}, digest[16] = {};
        EXPECT_FALSE(handler.HandleMD5BlockError(record, data, 50000, 1, 16384, 16384, digest));
        EXPECT_FALSE(handler.HandleInitSectorTableError(record, data, 0, 64));
    }
    const std::string log = TestSupport::ReadText(m_dir / "Logs/repair-on-demand.log");
    EXPECT_NE(log.find("Detected corruption for MD5 block #1, amount = 16384"), std::string::npos) << log;
    EXPECT_EQ(log.find("Succeeded"), std::string::npos);
    EXPECT_NE(log.find("Could not repair because the storage file is readonly."), std::string::npos);
}

}  // namespace
