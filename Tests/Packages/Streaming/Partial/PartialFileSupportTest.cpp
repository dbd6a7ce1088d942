#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "Source/Packages/Kivra/Archive/ArchiveThreadSlots.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Read/DataSource.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Source/Packages/Streaming/Transport/HttpTransport.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace {

namespace File = Tarnwell::File;

TEST(PartialFileSupport, ExactReadsFailShortOfTheCountAndFileAddressesReadLocally) {
    TestSupport::TempDir dir;
    const std::string path = dir / "ten.bin";
    std::ofstream(path, std::ios::binary) << "0123456789";
    char buffer[16] = {0};

    File::FileHandle handle = nullptr;
    ASSERT_TRUE(File::OpenFile(path.c_str(), File::kModeRead, &handle));
    System_Kivra::DataSource plain{nullptr, handle};
    EXPECT_TRUE(System_Kivra::DataSource::ReadExactAt(plain, buffer, 2, 8));
    EXPECT_EQ(std::string(buffer, 8), "23456789");
    EXPECT_FALSE(System_Kivra::DataSource::ReadExactAt(plain, buffer, 4, 8));
    EXPECT_TRUE(File::CloseFile(handle));

    HKFile stream = nullptr;
    ASSERT_TRUE(System_Kivra::Stream::OpenArchiveFile(path.c_str(), 0, nullptr, &stream));
    System_Kivra::DataSource archived{stream, nullptr};
    EXPECT_TRUE(System_Kivra::DataSource::ReadExactAt(archived, buffer, 0, 10));
    EXPECT_FALSE(System_Kivra::DataSource::ReadExactAt(archived, buffer, 5, 6));
    char name[8];
    EXPECT_TRUE(System_Kivra::Stream::CopyName(stream, name, sizeof name));
    EXPECT_EQ(std::string(name), std::string(stream->record->name).substr(0, 7));
    System_Kivra::Stream::CloseUnwritten(stream);
    EXPECT_TRUE(System_Kivra::Stream::CopyName(nullptr, name, sizeof name));
    EXPECT_STREQ(name, "");

    using Tarnwell::Streaming::Transport::ReadFileUrl;
    const std::string url = "file://" + path;
    EXPECT_TRUE(ReadFileUrl(url.c_str(), buffer, 6, 4));
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_FALSE(ReadFileUrl(url.c_str(), buffer, 6, 5));
    EXPECT_FALSE(ReadFileUrl(("file://" + dir / "missing").c_str(), buffer, 0, 1));
}

TEST(PartialFileSupport, ArchiveSlotsBelongToTheirThread) {
    EXPECT_EQ(*System_Kivra::GetReadRetryFlag(), 0);
    System_Kivra::SetReadRetryFlag(1);
    void* scratch = System_Kivra::GetCompressorScratch();
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(System_Kivra::GetCompressorScratch(), scratch);
    std::uint8_t other = 9;
    void* otherScratch = nullptr;
    std::thread([&] {
        other = *System_Kivra::GetReadRetryFlag();
        otherScratch = System_Kivra::GetCompressorScratch();
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_NE(otherScratch, scratch);
    EXPECT_EQ(*System_Kivra::GetReadRetryFlag(), 1);
    System_Kivra::SetReadRetryFlag(0);
}

TEST(PartialFileSupport, ALocalPartialFileBecomesAStreamedFile) {
    TestSupport::TempDir dir;
    const std::string path = dir / "old.kvr";
    Tarnwell::Storage::PartialFileSettings settings;
    settings.preallocation.spare = 1;
    delete Tarnwell::Storage::OpenPartialFileOnDisk(path.c_str(), 40000, 4, settings);
    using namespace Tarnwell::Streaming::Manifests;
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
