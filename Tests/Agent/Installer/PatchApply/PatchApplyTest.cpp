/*
 * Builds patches in memory and checks what the installer makes of them: the bytes it puts out, the
 * status and detail codes, and fragments of the message. A delta between two byte strings comes
 * from an outside bsdiff, Chunked wraps it with a four-letter type and the base and result it
 * belongs to, and Apply hands old bytes and patch to the installer. The delta tests hold the old
 * bytes against the base digest and the output against the result digest, while the whole-file
 * types do without old data. Several tests run host programs such as cmp, sox and oggenc, so they
 * need those tools on the path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Media/InstallerOgg.h"
#include "Agent/Installer/PatchApply/PatchApply.h"
#include "Packages/Util/Patch/PatchBuilders.h"

namespace {

using namespace Agent::Installer;
using PatchBuilders::Bytes;

Bytes ToBytes(const Tarnwell::Util::Buffer& buffer) { return Bytes(buffer.data, buffer.data + buffer.size); }

// The file name is fixed because these tests look at data, not paths. Sizes are narrowed to 32
// bits, which the small inputs here fit.
InstallerStatus Apply(const Bytes& old, const Bytes& patch, Tarnwell::Util::Buffer& out) {
    return InstallerApplyPatchBuffer("Data\\file.bin", old.data(), uint32_t(old.size()), patch.data(),
                                     uint32_t(patch.size()), out);
}

class PatchApplyTest : public InstallerTest::CleanInstaller {
protected:
    TestSupport::TempDir m_dir;
};

// A base and three versions, each patch made by Debian's bsdiff; applying
// the chain gives what a chain of bspatch calls gives, byte for byte.
TEST_F(PatchApplyTest, ChainOfThreeEqualsBspatchChain) {
    // A fixed seed makes a failing run repeatable with the same bytes.
    std::mt19937 g(7);
    std::vector<Bytes> versions{PatchBuilders::Random(&g, 150000)};
    // Each version is edited from the one before it, with its number as the seed, so the three
    // deltas differ and have to be applied in order.
    for (uint32_t i = 1; i <= 3; ++i) versions.push_back(PatchBuilders::Edited(versions.back(), i));
    Bytes ours = versions[0], theirs = versions[0];
    for (size_t i = 1; i < versions.size(); ++i) {
        Bytes delta;
        ASSERT_TRUE(PatchBuilders::OracleDelta(m_dir, versions[i - 1], versions[i], &delta));
        // The middle step wraps the same delta as BSD0 and the other two as BSDP, so one chain
        // covers both types and the move from one to the other.
        const Bytes patch =
            i == 2 ? PatchBuilders::Chunked("BSD0", PatchBuilders::PackBsd0(delta, 0), versions[i - 1], versions[i])
                   : PatchBuilders::Chunked("BSDP", delta, versions[i - 1], versions[i]);
        Tarnwell::Util::Buffer out;
        InstallerStatus status = Apply(ours, patch, out);
        ASSERT_EQ(status.Code(), kSuccess) << status.Message();
        // The next step starts from the installer's own output, not from versions[i]. An error in
        // an early step therefore carries on to the end or fails the next base check.
        ours = ToBytes(out);
        Bytes next;
        ASSERT_TRUE(PatchBuilders::OracleApply(m_dir, theirs, delta, &next));
        theirs = next;
    }
    // Writing both results to disk lets cmp compare them independently of the test's own byte
    // vectors. The last check then ties the chain to the version it was built to reach.
    ASSERT_TRUE(PatchBuilders::WriteFile(m_dir / "ours", ours));
    ASSERT_TRUE(PatchBuilders::WriteFile(m_dir / "theirs", theirs));
    EXPECT_TRUE(PatchBuilders::Run("cmp " + (m_dir / "ours") + " " + (m_dir / "theirs")));
    EXPECT_EQ(ours, versions[3]);
}

TEST_F(PatchApplyTest, OldFileOfAnotherVersionGivesTheDigestMismatch) {
    std::mt19937 g(3);
    const Bytes base = PatchBuilders::Random(&g, 20000), result = PatchBuilders::Edited(base, 9);
    Bytes delta;
    ASSERT_TRUE(PatchBuilders::OracleDelta(m_dir, base, result, &delta));
    const Bytes patch = PatchBuilders::Chunked("BSDP", delta, base, result);
    // A different edit seed gives a file close to the base but not equal to it, so the patch is
    // well formed and only the old file is wrong.
    const Bytes other = PatchBuilders::Edited(base, 11);
    Tarnwell::Util::Buffer out;
    InstallerStatus status = Apply(other, patch, out);
    EXPECT_EQ(status.Code(), kError);
    EXPECT_EQ(status.DetailCode(), kDetailOpen);
    const std::string hex = "(MD5 mismatch: expected 0x";
    // The digits after the prefix depend on the data, so just the fixed part is searched for. The
    // next two fragments show that the failure is reported by each of the nested steps.
    EXPECT_NE(status.Message().find(hex), std::string::npos) << status.Message();
    EXPECT_NE(status.Message().find("(PTCApply_BSDiff failed.)"), std::string::npos);
    EXPECT_NE(status.Message().find("(RPUpdate::PTCApply)"), std::string::npos);
    EXPECT_TRUE(PatchNeedsOldFile(patch.data(), patch.size()));
}

TEST_F(PatchApplyTest, WholeFilePatchesNeedNoOldData) {
    const Bytes result = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};
    // The patch names the base 1, 2, 3, but the apply call below passes a null pointer and size 0.
    // Success shows that a COPY patch does not hold the old file against that base.
    const Bytes patch = PatchBuilders::Chunked("COPY", result, Bytes{1, 2, 3}, result);
    EXPECT_FALSE(PatchNeedsOldFile(patch.data(), patch.size()));
    Tarnwell::Util::Buffer out;
    InstallerStatus status = InstallerApplyPatchBuffer("x", nullptr, 0, patch.data(), uint32_t(patch.size()), out);
    ASSERT_EQ(status.Code(), kSuccess) << status.Message();
    EXPECT_EQ(ToBytes(out), result);

    // The payload of two bytes is no sound at all. That is enough here because the patch is asked
    // about and not applied.
    const Bytes ogg = PatchBuilders::Chunked("CPOG", Bytes{0, 1}, Bytes{}, Bytes(44));
    EXPECT_FALSE(PatchNeedsOldFile(ogg.data(), ogg.size()));
}

TEST_F(PatchApplyTest, ShortCopyPayloadFillsWithZeros) {
    const Bytes payload = {9, 8, 7};
    const Bytes declared = {9, 8, 7, 0, 0, 0};
    // The payload has 3 bytes and the declared result 6, so bytes 3 to 5 of the output come from
    // the fill. The result passed to Chunked has the zeros in it, which keeps its digest in step
    // with the filled output.
    const Bytes patch = PatchBuilders::Chunked("COPY", payload, Bytes{}, declared);
    Tarnwell::Util::Buffer out;
    ASSERT_EQ(Apply(Bytes{}, patch, out).Code(), kSuccess);
    EXPECT_EQ(ToBytes(out), (Bytes{9, 8, 7, 0, 0, 0}));
}

TEST_F(PatchApplyTest, FileThatIsNoPatchIsTakenWhole) {
    const Bytes shipped = {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'};
    EXPECT_FALSE(PatchNeedsOldFile(shipped.data(), shipped.size()));
    Tarnwell::Util::Buffer out;
    // Old data of one byte is passed as well, and must leave no trace in the output.
    ASSERT_EQ(Apply(Bytes{1}, shipped, out).Code(), kSuccess);
    EXPECT_EQ(ToBytes(out), shipped);
}

// The byte-reversed form of a listed code is no listed code.
TEST_F(PatchApplyTest, UnlistedTransformTypeIsRefused) {
    const Bytes base = {1, 2, 3, 4}, result = {4, 3, 2, 1};
    const Bytes patch = PatchBuilders::Chunked("PDSB", Bytes{0}, base, result);
    Tarnwell::Util::Buffer out;
    InstallerStatus status = Apply(base, patch, out);
    EXPECT_EQ(status.Code(), kError);
    EXPECT_EQ(status.DetailCode(), kDetailOpen);
    // The message prints the type as a signed 32-bit number, so the expected text goes through
    // int32_t before it becomes decimal digits.
    const std::string number = std::to_string(int32_t(PatchBuilders::Tag("PDSB")));
    EXPECT_NE(status.Message().find("(Unknown patch type: " + number + ".)"), std::string::npos) << status.Message();
}

// A patch whose result is not the file it names as its result is refused,
// so a wrong patch never writes a damaged file.
TEST_F(PatchApplyTest, ResultOfAnotherDigestIsRefused) {
    std::mt19937 g(5);
    const Bytes base = PatchBuilders::Random(&g, 30000), result = PatchBuilders::Edited(base, 4);
    Bytes delta;
    ASSERT_TRUE(PatchBuilders::OracleDelta(m_dir, base, result, &delta));
    Bytes patch = PatchBuilders::Chunked("BSDP", delta, base, result);
    // Index 40 lies past the base digest, so the old file still matches and the failure comes from
    // the check after the patch is applied.
    patch[16 + 8 + 16] ^= 0xFF;  // the first byte of the result digest
    Tarnwell::Util::Buffer out;
    InstallerStatus status = Apply(base, patch, out);
    EXPECT_EQ(status.Code(), kError);
    EXPECT_EQ(status.DetailCode(), kDetailOpen);
    EXPECT_NE(status.Message().find("(Result MD5 mismatch: expected 0x"), std::string::npos) << status.Message();
}

// The sound transform decodes its payload to WAV, as the converter does.
TEST_F(PatchApplyTest, SoundPatchDecodesItsPayload) {
    const std::string wav = m_dir / "s.wav", ogg = m_dir / "s.ogg";
    // Half a second of a 300 Hz tone, mono with 16-bit samples at 22050 Hz, gives a small file
    // that is still real sound.
    ASSERT_TRUE(PatchBuilders::Run("sox -n -r 22050 -c 1 -b 16 " + wav + " synth 0.5 sine 300"));
    ASSERT_TRUE(PatchBuilders::Run("oggenc -Q " + wav + " -o " + ogg));
    const Bytes payload = PatchBuilders::ReadFile(ogg);
    // The declared result is 64 zero bytes, which is not what the payload decodes to. Success
    // shows that a sound patch is not refused for differing from that result.
    const Bytes patch = PatchBuilders::Chunked("CPOG", payload, Bytes{}, Bytes(64));
    Tarnwell::Util::Buffer out;
    InstallerStatus status = Apply(Bytes{}, patch, out);
    ASSERT_EQ(status.Code(), kSuccess) << status.Message();
    // A plain WAV header takes 44 bytes. The check also guards the read of the first four bytes on
    // the next line.
    ASSERT_GE(out.size, 44u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), 4), "RIFF");
    // Decoding the payload directly gives the reference, so the test does not depend on the exact
    // samples the encoder kept.
    Tarnwell::Util::Buffer direct;
    ASSERT_EQ(InstallerDecompressOgg(payload.data(), payload.size(), direct).Code(), kSuccess);
    EXPECT_EQ(ToBytes(out), ToBytes(direct));
}

}  // namespace
