// Test-only signing of archives: per-run RSA keys made by openssl in a
// temporary folder, and CreateSignature, which signs with a private
// exponent. No private key belongs in the product or the repository.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Signature/RsaKey.h"
#include "Source/Packages/Kivra/Signature/StrongSignature.h"
#include "Support/TestSupport.h"

namespace SignatureTool {

using Bytes = std::vector<uint8_t>;

struct TestKey {
    std::string pemPath;
    Bytes modulus;          // little-endian, 256 bytes
    Bytes privateExponent;  // little-endian
};

// The little-endian value of one "name:" section of `openssl rsa -text`.
inline Bytes Section(const std::string& text, const std::string& name, size_t length) {
    size_t at = text.find("\n" + name + ":\n");
    if (at == std::string::npos) return {};
    at += name.size() + 3;
    Bytes bigEndian;
    for (; at < text.size() &&
           (text[at] == ' ' || text[at] == ':' || std::isxdigit(uint8_t(text[at])) || text[at] == '\n');
         ++at) {
        if (text[at] == '\n' && at + 1 < text.size() && text[at + 1] != ' ') break;
        if (std::isxdigit(uint8_t(text[at])) && std::isxdigit(uint8_t(text[at + 1]))) {
            bigEndian.push_back(uint8_t(std::stoi(text.substr(at, 2), nullptr, 16)));
            ++at;
        }
    }
    while (bigEndian.size() > length && bigEndian.front() == 0) bigEndian.erase(bigEndian.begin());
    return Bytes(bigEndian.rbegin(), bigEndian.rend());
}

inline bool MakeTestKey(const TestSupport::TempDir& dir, const std::string& name, TestKey* key) {
    key->pemPath = dir / (name + ".pem");
    if (std::system(("openssl genrsa -out " + key->pemPath + " 2048 2>/dev/null").c_str()) != 0) return false;
    const std::string text =
        TestSupport::CommandOutput("openssl rsa -in " + key->pemPath + " -noout -text 2>/dev/null");
    key->modulus = Section(text, "modulus", 256);
    key->privateExponent = Section(text, "privateExponent", 256);
    return key->modulus.size() == 256 && !key->privateExponent.empty();
}

// "NGIS" and the padded block of the digest raised to the exponent.
inline bool CreateSignature(const uint8_t digest[20], const uint8_t* modulus, size_t length, const uint8_t* exponent,
                            size_t exponentLength, Bytes* block) {
    block->assign(4 + length, 0);
    std::copy(Tarnwell::Kivra::kStrongSignatureMagic, Tarnwell::Kivra::kStrongSignatureMagic + 4, block->begin());
    if (!Tarnwell::Kivra::BuildPaddedBlock(digest, length, block->data() + 4)) return false;
    Tarnwell::Kivra::RsaKey key;
    key.SetKey(modulus, length, exponent, exponentLength);
    return key.Apply(block->data() + 4, length);
}

}  // namespace SignatureTool
