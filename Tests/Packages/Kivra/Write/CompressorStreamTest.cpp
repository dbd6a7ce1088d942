// Streams the installer uses beside the archive's own files: a file opened
// for writing begins the archive's update, and a nameless compressor writes
// the stored form of its bytes into another stream it is attached to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace KvrrefFixture;
using System_Kivra::Stream::OpenDisk;

namespace {

// True for a directory too; a stat that fails for whatever reason counts as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

TEST(CompressorStream, OpeningAFileForWritingBeginsTheArchiveUpdate) {
    TestSupport::TempDir dir;
    WriteFile(dir / "src", Content(5000, 1));
    const std::string path = dir / "a.kvr";
    // The reference tool makes the archive, so this library's writer has not touched it before the
    // open below.
    ASSERT_TRUE(Tool("create '" + path + "' '" + (dir / "src") + "=a.bin'"));
    HKArchive a = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0x10, &a));
    HKFile f = nullptr;
    // No byte is written through f, so the backup must appear from opening alone.
    ASSERT_TRUE(KFileOpenFileEx(a, "a.bin", nullptr, 0x200, &f, nullptr, -1));
    EXPECT_TRUE(Exists(path + ".writeCacheBackup")) << "the update began with its backup";
    KFileCloseUnwritten(f);
    ASSERT_TRUE(KFileCloseArchive(a));
    // Closing the archive ends the update and takes the backup away, even though no content
    // changed.
    EXPECT_FALSE(Exists(path + ".writeCacheBackup"));
    EXPECT_TRUE(Tool("verify '" + path + "'"));
}

TEST(CompressorStream, ACompressorWritesTheStoredFormIntoTheAttachedStream) {
    TestSupport::TempDir dir;
    const std::string path = dir / "a.kvr", out = dir / "stored.bin";
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    const Bytes data = Content(30000, 2);
    HKFile target = nullptr;
    ASSERT_TRUE(OpenDisk(out.c_str(), System_Kivra::Stream::kOptionWritable, &target));
    HKFile writer = nullptr;
    // The compressor is opened without a name or a size. It therefore needs a target stream and
    // then its full size before the first write.
    ASSERT_TRUE(KFileOpenKivraCompressor(a, kCreateCompressed, &writer));
    EXPECT_FALSE(KFileAttachSourceStream(nullptr, target, 0));
    ASSERT_TRUE(KFileAttachSourceStream(writer, target, 0));
    ASSERT_TRUE(KFileSetFileSize(writer, uint32_t(data.size()), 0));
    ASSERT_TRUE(KFileWriteFile(writer, data.data(), uint32_t(data.size())));
    // Asked once all the data is written, when the stored size is final. It is compared with the
    // length of the target file at the end.
    const int64_t stored = KFileGetCompressedSize(writer);
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, int64_t(data.size())) << "compressed";

    HKFile reader = nullptr;
    ASSERT_TRUE(KFileOpenKivraCompressor(a, kCreateCompressed, &reader));
    // The nameless file has no entry in the archive to look up, so the reader takes what it must
    // know about the stored form from the writer. This has to come before the read.
    ASSERT_TRUE(KFileCopyFileInfo(reader, writer));
    ASSERT_TRUE(KFileAttachSourceStream(reader, target, 0));
    Bytes back(data.size());
    uint32_t got = 0;
    ASSERT_TRUE(KFileReadFile(reader, back.data(), uint32_t(back.size()), &got));
    EXPECT_EQ(got, data.size());
    EXPECT_TRUE(back == data);
    // The target is closed last, since both compressors are attached to it, and its length is
    // measured only after that.
    KFileCloseUnwritten(reader);
    KFileCloseUnwritten(writer);
    KFileCloseUnwritten(target);
    EXPECT_EQ(int64_t(ReadFile(out).size()), stored) << "nothing beyond the stored form";
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_TRUE(Tool("verify '" + path + "'")) << "the archive holds no trace of the nameless file";
}

}  // namespace
