// Unsigned integers of any length for the RSA check of archive signatures:
// 32-bit words, least significant first, without leading zero words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarnwell::Kivra {

class BigNumber {
public:
    BigNumber() = default;
    explicit BigNumber(uint32_t value);

    // Byte i is bits 8 * (i mod 4) of word i / 4.
    static BigNumber FromLittleEndian(const uint8_t* bytes, size_t length);
    // Little-endian bytes without the zero bytes above the top byte.
    std::vector<uint8_t> ToLittleEndian() const;

    bool IsZero() const { return m_words.empty(); }
    const std::vector<uint32_t>& Words() const { return m_words; }
    // -1, 0 or 1 as a is below, equal to or above b.
    static int Compare(const BigNumber& a, const BigNumber& b);

    static BigNumber Multiply(const BigNumber& a, const BigNumber& b);
    static BigNumber Square(const BigNumber& a) { return Multiply(a, a); }
    BigNumber ShiftLeft(unsigned bits) const;
    BigNumber ShiftRight(unsigned bits) const;
    // Quotient and remainder of a / d; false for d = 0.
    static bool DivMod(const BigNumber& a, const BigNumber& d, BigNumber* quotient, BigNumber* remainder);
    // x^e mod n, walking e in 2-bit digits; false for n = 0.
    static bool PowMod(const BigNumber& x, const BigNumber& e, const BigNumber& n, BigNumber* result);

private:
    void Trim();

    std::vector<uint32_t> m_words;
};

}  // namespace Tarnwell::Kivra
