#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"

using namespace KvrrefFixture;

namespace {

std::string MakeArchive(const TestSupport::TempDir& dir, const std::string& name, const std::string& options) {
    const std::string local = dir / (name + ".src");
    WriteFile(local, Bytes{'h', 'e', 'l', 'l', 'o'});
    const std::string meta = dir / (name + ".meta");
    WriteFile(meta, Bytes{'p', 'a', 't', 'c', 'h', 'e', 's'});
    EXPECT_TRUE(Tool("create '" + (dir / name) + "' " + options + " '" + local + "=Sound\\hello.txt' '" + meta +
                     "=(patch_metadata)'"));
    return dir / name;
}

}  // namespace

TEST(ArchiveQueries, NamesViewsAndLookups) {
    TestSupport::TempDir dir;
    const std::string path = MakeArchive(dir, "Base.kvr", "--version 3 --raw-chunk 16384 --delete-marker gone.txt");
    HKArchive base = 0, again = 0, view = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 1, 0, &base));
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 1, 0, &again));
    ASSERT_TRUE(KFileOpenArchiveView(base, "Sound", 2, &view));
    const HKArchive first = (base & 0xFF) < (again & 0xFF) ? base : again;
    EXPECT_EQ(KFileFindOpenArchive(path.c_str()), first) << "the lower slot";
    EXPECT_EQ(KFileFindOpenArchiveView(path.c_str(), "sound\\"), view) << "prefixes tell them apart";
    EXPECT_EQ(KFileFindOpenArchiveView("nothing.kvr", nullptr), 0u);

    char name[2048];
    ASSERT_TRUE(KFileGetArchiveViewName(view, name, sizeof name));
    EXPECT_EQ(std::string(name), path + "#Sound\\");
    bool isFile = false;
    EXPECT_TRUE(KFileIsArchiveFile(base, &isFile));
    EXPECT_TRUE(isFile);

    EXPECT_EQ(GetSizeWithSectorChecksums(16384, base), 16400u);
    EXPECT_EQ(GetSizeWithSectorChecksums(16384, view), 16400u) << "a view uses its base's chunk size";
    KvrFileInfo info;
    EXPECT_EQ(KFileLocateFile(view, "hello.txt", 0, &info), 1);
    EXPECT_EQ(info.archive, view);
    EXPECT_EQ(info.entry.fileSize, 5u);
    EXPECT_EQ(KFileLocateFile(base, "gone.txt", 0, nullptr), 0) << "a deletion marker is not found";
    KvrFileInfo blockInfo;
    ASSERT_TRUE(GetFileBlockInfo(0, "sound/HELLO.txt", nullptr, 0, &blockInfo));
    EXPECT_NE(blockInfo.file, nullptr);

    char buffer[8];
    uint32_t size = 0;
    ASSERT_TRUE(KFileLoadFileInto(view, "hello.txt", buffer, &size, 2, 0));
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(buffer, "hello");
    std::vector<uint8_t> meta;
    EXPECT_TRUE(KFileGetArchivePatchMetadata(base, &meta));
    EXPECT_EQ(std::string(meta.begin(), meta.end()), "patches");

    HKFile f = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(view, "hello.txt", 0x800, &f));
    EXPECT_GT(KFileGetFileOffset(f), 0u);
    EXPECT_EQ(KFileGetFileSectorSize(f), 4096u);
    std::vector<uint32_t> bad = {9};
    EXPECT_TRUE(KFileGetBadSectors(f, &bad));
    EXPECT_TRUE(bad.empty());
    KFileHolder copy;
    HKFileHolder::Copy(&copy, f);
    EXPECT_EQ(copy.record, f->record);
    KFileReleaseFile(&copy);
    KFileCloseUnwritten(f);

    for (HKArchive h : {view, again, base}) EXPECT_TRUE(KFileCloseArchive(h));
    EXPECT_EQ(GetSizeWithSectorChecksums(16384, base), 16384u) << "no open archive";
    EXPECT_FALSE(KFileGetArchiveViewName(base, name, sizeof name));
    EXPECT_STREQ(name, "");
}
