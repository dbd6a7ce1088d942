// Files found by their MD5: the first copy, the first at or after a hint, or
// the last one before it, the same from the read-only index as from the walk
// of an archive being changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace KvrrefFixture;

namespace {

TEST(DigestLookup, TheFirstCopyAtOrAfterTheHintElseTheLast) {
    TestSupport::TempDir dir;
    const Bytes shared = Content(3000, 1);
    WriteFile(dir / "shared", shared);
    WriteFile(dir / "other", Content(2000, 2));
    const std::string path = dir / "a.kvr";
    // Blocks in the order given: other 0, a 1, b 2, other 3, c 4.
    ASSERT_TRUE(Tool("create '" + path + "' '" + (dir / "other") + "=o1' '" + (dir / "shared") + "=a' '" +
                     (dir / "shared") + "=b' '" + (dir / "other") + "=o2' '" + (dir / "shared") + "=c'"));
    uint8_t md5[16], absent[16] = {1};
    Tarnwell::MD5::Compute(shared.data(), uint32_t(shared.size()), md5);
    for (const uint32_t flags : {0u, 0x10u}) {
        SCOPED_TRACE(flags ? "being changed" : "read-only");
        HKArchive a = 0;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, flags, &a));
        const struct {
            int32_t hint;
            int32_t block;
        } cases[] = {{-1, 1}, {0, 1}, {2, 2}, {3, 4}, {5, 4}};
        for (const auto& c : cases) {
            int32_t block = c.hint;
            EXPECT_EQ(KFileLocateFileEx(a, "anything", md5, 0, nullptr, &block, -1), 1) << c.hint;
            EXPECT_EQ(block, c.block) << c.hint;
        }
        int32_t block = -1;
        EXPECT_EQ(KFileLocateFileEx(a, "missing", absent, 0, nullptr, &block, -1), 0);
        (void)KFileDiscardArchive(a);
    }
}

}  // namespace
