// The writer's jobs against a target that records what it is asked: the
// size check, interleaved digests and padding, zero fills and local files
// in pieces, and the failure rule for streamed and plain targets.
#include <gtest/gtest.h>

#include <cstring>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Pipeline/InterleavedMD5List.h"
#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/Pipeline/WriteJobs.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Packages/Kivra/KvrrefFixture.h"

namespace {

using namespace Agent::Installer;
using Tarnwell::Jobs::RefPtr;

// Stands in for a real target: each Open, Write, Close and Reserve leaves a trace, and the
// statuses for Open and Write can be preset to make a job fail at that step.
class RecordingTarget : public RepackTarget {
public:
    RecordingTarget() : RepackTarget(ConflictResolution(), UninstallInfo::Default()) {}
    bool IsFlat() override { return true; }
    bool IsStreaming() override { return streaming; }
    InstallerStatus ConflictCheckFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus ConflictCheckTarget() override { return InstallerStatus(); }
    InstallerStatus Open(const std::string& name, const std::string&, std::uint32_t size, const std::string&,
                         std::uint32_t, HKFile& file) override {
        opened.push_back(name + ":" + std::to_string(size));
        // No real file stands behind the handle. The other methods ignore it, so a null handle
        // after a successful open is enough here.
        file = nullptr;
        return openStatus;
    }
    InstallerStatus Write(HKFile, const void* data, std::uint32_t count, std::int64_t offset) override {
        pieces.push_back(count);
        offsets.push_back(offset);
        // Bytes are appended in call order whatever the offset, so this shows the sequence of
        // writes and not the layout of the file. Offsets are kept separately. The copy also
        // outlives the job's buffer.
        written.append(static_cast<const char*>(data), count);
        return writeStatus;
    }
    InstallerStatus Close(HKFile) override {
        ++closes;
        return InstallerStatus();
    }
    InstallerStatus Abort(HKFile) override { return InstallerStatus(); }
    InstallerStatus Reserve(HKFile, std::uint32_t count, std::int64_t offset) override {
        reserved.push_back({count, offset});
        return InstallerStatus();
    }
    InstallerStatus PreflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus PostflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus ReleaseTarget() override { return InstallerStatus(); }
    double GetDurationFactor() override { return 1.0; }
    double GetDiskSpaceFactor() override { return 1.0; }

    bool streaming = false;
    InstallerStatus openStatus;
    InstallerStatus writeStatus;
    std::vector<std::string> opened;
    std::vector<std::uint32_t> pieces;
    std::vector<std::int64_t> offsets;
    std::vector<std::pair<std::uint32_t, std::int64_t>> reserved;
    std::string written;
    int closes = 0;
};

class WriteJobs : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        SetCurrentRepackTarget(&m_target);
        // The digest list is global to the process. It is emptied before and after each test,
        // since a leftover entry for offset 0 would add digests to writes that expect none.
        GetInterleavedMD5List().Clear();
    }
    void TearDown() override {
        // The current target is a pointer to a member of the fixture and must be dropped before
        // the fixture dies.
        SetCurrentRepackTarget(nullptr);
        GetInterleavedMD5List().Clear();
        CleanInstaller::TearDown();
    }
    // Runs a write job over the bytes as the controller would.
    bool RunWrite(const std::string& bytes, WriteJobSettings settings) {
        RefPtr<WriteJob> job(new WriteJob(std::move(settings), 3));
        RefPtr<ByteBuffer> buffer(new ByteBuffer(std::uint32_t(bytes.size())));
        // An empty input skips the copy, because memcpy may not be given a null pointer even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(buffer->data, bytes.data(), bytes.size());
        // Inputs are set by slot, the target in 0 and the bytes in 1, and both must be in place
        // before Run.
        job->SetInput(0, new RepackTargetData(&m_target));
        job->SetInput(1, buffer.get());
        return job->Run();
    }
    // For jobs that make their own bytes and need only the target. The RefPtr takes hold of the
    // new job, so callers can pass a bare new expression.
    bool RunOne(InstallerJob* made) {
        RefPtr<InstallerJob> job(made);
        job->SetInput(0, new RepackTargetData(&m_target));
        return job->Run();
    }
    // Failures that a job reports land in this queue, so its size tells a reported failure from
    // one that was only logged.
    std::size_t Queued() { return GetInstallerState().statusQueue.Size(); }
    RecordingTarget m_target;
};

TEST_F(WriteJobs, AWrongSizeCancelsTheWriteWithAWarningAndSucceeds) {
    WriteJobSettings s;
    s.destination = "d";
    s.input = "i";
    // The buffer holds 90 bytes against 100 expected. The check comes before the open, so the
    // target is never touched, and the job still returns true.
    s.expectedSize = 100;
    EXPECT_TRUE(RunWrite(std::string(90, 'x'), s));
    EXPECT_TRUE(m_target.opened.empty());
    EXPECT_NE(GetInstallLog().Entries().find("WARNING: Write job cancelled dest=d input=i. Expected size to be 100 "
                                             "bytes but actual was 90 bytes."),
              std::string::npos);
}

TEST_F(WriteJobs, PaddingAndInterleavedDigestsFollowTheData) {
    WriteJobSettings s;
    s.destination = "d";
    s.padding = 5;
    // The expected size covers the data alone. The open is asked for data and padding together, 4
    // + 5 = 9, hence "d:9" below.
    s.expectedSize = 4;
    EXPECT_TRUE(RunWrite("data", s));
    EXPECT_EQ(m_target.written, std::string("data") + std::string(5, '\0'));
    EXPECT_EQ(m_target.opened, std::vector<std::string>{"d:9"});
    EXPECT_EQ(m_target.closes, 1);
}

TEST_F(WriteJobs, AStreamedTargetTurnsAFailedOpenIntoALoggedWarning) {
    m_target.openStatus = InstallerStatus::Error("cannot open", kDetailOpen);
    WriteJobSettings s;
    s.destination = "d";
    EXPECT_FALSE(RunWrite("x", s));
    EXPECT_EQ(Queued(), 1u) << "a plain target reports";
    // Emptied so that the count after the second run belongs to the streamed target alone.
    GetInstallerState().statusQueue.Clear();
    m_target.streaming = true;
    EXPECT_FALSE(RunWrite("x", s));
    EXPECT_EQ(Queued(), 0u) << "a streamed target only warns";
    EXPECT_NE(GetInstallLog().Entries().find("cannot open"), std::string::npos);
}

TEST_F(WriteJobs, AFailedWriteIsReportedAndTheFileStillClosed) {
    // A warning is enough: Run returns false for it and queues it just as it would a failed open
    // on a plain target.
    m_target.writeStatus = InstallerStatus::Warning("short write");
    WriteJobSettings s;
    s.destination = "d";
    EXPECT_FALSE(RunWrite("abc", s));
    EXPECT_EQ(Queued(), 1u);
    // The close must follow even a failed write, or the handle from Open would stay open.
    EXPECT_EQ(m_target.closes, 1);
}

TEST_F(WriteJobs, ZerosAreWrittenInPiecesOfFiveMiB) {
    EXPECT_TRUE(RunOne(new ZeroWriteJob("z", 1000, 12 * 1048576, 0.0f, 1)));
    // 12 MiB is 12582912 bytes: two full pieces of 5242880 and a rest of 2097152. Each offset is
    // the start of 1000 plus the bytes already written, so the last piece begins at 10486760.
    EXPECT_EQ(m_target.pieces, (std::vector<std::uint32_t>{5242880, 5242880, 2097152}));
    EXPECT_EQ(m_target.offsets, (std::vector<std::int64_t>{1000, 1000 + 5242880, 1000 + 2 * 5242880}));
    EXPECT_EQ(m_target.written.find_first_not_of('\0'), std::string::npos);
}

// A list file: records of (key, unused, count, count digests).
std::string ListFile(const std::vector<std::pair<std::uint32_t, std::vector<char>>>& records, std::uint32_t digests,
                     std::uint32_t announcedRecords = 0) {
    // Writes a number as four bytes, lowest first, whatever the byte order of the machine:
    // 0x10000000 becomes 00 00 00 10.
    auto word = [](std::uint32_t v) {
        std::string w(4, '\0');
        for (int i = 0; i < 4; ++i) w[std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
        return w;
    };
    std::string body;
    // Each record takes 12 bytes of words plus 16 for each digest, so three digests make 60 bytes.
    // A digest is one letter repeated, which makes its place in the output easy to see.
    for (const auto& [key, fills] : records) {
        body += word(key) + word(0) + word(std::uint32_t(fills.size()));
        for (char f : fills) body += std::string(16, f);
    }
    // The header is three words. The digest total is taken from the caller unchecked, and a
    // nonzero announcedRecords replaces the true count, so a test can build a header that lies
    // about its body.
    return word(0) + word(announcedRecords ? announcedRecords : std::uint32_t(records.size())) + word(digests) + body;
}

class Md5Lists : public WriteJobs {
protected:
    // Writes each member to a local file, packs them with the fixture's tool as local=name pairs,
    // and opens the result. Returns 0 if packing or opening fails; packing comes first, so a
    // failed tool run is never followed by an open.
    HKArchive Archive(const std::vector<std::pair<std::string, std::string>>& members) {
        // The counter gives every archive of a test its own path, and the member files take their
        // names from it.
        std::string path = m_home.Dir().Path() + "/lists" + std::to_string(m_count++) + ".kvr";
        std::string args = "create '" + path + "'";
        for (std::size_t i = 0; i < members.size(); ++i) {
            std::string local = path + ".m" + std::to_string(i);
            InstallerTest::WriteText(local, members[i].second);
            args += " '" + local + "=" + members[i].first + "'";
        }
        HKArchive a = 0;
        if (!KvrrefFixture::Tool(args) || !KFileOpenArchive(path.c_str(), 100, 0, &a)) return 0;
        m_opened.push_back(a);
        return a;
    }
    void TearDown() override {
        // Handles are closed before the base fixture is torn down, and a failed close fails the
        // test.
        for (HKArchive a : m_opened) EXPECT_TRUE(KFileCloseArchive(a));
        WriteJobs::TearDown();
    }
    int m_count = 0;
    std::vector<HKArchive> m_opened;
};

TEST_F(Md5Lists, ThreeDigestsOfAnOffsetAreStoredAfterTheData) {
    EXPECT_EQ(GetInterleavedMD5Size(7), 0u) << "nothing before a list is loaded";
    // Key 7 appears twice, with three digests and then with one. The announced total of 5 counts
    // all of them: 3 + 1 + 1.
    HKArchive a = Archive({{"base-md5.lst", ListFile({{7, {'a', 'b', 'c'}}, {7, {'z'}}, {9, {'q'}}}, 5)}});
    ASSERT_TRUE(LoadInterleavedMD5List(a, "base-md5.lst").IsOk());
    // Three digests of 16 bytes. Adding the second record would give 64, and letting it win would
    // give 16.
    EXPECT_EQ(GetInterleavedMD5Size(7), 48u) << "the first record of a key holds";
    EXPECT_EQ(GetInterleavedMD5Size(9), 16u);
    EXPECT_EQ(GetInterleavedMD5Size(8), 0u);
    WriteJobSettings s;
    s.destination = "d";
    // This is 4294967303, whose low 32 bits are 7, so the write finds the three digests of key 7.
    s.offset = (std::int64_t(1) << 32) + 7;  // the key is the low 32 bits
    EXPECT_TRUE(RunWrite("xy", s));
    EXPECT_EQ(m_target.written, "xy" + std::string(16, 'a') + std::string(16, 'b') + std::string(16, 'c'));
}

TEST_F(Md5Lists, TheSecondSpeechListStandsInForAMissingFirst) {
    HKArchive a = Archive({{"speech2-zhTW-md5.lst", ListFile({{1, {'s'}}}, 1)}});
    // The archive holds only the speech2 name, yet asking for the speech name succeeds and loads
    // it.
    ASSERT_TRUE(LoadInterleavedMD5List(a, "speech-zhTW-md5.lst").IsOk());
    EXPECT_EQ(GetInterleavedMD5Size(1), 16u);
    EXPECT_TRUE(LoadInterleavedMD5List(a, "absent-md5.lst").IsOk()) << "an archive without a list is normal";
    // The earlier load gave 16 for this key. A load that finds nothing still clears, so digests of
    // one archive cannot leak into the next.
    EXPECT_EQ(GetInterleavedMD5Size(1), 0u) << "a load empties the old list";
}

TEST_F(Md5Lists, HeadersThatAnnounceMoreThanTheMemberHoldsAreRefused) {
    // Each real list is 40 bytes: a 12-byte header, 12 for the record and 16 for its digest. The
    // short one announces three digests and would need 72. The huge one is picked to wrap in 32
    // bits: 0x15555556 records of 12 bytes come to 8, and 0x10000000 digests of 16 bytes to 0,
    // which would seem to fit. The tiny one ends inside the header.
    HKArchive a = Archive({{"short-md5.lst", ListFile({{1, {'s'}}}, 3)},
                           {"huge-md5.lst", ListFile({{1, {'s'}}}, 0x10000000u, 0x15555556u)},
                           {"tiny-md5.lst", std::string(5, '\0')}});
    // Pairs each list with the step that must refuse it, as named in the message.
    const std::pair<const char*, const char*> table[] = {
        {"short-md5.lst", "(ReadInterleavedMD5List-MD5 Count)"},
        {"huge-md5.lst", "(ReadInterleavedMD5List-MD5 Count)"},
        {"tiny-md5.lst", "(ReadInterleavedMD5List-Header)"},
    };
    for (auto [name, where] : table) {
        InstallerStatus s = LoadInterleavedMD5List(a, name);
        EXPECT_EQ(s.Code(), kError) << name;
        EXPECT_NE(s.Message().find(where), std::string::npos) << name << ": " << s.Message();
    }
}

}  // namespace
