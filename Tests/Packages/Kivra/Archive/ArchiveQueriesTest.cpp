/*
 * Builds an archive with the command-line tool, opens it twice and adds a view below a prefix,
 * then checks the lookups by path, by file name and by handle. The view depends on its base
 * archive and is closed before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/IO/Stream.h"

using namespace KvrrefFixture;

namespace {

std::string MakeArchive(const TestSupport::TempDir& dir, const std::string& name, const std::string& options) {
    const std::string local = dir / (name + ".src");
    WriteFile(local, Bytes{'h', 'e', 'l', 'l', 'o'});
    const std::string meta = dir / (name + ".meta");
    WriteFile(meta, Bytes{'p', 'a', 't', 'c', 'h', 'e', 's'});
    // EXPECT instead of ASSERT, because gtest's ASSERT macros need a function that returns void.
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
    // Slots rotate, so the second opening may land in a lower slot than the first.
    const HKArchive first = (base & 0xFF) < (again & 0xFF) ? base : again;
    EXPECT_EQ(KFileFindOpenArchive(path.c_str()), first) << "the lower slot";
    EXPECT_EQ(KFileFindOpenArchiveView(path.c_str(), "sound\\"), view) << "prefixes tell them apart";
    EXPECT_EQ(KFileFindOpenArchiveView("nothing.kvr", nullptr), 0u);

    // The checksums for 16384 bytes take 16 more. The last check shows the size coming back
    // unchanged once the handle is closed.
    EXPECT_EQ(GetSizeWithSectorChecksums(16384, base), 16400u);
    EXPECT_EQ(GetSizeWithSectorChecksums(16384, view), 16400u) << "a view uses its base's chunk size";
    KvrFileInfo blockInfo;
    // Handle 0 names no archive, so the open ones are searched; neither case nor the kind of slash
    // matters.
    ASSERT_TRUE(GetFileBlockInfo(0, "sound/HELLO.txt", nullptr, 0, &blockInfo));
    EXPECT_NE(blockInfo.file, nullptr);

    std::vector<uint8_t> meta;
    EXPECT_TRUE(KFileGetArchivePatchMetadata(base, &meta));
    EXPECT_EQ(std::string(meta.begin(), meta.end()), "patches");

    HKFile f = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(view, "hello.txt", 0x800, &f));
    EXPECT_GT(KFileGetFileOffset(f), 0u);
    KFileHolder copy;
    // The copy holds its own reference to the record, so it is released separately from closing f.
    HKFileHolder::Copy(&copy, f);
    EXPECT_EQ(copy.record, f->record);
    System_Kivra::Stream::Release(copy.record);
    KFileCloseUnwritten(f);

    for (HKArchive h : {view, again, base}) EXPECT_TRUE(KFileCloseArchive(h));
    EXPECT_EQ(GetSizeWithSectorChecksums(16384, base), 16384u) << "no open archive";
}
