/*
 * Checks who owns the process-wide bit field factory: replacing one deletes it unless it is the
 * local instance, local fields stay private to their maker, and streaming startup puts in a shared
 * factory that shutdown takes away again.
 */
#include <gtest/gtest.h>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Source/Packages/Streaming/Partial/SharedLocalityTable.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"

namespace {

using namespace Tarnwell::Storage;

int gDestroyed = 0;
class CountingFactory : public LocalBitfieldFactory {
public:
    ~CountingFactory() override { ++gDestroyed; }
};

TEST(BitfieldFactory, SettingReplacesAndDeletesAllButTheLocalOne) {
    EXPECT_EQ(GetBitfieldFactory(), LocalBitfieldFactory::Instance());
    gDestroyed = 0;
    SetBitfieldFactory(new CountingFactory);
    SetBitfieldFactory(new CountingFactory);
    // The first call replaced the local instance, which is not deleted; the second deleted the
    // first CountingFactory, so the count is 1.
    EXPECT_EQ(gDestroyed, 1);
    SetBitfieldFactory(LocalBitfieldFactory::Instance());
    EXPECT_EQ(gDestroyed, 2);
    SetBitfieldFactory(LocalBitfieldFactory::Instance());  // the local one survives
    EXPECT_EQ(GetBitfieldFactory(), LocalBitfieldFactory::Instance());
}

TEST(BitfieldFactory, LocalFieldsAreZeroAndNotShared) {
    LocalBitfieldFactory* local = LocalBitfieldFactory::Instance();
    Tarnwell::Util::Bitfield* f = local->Create(20);
    ASSERT_NE(f, nullptr);
    // 20 bits round up to 3 bytes.
    EXPECT_EQ(f->byteLength, 3);
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(Tarnwell::Util::Bitfield::Test(f, i));
    EXPECT_EQ(local->Share("/any", 20, f), f);
    local->Release(f);
    local->Release(nullptr);
}

TEST(StreamingStartup, InstallsTheSharedFactoryUntilShutdown) {
    Tarnwell::Streaming::StartupStreamingStorage(nullptr);
    EXPECT_NE(dynamic_cast<SharedLocalityFactory*>(GetBitfieldFactory()), nullptr);
    Tarnwell::Streaming::ShutdownStreamingStorage();
    EXPECT_EQ(GetBitfieldFactory(), nullptr);
    // Shutdown leaves no factory at all, so the local one is put back for tests that run later in
    // this process.
    SetBitfieldFactory(LocalBitfieldFactory::Instance());
    EXPECT_FALSE(Tarnwell::Streaming::IsStreamingInitialized());
}

}  // namespace
