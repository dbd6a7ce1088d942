/*
 * Checks two helpers around partial files: reading a byte range through a file address, and
 * entering a partial file on disk into the manifest set as a streamed file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Source/Packages/Streaming/Transport/HttpTransport.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace {

TEST(PartialFileSupport, FileAddressesReadLocallyAndFailShortOfTheCount) {
    TestSupport::TempDir dir;
    const std::string path = dir / "ten.bin";
    std::ofstream(path, std::ios::binary) << "0123456789";
    char buffer[16] = {0};

    using Tarnwell::Streaming::Transport::ReadFileUrl;
    const std::string url = "file://" + path;
    EXPECT_TRUE(ReadFileUrl(url.c_str(), buffer, 6, 4));
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // Offset 6 plus 5 bytes would end at 11 in a file of 10 bytes, and a short read counts as a
    // failure.
    EXPECT_FALSE(ReadFileUrl(url.c_str(), buffer, 6, 5));
    EXPECT_FALSE(ReadFileUrl(("file://" + dir / "missing").c_str(), buffer, 0, 1));
}

TEST(PartialFileSupport, ALocalPartialFileBecomesAStreamedFile) {
    TestSupport::TempDir dir;
    const std::string path = dir / "old.kvr";
    Tarnwell::Storage::PartialFileSettings settings;
    settings.preallocation.spare = 1;
    // Opening and closing at once leaves a file with no chunk written; the manifest set must find
    // size 40000 and version 4 again from the path alone.
    delete Tarnwell::Storage::OpenPartialFileOnDisk(path.c_str(), 40000, 4, settings);
    using namespace Tarnwell::Streaming::Manifests;
    // The set is global, so it is dropped before and after the test to keep items from leaking
    // between tests.
    DestroyManifestSet();
    ManifestSet* set = GetManifestSet();
    EXPECT_FALSE(set->AddLocalPartialFile((dir / "absent").c_str()));
    ASSERT_TRUE(set->AddLocalPartialFile(path.c_str()));
    const FileItem* item = set->FindFile(Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(path)));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->size, 40000);
    EXPECT_EQ(item->fileversion, 4);
    EXPECT_EQ(item->path, "old-version1-base");
    DestroyManifestSet();
}

}  // namespace
