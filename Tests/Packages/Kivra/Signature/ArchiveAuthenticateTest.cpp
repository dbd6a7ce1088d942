// Archives written by the reference tool, signed with a per-run openssl key
// and checked through the archive interface.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tools/SignatureTool.h"

namespace {

using SignatureTool::Bytes;

// 65537 as four little-endian bytes: 0x01 + 0x01 * 65536.
const Bytes kExponent = {0x01, 0x00, 0x01, 0x00};

// The plain archive and two unrelated keys are made once and shared by all tests, which must
// therefore leave them unchanged. A test appends a signature to a copy with Signed and usually
// passes the bytes to Check, which stores, opens and authenticates them.
class ArchiveAuthenticateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        m_dir = new TestSupport::TempDir;
        m_key = new SignatureTool::TestKey;
        m_other = new SignatureTool::TestKey;
        ASSERT_TRUE(SignatureTool::MakeTestKey(*m_dir, "archive", m_key));
        ASSERT_TRUE(SignatureTool::MakeTestKey(*m_dir, "other", m_other));
        const std::string content = *m_dir / "content.bin";
        // Random bytes barely compress, so the archive stays about this large; the fixed seed
        // gives the same content on each run.
        Bytes noise(200000);
        std::mt19937 g(7);
        for (uint8_t& b : noise) b = uint8_t(g());
        KvrrefFixture::WriteFile(content, noise);
        const std::string archive = *m_dir / "plain.kvr";
        ASSERT_TRUE(KvrrefFixture::Tool("create '" + archive + "' '" + content + "'"));
        m_archive = new Bytes(KvrrefFixture::ReadFile(archive));
        // The altered-byte cases depend on this size: offset 1000 lies in the first 65536 bytes,
        // offset 70000 in the next.
        ASSERT_GT(m_archive->size(), 65536u * 2) << "the archive spans several read steps";
    }
    static void TearDownTestSuite() {
        delete m_archive;
        delete m_key;
        delete m_other;
        delete m_dir;
    }

    // The archive followed by its signature block over the data and name.
    static Bytes Signed(const std::string& name, const SignatureTool::TestKey& key) {
        // The digest runs over the archive's bytes and then the name's, with no separator or
        // length between them, so an empty name leaves a digest of the data alone.
        Tarnwell::SHA1::Context context;
        Tarnwell::SHA1::Init(&context);
        Tarnwell::SHA1::Update(&context, m_archive->data(), uint32_t(m_archive->size()));
        Tarnwell::SHA1::Update(&context, name.data(), uint32_t(name.size()));
        uint8_t digest[20];
        Tarnwell::SHA1::Final(&context, digest);
        Bytes block;
        // The modulus is passed as 256 bytes, so the test keys must be 2048 bits long.
        EXPECT_TRUE(SignatureTool::CreateSignature(digest, key.modulus.data(), 256, key.privateExponent.data(),
                                                   key.privateExponent.size(), &block));
        Bytes out = *m_archive;
        out.insert(out.end(), block.begin(), block.end());
        return out;
    }

    // Level starts at 99, which no test expects, so a check that never sets it, or an archive that
    // fails to open, cannot pass for a real level.
    struct Result {
        bool ok = false;
        uint32_t level = 99;
        uint32_t error = 0;
    };

    // Opens the bytes as an archive and checks them with the given key and
    // name (a null modulus and exponent: the built-in key).
    static Result Check(const Bytes& file, const std::string& name, const Bytes* modulus, const Bytes* exponent) {
        const std::string path = *m_dir / "check.kvr";
        KvrrefFixture::WriteFile(path, file);
        HKArchive h = 0;
        Result r;
        EXPECT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &h)) << KFileGetLastError();
        if (!h) return r;
        // Cleared first, so that the error read below comes from the check and not from an earlier
        // call.
        KFileSetLastError(0);
        r.ok = KFileAuthenticateArchiveEx(
            h, &r.level, modulus ? modulus->data() : nullptr, modulus ? uint32_t(modulus->size()) : 0,
            exponent ? exponent->data() : nullptr, exponent ? uint32_t(exponent->size()) : 0, name.c_str());
        // Read before the close, which could set an error of its own.
        r.error = KFileGetLastError();
        EXPECT_TRUE(KFileCloseArchive(h));
        return r;
    }

    static TestSupport::TempDir* m_dir;
    static SignatureTool::TestKey* m_key;
    static SignatureTool::TestKey* m_other;
    static Bytes* m_archive;
};

TestSupport::TempDir* ArchiveAuthenticateTest::m_dir = nullptr;
SignatureTool::TestKey* ArchiveAuthenticateTest::m_key = nullptr;
SignatureTool::TestKey* ArchiveAuthenticateTest::m_other = nullptr;
Bytes* ArchiveAuthenticateTest::m_archive = nullptr;

TEST_F(ArchiveAuthenticateTest, LevelsOfSignedAndAlteredArchives) {
    const Bytes good = Signed("ARCHIVE", *m_key);
    const size_t end = m_archive->size();
    // Each call alters one bit in a fresh copy, so the cases stay independent of each other.
    auto flipped = [&](size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::string name;
        const Bytes* modulus;
        uint32_t level;
    };
    // The block starts at end, with four bytes of magic and then the signature. Level 5 is a match
    // and 1 a block that does not verify, which includes one with a damaged magic. Level 0 means
    // that no complete block was found, as when a single byte is cut off its end.
    const std::vector<Case> cases = {
        {"signed as named", good, "ARCHIVE", &m_key->modulus, 5},
        {"an empty name", good, "", &m_key->modulus, 1},
        {"another name", good, "ARCHIVF", &m_key->modulus, 1},
        {"another key", good, "ARCHIVE", &m_other->modulus, 1},
        {"one byte of file data in the first read step", flipped(1000), "ARCHIVE", &m_key->modulus, 1},
        {"one byte of data past the first read step", flipped(70000), "ARCHIVE", &m_key->modulus, 1},
        {"the magic", flipped(end + 1), "ARCHIVE", &m_key->modulus, 1},
        {"the signature", flipped(end + 4 + 100), "ARCHIVE", &m_key->modulus, 1},
        {"a truncated block", Bytes(good.begin(), good.end() - 1), "ARCHIVE", &m_key->modulus, 0},
        {"no block at all", *m_archive, "ARCHIVE", &m_key->modulus, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Check(c.file, c.name, c.modulus, &kExponent);
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.ok, c.level == 5);
        // Only a failed match sets the error; an archive without a complete block reports level 0
        // and leaves the error at 0.
        EXPECT_EQ(r.error, c.level == 1 ? uint32_t(KFILE_ERROR_NOT_AUTHENTICATED) : 0u);
    }
}

TEST_F(ArchiveAuthenticateTest, PendingChangesAreNotChecked) {
    const std::string path = *m_dir / "changing.kvr";
    KvrrefFixture::WriteFile(path, Signed("", *m_key));
    HKArchive h = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &h));
    uint32_t level = 99;
    // This first check passes on the same writable handle, so the refusal below is due to the
    // added file and not to the open mode.
    EXPECT_TRUE(KFileAuthenticateArchiveEx(h, &level, m_key->modulus.data(), 256, kExponent.data(), 4, ""));
    HKFile f = nullptr;
    ASSERT_TRUE(KFileCreateFile(h, "new.bin", 3, 0, &f));
    ASSERT_TRUE(KFileWriteFile(f, "new", 3));
    KFileCloseUnwritten(f);
    EXPECT_FALSE(KFileAuthenticateArchiveEx(h, &level, m_key->modulus.data(), 256, kExponent.data(), 4, ""));
    // Level 0 and not 1: the signature counts as unchecked, not as wrong.
    EXPECT_EQ(level, 0u);
    (void)KFileDiscardArchive(h);
}

TEST_F(ArchiveAuthenticateTest, ZeroSignatureNeverMatches) {
    Bytes file = Signed("", *m_key);
    // The fill starts behind the four magic bytes, so the block keeps its magic and its length and
    // only the signature becomes zero. Zero raised to any RSA exponent is still zero, which must
    // not be taken for a valid padded digest, hence level 1.
    std::fill(file.begin() + long(m_archive->size()) + 4, file.end(), 0);
    EXPECT_EQ(Check(file, "", &m_key->modulus, &kExponent).level, 1u);
}

TEST_F(ArchiveAuthenticateTest, InvalidHandleAndCryptoFormAreLevelZero) {
    uint32_t level = 99;
    // No open returned this handle value. The level must be overwritten with 0 even so, which the
    // preset 99 makes visible.
    EXPECT_FALSE(KFileAuthenticateArchiveEx(0x1234500, &level, m_key->modulus.data(), 256, kExponent.data(), 4, ""));
    EXPECT_EQ(level, 0u);
    level = 99;
    EXPECT_FALSE(KFileAuthenticateArchiveCrypto(0, nullptr, &level));
    EXPECT_EQ(level, 0u);
    // Unlike an archive without a block, this form sets the error although its level is 0.
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_NOT_AUTHENTICATED));
}

// The built-in key comes from the setting's file; only a key missing in
// both parts falls back to it, and the plain form uses it with no name.
TEST_F(ArchiveAuthenticateTest, BuiltInKeyFromTheSetting) {
    const std::string keyFile = *m_dir / "public.txt";
    // The command prints the modulus alone, so the file carries no exponent.
    std::ofstream(keyFile) << TestSupport::CommandOutput("openssl rsa -in " + m_key->pemPath + " -noout -modulus");
    ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
    // The variable is not unset afterwards and stays in force for later tests in this process.
    ASSERT_EQ(setenv("TARNWELL_ARCHIVE_KEY_FILE", keyFile.c_str(), 1), 0);
    // Signed with an empty name because the plain form below has no parameter for one.
    const Bytes good = Signed("", *m_key);
    EXPECT_EQ(Check(good, "", nullptr, nullptr).level, 5u);
    const Bytes empty;
    EXPECT_EQ(Check(good, "", &empty, &empty).level, 5u) << "lengths of 0 are no key";
    // The empty modulus is then not replaced by the built-in one, so even a correctly signed
    // archive fails to match.
    EXPECT_EQ(Check(good, "", &empty, &kExponent).level, 1u) << "an exponent alone is a given key";

    const std::string path = *m_dir / "plain-check.kvr";
    KvrrefFixture::WriteFile(path, good);
    HKArchive h = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &h));
    uint32_t level = 0;
    EXPECT_TRUE(KFileAuthenticateArchive(h, &level));
    EXPECT_EQ(level, 5u);
    EXPECT_TRUE(KFileCloseArchive(h));
}

}  // namespace
