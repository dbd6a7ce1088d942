/*
 * Signs data with throwaway RSA keys made by openssl and checks that a signature is accepted only
 * for the same data, name and key. Signed appends a 260-byte block, four magic bytes and a
 * 256-byte little-endian value, and Check streams data, name and block through a hasher before the
 * RSA check. Both depend on Digest hashing the data first and the name second. The key pairs are
 * shared by the whole suite and are only read by the tests. The last test covers loading a public
 * modulus from a file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "Source/Packages/Kivra/Signature/BuiltInArchiveKey.h"
#include "Source/Packages/Kivra/Signature/RsaKey.h"
#include "Source/Packages/Kivra/Signature/SignatureHasher.h"
#include "Source/Packages/Kivra/Signature/StrongSignature.h"
#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tools/SignatureTool.h"

namespace {

using namespace Tarnwell::Kivra;
using SignatureTool::Bytes;

// 65537 in little-endian order, padded with a zero top byte to four bytes.
const Bytes kExponent = {0x01, 0x00, 0x01, 0x00};

// One openssl key pair per test program run, in a temporary folder.
class StrongSignatureTest : public ::testing::Test {
protected:
    // The folder has to exist before the keys, because MakeTestKey is given it to work in. Making
    // the pairs once spares each test the cost of generating RSA keys.
    static void SetUpTestSuite() {
        m_dir = new TestSupport::TempDir;
        m_key = new SignatureTool::TestKey;
        m_other = new SignatureTool::TestKey;
        ASSERT_TRUE(SignatureTool::MakeTestKey(*m_dir, "archive", m_key));
        ASSERT_TRUE(SignatureTool::MakeTestKey(*m_dir, "other", m_other));
    }
    static void TearDownTestSuite() {
        delete m_key;
        delete m_other;
        delete m_dir;
    }

    // SHA-1 over the data and then the name with nothing between them. Check feeds the hasher in
    // the same order; a different order here would make every genuine signature fail.
    static Bytes Digest(const Bytes& data, const std::string& name) {
        Tarnwell::SHA1::Context context;
        Tarnwell::SHA1::Init(&context);
        Tarnwell::SHA1::Update(&context, data.data(), uint32_t(data.size()));
        Tarnwell::SHA1::Update(&context, name.data(), uint32_t(name.size()));
        Bytes digest(20);
        Tarnwell::SHA1::Final(&context, digest.data());
        return digest;
    }

    // The archive bytes followed by their signature block.
    static Bytes Signed(const Bytes& data, const std::string& name) {
        Bytes block;
        // EXPECT is used because an ASSERT returns without a value and so cannot stand in a
        // function that returns Bytes.
        EXPECT_TRUE(SignatureTool::CreateSignature(Digest(data, name).data(), m_key->modulus.data(), 256,
                                                   m_key->privateExponent.data(), m_key->privateExponent.size(),
                                                   &block));
        Bytes out = data;
        out.insert(out.end(), block.begin(), block.end());
        return out;
    }

    // Fed as an archive check feeds it: the data in 65536-byte steps, the
    // signature name, then the block read at the data's end.
    static bool Check(const Bytes& data, const std::string& name, const Bytes& block, const Bytes& modulus,
                      const Bytes& exponent) {
        // Create hands back a raw pointer. The unique_ptr takes it over at once, and
        // CheckSignature receives the ownership at the end, so the hasher cannot be used after
        // that call.
        SignatureHasher* made = nullptr;
        if (!SignatureHasher::Create(&made, 256, uint32_t(exponent.size()))) return false;
        std::unique_ptr<SignatureHasher> hasher(made);
        // The last step may be shorter: 200000 bytes go in as three steps of 65536 and one of
        // 3392. Empty data gives no step at all.
        for (size_t at = 0; at < data.size(); at += 65536)
            hasher->Update(data.data() + at, uint32_t(std::min<size_t>(65536, data.size() - at)));
        hasher->Update(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()));
        hasher->Update(block.data(), uint32_t(block.size()));
        return CheckSignature(std::move(hasher), modulus.data(), modulus.size(), exponent.data(), exponent.size());
    }

    static TestSupport::TempDir* m_dir;
    static SignatureTool::TestKey* m_key;
    static SignatureTool::TestKey* m_other;
};

TestSupport::TempDir* StrongSignatureTest::m_dir = nullptr;
SignatureTool::TestKey* StrongSignatureTest::m_key = nullptr;
SignatureTool::TestKey* StrongSignatureTest::m_other = nullptr;

// The signature value is what openssl's raw RSA private-key operation makes
// of the big-endian padded block, so the format and the arithmetic agree
// with an outside peer.
TEST_F(StrongSignatureTest, SignatureIsRawRsaOfThePaddedBlock) {
    const Bytes data(1000, 'a');
    const Bytes digest = Digest(data, "");
    Bytes block(256);
    ASSERT_TRUE(BuildPaddedBlock(digest.data(), 256, block.data()));
    // The block is little-endian: the digest fills bytes 0 to 19, 0xFF fills bytes 20 to 254,
    // which makes 235, and 0x01 is the most significant byte at 255.
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), block.begin()));
    EXPECT_EQ(std::count(block.begin() + 20, block.begin() + 255, 0xFF), 235);
    EXPECT_EQ(block[255], 0x01);

    const std::string in = *m_dir / "block.bin", out = *m_dir / "signature.bin";
    // openssl reads the number big-endian, so the block is written in reverse. The stream is a
    // temporary that closes at the end of this statement, so the file is complete before openssl
    // starts.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes(block.rbegin(), block.rend()).data()), 256);
    // With padding mode none, decrypting is the bare private-key power modulo the modulus, which
    // is the same operation as signing.
    ASSERT_EQ(std::system(("openssl pkeyutl -decrypt -inkey " + m_key->pemPath +
                           " -pkeyopt rsa_padding_mode:none -in " + in + " -out " + out + " 2>/dev/null")
                              .c_str()),
              0);
    const std::string bigEndian = TestSupport::ReadText(out);
    ASSERT_EQ(bigEndian.size(), 256u);
    const Bytes signedBytes = Signed(data, "");
    // The value starts at 1004, after 1000 data bytes and the four magic bytes, and openssl's
    // big-endian output is reversed to match it.
    EXPECT_EQ(Bytes(signedBytes.begin() + 1004, signedBytes.end()), Bytes(bigEndian.rbegin(), bigEndian.rend()));
}

TEST_F(StrongSignatureTest, AuthenticOnlyWhenNothingChanged) {
    std::mt19937 rng(99);
    Bytes data(200000);
    for (auto& b : data) b = uint8_t(rng());
    const Bytes whole = Signed(data, "ARCHIVE");
    // 260 is the four magic bytes plus the 256-byte value.
    const Bytes block(whole.end() - 260, whole.end());
    // Takes its argument by value, so the shared data and block stay unchanged for the other
    // cases.
    auto flipped = [](Bytes b, size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    Bytes zeroSignature = block;
    // The magic is kept, so only the value is wrong. Zero raised to any positive exponent stays
    // zero and can never yield a padded block.
    std::fill(zeroSignature.begin() + 4, zeroSignature.end(), 0);
    Bytes shortBlock(block.begin(), block.end() - 1);
    Bytes shortExponent = {0x01, 0x00, 0x01};
    struct Case {
        const char* name;
        Bytes data;
        std::string signatureName;
        Bytes block, modulus, exponent;
        bool authentic;
    };
    // Each refused case changes one input of the accepted first case, so a failure points at that
    // input. Byte 123456 lies in the second 65536-byte step, which shows that later steps are
    // hashed too; byte 100 of the block is byte 96 of the value, past the magic.
    const std::vector<Case> cases = {
        {"as signed", data, "ARCHIVE", block, m_key->modulus, kExponent, true},
        {"exponent without its zero byte", data, "ARCHIVE", block, m_key->modulus, shortExponent, true},
        {"empty signature name", data, "", block, m_key->modulus, kExponent, false},
        {"another signature name", data, "ARCHIVF", block, m_key->modulus, kExponent, false},
        {"one data byte flipped", flipped(data, 123456), "ARCHIVE", block, m_key->modulus, kExponent, false},
        {"one signature byte flipped", data, "ARCHIVE", flipped(block, 100), m_key->modulus, kExponent, false},
        {"magic damaged", data, "ARCHIVE", flipped(block, 0), m_key->modulus, kExponent, false},
        {"signature value 0", data, "ARCHIVE", zeroSignature, m_key->modulus, kExponent, false},
        {"block one byte short", data, "ARCHIVE", shortBlock, m_key->modulus, kExponent, false},
        {"another key", data, "ARCHIVE", block, m_other->modulus, kExponent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Check(c.data, c.signatureName, c.block, c.modulus, c.exponent), c.authentic);
    }
}

// A value whose 20 digest bytes are right but whose padding is not (made
// with the private key, so only the padding tells) is not authentic.
TEST_F(StrongSignatureTest, ThePaddingIsCheckedAsWellAsTheDigest) {
    const Bytes data(5000, 'p');
    const Bytes digest = Digest(data, "ARCHIVE");
    // The offsets count within the padded block, without the magic: 20 is the first byte after the
    // digest and 255 is the top byte.
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {{"a fill byte", 100, 0xFE}, {"the first fill byte", 20, 0x00}, {"the marker", 255, 0x02}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes block(4 + 256);
        std::copy(kStrongSignatureMagic, kStrongSignatureMagic + 4, block.begin());
        ASSERT_TRUE(BuildPaddedBlock(digest.data(), 256, block.data() + 4));
        block[4 + c.at] = c.value;
        RsaKey key;
        // The private exponent is set where a public one would go, so Apply signs the damaged
        // block. Checking it with the public exponent then brings back exactly these bytes, with
        // the digest intact.
        key.SetKey(m_key->modulus.data(), 256, m_key->privateExponent.data(), m_key->privateExponent.size());
        ASSERT_TRUE(key.Apply(block.data() + 4, 256));
        EXPECT_FALSE(Check(data, "ARCHIVE", block, m_key->modulus, kExponent));
    }
}

TEST_F(StrongSignatureTest, ApplyingThePrivateThenThePublicExponentGivesTheValueBack) {
    Bytes value(256, 0x33);
    // The top byte of 0x01 keeps the value below the modulus. A larger value would come back
    // reduced by the modulus and not equal to the original.
    value[255] = 0x01;
    const Bytes original = value;
    RsaKey privateKey, publicKey;
    privateKey.SetKey(m_key->modulus.data(), 256, m_key->privateExponent.data(), m_key->privateExponent.size());
    publicKey.SetKey(m_key->modulus.data(), 256, kExponent.data(), 4);
    ASSERT_TRUE(privateKey.Apply(value.data(), value.size()));
    EXPECT_NE(value, original);
    ASSERT_TRUE(publicKey.Apply(value.data(), value.size()));
    EXPECT_EQ(value, original);
    RsaKey empty;
    EXPECT_FALSE(empty.Apply(value.data(), value.size())) << "no modulus";
}

// The public key setting: a file as openssl prints a modulus, refused when
// someone else could rewrite it.
TEST_F(StrongSignatureTest, KeyFileSetting) {
    // The text is "Modulus=", 512 hex digits and a newline. Below, substr(8) removes the prefix,
    // and cutting three characters removes the newline and two digits, which is one byte of the
    // modulus.
    const std::string modulusText =
        TestSupport::CommandOutput("openssl rsa -in " + m_key->pemPath + " -noout -modulus");
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"openssl's Modulus= line, owner only", modulusText, 0600, true},
        {"bare digits, readable by all", modulusText.substr(8), 0644, true},
        {"group-writable", modulusText, 0620, false},
        {"world-writable", modulusText, 0602, false},
        {"too few digits", modulusText.substr(0, modulusText.size() - 3), 0600, false},
        {"not hexadecimal", "Modulus=" + std::string(512, 'G'), 0600, false},
        {"too long to be a key", std::string(5000, '0'), 0600, false},
    };
    const BuiltInArchiveKey compiledIn;
    ASSERT_EQ(compiledIn.Modulus()[255], 0xAA) << "the compiled-in modulus is read";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *m_dir / "key.txt";
        std::remove(path.c_str());
        std::ofstream(path) << c.text;
        // The mode is set after writing because the umask limits the mode of a newly created file;
        // chmod gives exactly the bits of the case.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        BuiltInArchiveKey key;
        std::string why;
        EXPECT_EQ(BuiltInArchiveKey::Load(path, &key, &why), c.loads) << why;
        // A refused file must leave the key at its compiled-in modulus, not empty or half filled.
        const Bytes expected = c.loads ? m_key->modulus : Bytes(compiledIn.Modulus(), compiledIn.Modulus() + 256);
        EXPECT_EQ(Bytes(key.Modulus(), key.Modulus() + 256), expected);
    }
    BuiltInArchiveKey key;
    std::string why;
    EXPECT_FALSE(BuiltInArchiveKey::Load(m_dir->Path(), &key, &why)) << "a folder";
    EXPECT_FALSE(BuiltInArchiveKey::Load(*m_dir / "missing", &key, &why));
}

}  // namespace
