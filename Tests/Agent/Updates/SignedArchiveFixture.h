// Signed archives for the update tests: a per-run key pair made by openssl,
// the publisher key setting pointed at its public half, and archives of
// named files written by the reference tool and signed with either the
// publisher's key or another one.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tools/SignatureTool.h"

namespace UpdatesFixture {

using Bytes = std::vector<uint8_t>;

inline std::string HexBigEndian(const Bytes& littleEndian) {
    std::string text;
    char digits[3];
    for (auto at = littleEndian.rbegin(); at != littleEndian.rend(); ++at) {
        std::snprintf(digits, sizeof digits, "%02X", *at);
        text += digits;
    }
    return text;
}

class SigningKeys {
public:
    // Writes the publisher key file and points TARNWELL_ARCHIVE_KEY_FILE at
    // it; the archive library reads the setting once, at its first check.
    SigningKeys() {
        m_ok = SignatureTool::MakeTestKey(m_dir, "publisher", &m_publisher) &&
               SignatureTool::MakeTestKey(m_dir, "other", &m_other);
        m_keyFile = m_dir / "publisher.key";
        std::ofstream(m_keyFile) << "Modulus=" << HexBigEndian(m_publisher.modulus) << "\n";
        ::chmod(m_keyFile.c_str(), 0600);
        setenv("TARNWELL_ARCHIVE_KEY_FILE", m_keyFile.c_str(), 1);
    }

    // One pair per test program: the archive library keeps the first key
    // file it read. Destroyed at exit, so that its folder goes with it.
    static SigningKeys& Shared() {
        static SigningKeys keys;
        return keys;
    }

    bool Ok() const { return m_ok; }
    const SignatureTool::TestKey& Publisher() const { return m_publisher; }
    const SignatureTool::TestKey& Other() const { return m_other; }

    // An archive of (name, content) pairs at path; signed with key unless
    // it is null. False when the tool or the signing failed.
    bool WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
                      const SignatureTool::TestKey* key) const {
        std::string args = "create '" + path + "'";
        int index = 0;
        for (const auto& file : files) {
            const std::string local = m_dir / ("content" + std::to_string(index++));
            std::ofstream(local, std::ios::binary) << file.second;
            args += " '" + local + "=" + file.first + "'";
        }
        ::unlink(path.c_str());
        if (!KvrrefFixture::Tool(args)) return false;
        return !key || Sign(path, *key);
    }

    static bool Sign(const std::string& path, const SignatureTool::TestKey& key) {
        Bytes archive = KvrrefFixture::ReadFile(path);
        const std::string name = "ARCHIVE";
        Tarnwell::SHA1::Context context;
        Tarnwell::SHA1::Init(&context);
        Tarnwell::SHA1::Update(&context, archive.data(), uint32_t(archive.size()));
        Tarnwell::SHA1::Update(&context, name.data(), uint32_t(name.size()));
        uint8_t digest[20];
        Tarnwell::SHA1::Final(&context, digest);
        Bytes block;
        if (!SignatureTool::CreateSignature(digest, key.modulus.data(), 256, key.privateExponent.data(),
                                            key.privateExponent.size(), &block))
            return false;
        archive.insert(archive.end(), block.begin(), block.end());
        KvrrefFixture::WriteFile(path, archive);
        return true;
    }

private:
    TestSupport::TempDir m_dir;
    SignatureTool::TestKey m_publisher, m_other;
    std::string m_keyFile;
    bool m_ok = false;
};

}  // namespace UpdatesFixture
