// Availability through what a read needs: the sectors of a compressed file,
// the copies a patch is built from, and regions forgotten on purpose; over
// streamed archives that the local range server holds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <random>

#include "Packages/Streaming/StreamingFixture.h"
#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/FileStreamInfo.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Source/Packages/Kivra/Read/KFileAvailability.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The archives are written with this chunk size (the --raw-chunk argument below) and RegionIn
// counts digests with it, so the two numbers must stay equal.
constexpr std::int64_t kChunk = 16384;
const char kName[] = "data\\sound.bin";

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Overwrites 40 randomly drawn positions. A position can be drawn twice and a byte can be replaced
// by itself, so at most 40 bytes differ and the size stays the same. The input must not be empty,
// because the position is taken modulo its size.
Bytes Edited(const Bytes& in, unsigned seed) {
    std::mt19937 g(seed);
    Bytes out = in;
    for (int i = 0; i < 40; ++i) out[g() % out.size()] = std::uint8_t(g());
    return out;
}

class StreamedChain : public StreamingFixture {
protected:
    void SetUp() override {
        Tarnwell::Streaming::StartupStreamingStorage(nullptr);
        mkdir(m_www.c_str(), 0700);
    }
    void TearDown() override {
        // Open archives still sit on streamed files, so they are closed before the fixture and the
        // storage go down.
        OnThread([&] {
            for (HKArchive h : m_opened) EXPECT_TRUE(KFileCloseArchive(h));
            return true;
        });
        StreamingFixture::TearDown();
        Tarnwell::Streaming::ShutdownStreamingStorage();
    }

    // An archive with chunk digests holding kName, a patch to result when given.
    std::string Write(const std::string& archive, const Bytes& data, const std::string& method,
                      const Bytes* result = nullptr) {
        const std::string local = m_dir / (archive + ".data");
        WriteBytes(local, Text(data));
        // For base.kvr the tool's argument ends in base.kvr.data=data\sound.bin::zlib; a patch
        // adds ,patch= and the path of the expected result.
        std::string options = "::" + method;
        if (result) {
            WriteBytes(local + ".result", Text(*result));
            options += ",patch=" + local + ".result";
        }
        const std::string tool = std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref";
        // The single quotes also keep the shell from swallowing the backslash in kName.
        const std::string command = "python3 '" + tool + "' create --raw-chunk 16384 '" + (m_dir / archive) + "' '" +
                                    local + "=" + kName + options + "' > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        // These bytes serve twice: Start puts them on the server, and RegionsOnDisk compares the
        // local copy with them.
        return TestSupport::ReadText(m_dir / archive);
    }
    HKArchive OpenArchive(const std::string& archive, std::int32_t priority) {
        HKArchive h = 0;
        EXPECT_TRUE(OnThread([&] { return KFileOpenArchive(Data(archive).c_str(), priority, 0, &h); }));
        // TearDown closes every handle kept here, so a test must not close an archive itself.
        m_opened.push_back(h);
        return h;
    }
    // The rebuilt file, through every archive.
    bool ReadNamed(HKArchive archive, std::string* out) {
        // Handle 0 opens by name alone, so the lookup runs over the open archives; any other
        // handle ties it to that archive. The answer is false when the open fails or fewer bytes
        // arrive than the file's size, and the file is closed after a failed read too.
        return OnThread([&] {
            HKFile file = nullptr;
            if (!(archive ? KFileOpenFileInArchive(archive, kName, 0, &file) : KFileOpenFile(kName, &file)))
                return false;
            out->assign(std::size_t(KFileGetFileSize(file)), '\0');
            std::uint32_t got = 0;
            const bool ok = KFileReadFile(file, out->data(), std::uint32_t(out->size()), &got) && got == out->size();
            KFileCloseUnwritten(file);
            return ok;
        });
    }
    // Where kName's region lies in the archive's file.
    static std::pair<std::int64_t, std::int64_t> RegionIn(HKArchive archive) {
        std::int32_t block = -1;
        EXPECT_EQ(KFileLocateFileEx(archive, kName, nullptr, 0, nullptr, &block, -1), 1);
        KvrBlockEntry entry;
        KvrArchive* a = GetArchivePtr(archive, false);
        EXPECT_TRUE(a && a->GetBlockEntry(std::uint32_t(block), &entry));
        const std::int64_t stored = std::int64_t(entry.storedSize);
        // Each started chunk of stored data adds a 16-byte digest to the region. With 40000 stored
        // bytes, (40000 + 16383) / 16384 gives 3 chunks, so the region is 40000 + 48 = 40048 bytes
        // long.
        return {std::int64_t(entry.dataOffset), stored + 16 * ((stored + kChunk - 1) / kChunk)};
    }
    // Tests compare this count before and after a step; an unchanged count shows that the step
    // asked the server for nothing.
    std::size_t Asked() const { return Ranges().size(); }

    std::vector<HKArchive> m_opened;
};

// A base archive and a patch archive above it.
class StreamedPatch : public StreamedChain {
protected:
    void SetUp() override {
        StreamedChain::SetUp();
        // Fixed seeds here and in Edited give the same base and edits on each run.
        std::mt19937 g(5);
        m_base = PatchBuilders::Random(&g, 80000);
        m_result = Edited(m_base, 1);
        Bytes delta;
        ASSERT_TRUE(PatchBuilders::OracleDelta(m_dir, m_base, m_result, &delta));
        // The delta leads from the base to the result and is wrapped together with both, so it has
        // to be built after them. Only this patch data goes into p1.kvr as the file's content; the
        // result is handed to Write separately.
        m_patch = PatchBuilders::Chunked("BSDP", delta, m_base, m_result);
        m_baseArchive = Write("base.kvr", m_base, "zlib");
        m_patchArchive = Write("p1.kvr", m_patch, "zlib", &m_result);
    }
    void StartBoth() {
        Start({{"base.kvr", m_baseArchive}, {"p1.kvr", m_patchArchive}});
        // The patch archive gets the higher priority, which puts it above the base it applies to.
        m_baseHandle = OpenArchive("base.kvr", 1);
        m_patchHandle = OpenArchive("p1.kvr", 2);
    }
    // Both regions, as a second process sharing the tables sees them.
    std::string SeenElsewhere() {
        // One line per archive, the base first: "available=0" then "available=1" means that the
        // base is missing and the patch is present.
        const auto b = RegionIn(m_baseHandle), p = RegionIn(m_patchHandle);
        return SeenByAnotherProcess(Data("base.kvr"), std::int64_t(m_baseArchive.size()), b.first, b.second) +
               SeenByAnotherProcess(Data("p1.kvr"), std::int64_t(m_patchArchive.size()), p.first, p.second);
    }
    // The bytes of both regions on disk are the server's.
    bool RegionsOnDisk() {
        const auto b = RegionIn(m_baseHandle), p = RegionIn(m_patchHandle);
        const std::string base = TestSupport::ReadText(Data("base.kvr")), patch = TestSupport::ReadText(Data("p1.kvr"));
        // Only the two regions are compared, since the rest of either partial file may not have
        // been fetched yet.
        return base.substr(std::size_t(b.first), std::size_t(b.second)) ==
                   m_baseArchive.substr(std::size_t(b.first), std::size_t(b.second)) &&
               patch.substr(std::size_t(p.first), std::size_t(p.second)) ==
                   m_patchArchive.substr(std::size_t(p.first), std::size_t(p.second));
    }

    Bytes m_base, m_result, m_patch;
    std::string m_baseArchive, m_patchArchive;
    HKArchive m_baseHandle = 0, m_patchHandle = 0;
};

TEST_F(StreamedPatch, APatchIsLocalOnlyWithItsBaseAndMakingItLocalFetchesBoth) {
    StartBoth();
    HKFile patch = nullptr;
    ASSERT_TRUE(OnThread([&] { return KFileOpenFileInArchive(m_patchHandle, kName, 0, &patch); }));
    // The patch's own bytes came with the archive's header; the base's did not.
    EXPECT_TRUE(KFileIsOpenFileAvailable(patch, true));
    // With true the question covers the patch's own bytes; with false it covers the base copy as
    // well, so the same open file gives two answers here.
    EXPECT_FALSE(OnThread([&] { return KFileIsOpenFileAvailable(patch, false); }));
    // The answer 0 means known but not yet local. It becomes 1 once the whole chain is on disk,
    // and is -1 when the chain has no base at all.
    EXPECT_EQ(OnThread([&] { return KFileCheckAvailable(m_patchHandle, kName); }), 0);
    EXPECT_EQ(SeenElsewhere(), "available=0\navailable=1\n");

    // Starting from -1 makes sure that a call which never sets the outcome cannot pass the check
    // below.
    int outcome = -1;
    ASSERT_TRUE(OnThread([&] { return KFileMakeOpenFileLocal(patch, true, &outcome, nullptr, 0); }));
    EXPECT_EQ(outcome, Tarnwell::Streaming::kOutcomeLocal);
    EXPECT_EQ(OnThread([&] { return KFileCheckAvailable(m_patchHandle, kName); }), 1);
    EXPECT_TRUE(OnThread([&] { return KFileIsOpenFileAvailable(patch, false); }));
    EXPECT_TRUE(RegionsOnDisk());
    EXPECT_EQ(SeenElsewhere(), "available=1\navailable=1\n");
    // Rebuilding the file reads only local bytes.
    const std::size_t asked = Asked();
    std::string got;
    ASSERT_TRUE(ReadNamed(0, &got));
    EXPECT_EQ(got, Text(m_result));
    EXPECT_EQ(Asked(), asked);
    OnThread([&] { return KFileCloseFile(patch); });
}

TEST_F(StreamedPatch, AnAsynchronousChainCompletesOnceEveryCopyIsLocal) {
    StartBoth();
    HKFile patch = nullptr;
    ASSERT_TRUE(OnThread([&] { return KFileOpenFileInArchive(m_patchHandle, kName, 0, &patch); }));
    std::promise<std::pair<bool, int>> seen;
    // The disk and the availability are examined inside the completion, before the promise is set.
    // Checking after the wait would let bytes that arrive late hide a completion sent too early.
    auto* parent = new CompletionRecorder([&](bool result) {
        // What a reader would find the moment it is told.
        seen.set_value({result && RegionsOnDisk(), KFileCheckAvailable(m_patchHandle, kName)});
    });
    ASSERT_TRUE(OnThread([&] { return KFileMakeOpenFileLocal(patch, false, nullptr, parent, 0); }));
    auto future = seen.get_future();
    // The wait is bounded so that a completion that never comes fails the test instead of hanging
    // it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto answer = future.get();
    EXPECT_TRUE(answer.first);
    EXPECT_EQ(answer.second, 1);
    OnThread([&] { return KFileCloseFile(patch); });
}

// The copy a patch applies to is not open: the chain cannot be completed,
// and neither form of making it local reports success.
TEST_F(StreamedPatch, APatchWithoutItsBaseIsNeitherPresentNorMadeLocal) {
    // Only the patch archive is served and opened, so no open archive holds the copy that the
    // patch needs.
    Start({{"p1.kvr", m_patchArchive}});
    m_patchHandle = OpenArchive("p1.kvr", 2);
    HKFile patch = nullptr;
    ASSERT_TRUE(OnThread([&] { return KFileOpenFileInArchive(m_patchHandle, kName, 0, &patch); }));
    EXPECT_TRUE(KFileIsOpenFileAvailable(patch, true));
    EXPECT_EQ(OnThread([&] { return KFileCheckAvailable(m_patchHandle, kName); }), -1);
    int outcome = -1;
    EXPECT_FALSE(OnThread([&] { return KFileMakeOpenFileLocal(patch, true, &outcome, nullptr, 0); }));

    std::promise<bool> seen;
    auto* parent = new CompletionRecorder([&](bool result) { seen.set_value(result); });
    // The return value is ignored on purpose: the test asks only that the completion arrives, and
    // arrives with false.
    OnThread([&] { return KFileMakeOpenFileLocal(patch, false, nullptr, parent, 0); });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(future.get());
    OnThread([&] { return KFileCloseFile(patch); });
}

// An asynchronous request that cannot be served has nobody to give up on
// it: it completes with false and the queue goes on with the next one.
TEST_F(StreamingFixture, AnAsynchronousRangeThatCannotBeServedCompletesWithFalse) {
    const std::string bytes = Pattern(50000, 4);
    Start({{"f.bin", bytes}});
    Tarnwell::File::FileHandle handle = Open(Data("f.bin"));
    ASSERT_NE(handle, nullptr);
    std::promise<bool> seen;
    auto* done = new CompletionRecorder([&](bool result) { seen.set_value(result); });
    // The range ends at 50090, 90 bytes past the 50000-byte file. The call still returns true
    // because it only reports that the request was taken; the failure comes through the
    // completion.
    EXPECT_TRUE(Tarnwell::Streaming::MakeRangeLocalAsync(handle, 49990, 100, done, 0));
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(future.get());
    int outcome = -1;
    // A valid request for the whole file must still be served after the failed one.
    EXPECT_TRUE(OnThread([&] { return Tarnwell::Streaming::MakeRangeLocal(handle, 0, 50000, &outcome, 0); }));
    EXPECT_EQ(outcome, Tarnwell::Streaming::kOutcomeLocal);
    EXPECT_TRUE(Tarnwell::File::CloseFile(handle));
}

// No fixture here: with streaming off and no archive given, the answer is 1 without a search for
// the name having to succeed.
TEST(StreamedChainOff, WithStreamingOffEveryFileIsPresent) { EXPECT_EQ(KFileCheckAvailable(0, kName), 1); }

}  // namespace
