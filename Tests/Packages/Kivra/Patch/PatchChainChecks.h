// Checks shared by the tests that read a base -> v1 -> v2 patch chain.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"

// The open file reads back as `expected`, whole, in one read.
inline void ExpectReadsWhole(HKFile f, const PatchBuilders::Bytes& expected) {
    ASSERT_EQ(KFileGetFileSize(f), int64_t(expected.size()));
    PatchBuilders::Bytes whole(expected.size());
    uint32_t got = 0;
    ASSERT_TRUE(KFileReadFile(f, whole.data(), uint32_t(whole.size()), &got)) << KFileGetLastError();
    EXPECT_EQ(got, expected.size());
    EXPECT_TRUE(whole == expected);
}

// The top of the chain has v2's MD5, and its patch digests name v1 as its
// base and v2 as its result.
inline void ExpectChainDigests(HKFile f, const PatchBuilders::Bytes& v1, const PatchBuilders::Bytes& v2) {
    using PatchBuilders::Bytes;
    uint8_t md5[16], baseMd5[16], resultMd5[16];
    EXPECT_TRUE(KFileGetFileMD5(f, md5));
    EXPECT_TRUE(Bytes(md5, md5 + 16) == PatchBuilders::Md5(v2));
    ASSERT_TRUE(KFileGetPatchDigests(f, baseMd5, resultMd5));
    EXPECT_TRUE(Bytes(baseMd5, baseMd5 + 16) == PatchBuilders::Md5(v1));
    EXPECT_TRUE(Bytes(resultMd5, resultMd5 + 16) == PatchBuilders::Md5(v2));
}
