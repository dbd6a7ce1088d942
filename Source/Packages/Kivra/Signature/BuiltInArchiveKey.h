// The public key archives are checked with when the caller gives none: a
// 2048-bit modulus with the exponent 65537. It is a setting: the key file of
// the library's settings (LibrarySettings.h) replaces the compiled-in modulus. A key
// file that others could rewrite would let them swap the key, so a file
// writable by group or others is refused, and then there is no key at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarnwell::Kivra {

class BuiltInArchiveKey {
public:
    static constexpr size_t kModulusLength = 256;
    static constexpr size_t kExponentLength = 4;

    // The key of this process, read once at first use; null when the key
    // file of the setting is refused.
    static const BuiltInArchiveKey* Get();

    // The compiled-in key.
    BuiltInArchiveKey();
    // Reads a key file: the modulus as 512 hexadecimal digits, most
    // significant first, optionally after "Modulus=" as openssl prints it.
    static bool Load(const std::string& path, BuiltInArchiveKey* key, std::string* why);

    const uint8_t* Modulus() const { return m_modulus; }  // little-endian
    const uint8_t* Exponent() const { return kExponent; }

private:
    static constexpr uint8_t kExponent[kExponentLength] = {0x01, 0x00, 0x01, 0x00};
    bool SetFromHex(const std::string& text);

    uint8_t m_modulus[kModulusLength] = {};
};

}  // namespace Tarnwell::Kivra
