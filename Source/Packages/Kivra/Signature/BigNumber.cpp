/*
 * Computes with unsigned integers of any length, with PowMod as the main user of the rest. PowMod
 * multiplies and reduces through DivMod, a long division by 32-bit digits that uses the shifts and
 * the window helpers. Results are trimmed of zero top words, because Compare looks at the word
 * counts first and IsZero takes an empty list as zero.
 */
#include "Source/Packages/Kivra/Signature/BigNumber.h"

#include <algorithm>

namespace Tarnwell::Kivra {

namespace {

using WordList = std::vector<uint32_t>;

// Compares the n + 1 words of r from j with the n words of d.
bool WindowAtLeast(const WordList& r, size_t j, const WordList& d) {
    const size_t n = d.size();
    // A set extra word puts the window above any n-word value. Equality also counts as at least,
    // so that the division leaves a remainder below d.
    if (r[j + n]) return true;
    for (size_t i = n; i-- > 0;)
        if (r[j + i] != d[i]) return r[j + i] > d[i];
    return true;
}

// Subtracts q * d from the n + 1 words of r from j; q never exceeds the
// true quotient digit, so nothing borrows past the window.
void SubtractMultiple(WordList* r, size_t j, const WordList& d, uint64_t q) {
    uint64_t carry = 0, borrow = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        // With q below 2^32 the product plus carry fits in 64 bits.
        const uint64_t product = q * d[i] + carry;
        carry = product >> 32;
        const uint64_t difference = uint64_t((*r)[j + i]) - (product & 0xFFFFFFFFu) - borrow;
        (*r)[j + i] = uint32_t(difference);
        // The difference lies between -2^32 and 2^32 - 1, so its top bit is set exactly when it
        // went below zero.
        borrow = difference >> 63;
    }
    (*r)[j + d.size()] = uint32_t(uint64_t((*r)[j + d.size()]) - carry - borrow);
}

// w must not be 0, or the loop would not end; DivMod passes the top word of a trimmed, nonzero
// divisor. 0x00010000 gives 15.
int LeadingZeros(uint32_t w) {
    int n = 0;
    while (!(w & 0x80000000u)) {
        w <<= 1;
        ++n;
    }
    return n;
}

}  // namespace

BigNumber::BigNumber(uint32_t value) {
    if (value) m_words.push_back(value);
}

void BigNumber::Trim() {
    while (!m_words.empty() && m_words.back() == 0) m_words.pop_back();
}

BigNumber BigNumber::FromLittleEndian(const uint8_t* bytes, size_t length) {
    BigNumber out;
    // Rounded up to whole words: bytes 01 02 03 04 05 become the words 0x04030201 and 0x00000005.
    out.m_words.assign((length + 3) / 4, 0);
    for (size_t i = 0; i < length; ++i) out.m_words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    out.Trim();
    return out;
}

std::vector<uint8_t> BigNumber::ToLittleEndian() const {
    std::vector<uint8_t> out;
    for (uint32_t w : m_words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

int BigNumber::Compare(const BigNumber& a, const BigNumber& b) {
    if (a.m_words.size() != b.m_words.size()) return a.m_words.size() < b.m_words.size() ? -1 : 1;
    for (size_t i = a.m_words.size(); i-- > 0;)
        if (a.m_words[i] != b.m_words[i]) return a.m_words[i] < b.m_words[i] ? -1 : 1;
    return 0;
}

BigNumber BigNumber::Multiply(const BigNumber& a, const BigNumber& b) {
    BigNumber out;
    if (a.IsZero() || b.IsZero()) return out;
    out.m_words.assign(a.m_words.size() + b.m_words.size(), 0);
    for (size_t i = 0; i < a.m_words.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.m_words.size(); ++j) {
            // Cannot overflow: the largest product plus two largest words is exactly 2^64 - 1.
            const uint64_t t = uint64_t(a.m_words[i]) * b.m_words[j] + out.m_words[i + j] + carry;
            out.m_words[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        // Assigned, not added, because earlier rows have not reached this word yet.
        out.m_words[i + b.m_words.size()] = uint32_t(carry);
    }
    out.Trim();
    return out;
}

BigNumber BigNumber::ShiftLeft(unsigned bits) const {
    BigNumber out;
    if (IsZero()) return out;
    const size_t wordShift = bits / 32;
    const unsigned bitShift = bits % 32;
    // The extra word takes the bits pushed out of the top word; Trim drops it when it stays zero.
    out.m_words.assign(m_words.size() + wordShift + 1, 0);
    for (size_t i = 0; i < m_words.size(); ++i) {
        const uint64_t w = uint64_t(m_words[i]) << bitShift;
        out.m_words[i + wordShift] |= uint32_t(w);
        out.m_words[i + wordShift + 1] |= uint32_t(w >> 32);
    }
    out.Trim();
    return out;
}

BigNumber BigNumber::ShiftRight(unsigned bits) const {
    BigNumber out;
    const size_t wordShift = bits / 32;
    const unsigned bitShift = bits % 32;
    if (wordShift >= m_words.size()) return out;
    out.m_words.assign(m_words.size() - wordShift, 0);
    for (size_t i = 0; i < out.m_words.size(); ++i) {
        uint64_t w = m_words[i + wordShift];
        if (i + wordShift + 1 < m_words.size()) w |= uint64_t(m_words[i + wordShift + 1]) << 32;
        out.m_words[i] = uint32_t(w >> bitShift);
    }
    out.Trim();
    return out;
}

bool BigNumber::DivMod(const BigNumber& a, const BigNumber& d, BigNumber* quotient, BigNumber* remainder) {
    if (d.IsZero()) return false;
    // quotient must not be the same object as a, which is read after quotient has been cleared.
    if (Compare(a, d) < 0) {
        *quotient = BigNumber();
        *remainder = a;
        return true;
    }
    // Shifted so that the divisor's top word has its top bit set.
    const unsigned shift = unsigned(LeadingZeros(d.m_words.back()));
    // Shifting both numbers leaves the quotient unchanged and scales the remainder, which is
    // shifted back at the end. The large top word keeps the digit estimate close.
    const WordList divisor = d.ShiftLeft(shift).m_words;
    WordList r = a.ShiftLeft(shift).m_words;
    const size_t n = divisor.size();
    // Gives the highest window its extra word: 3 words divided by 1 make r 4 words long and m = 2,
    // so three digits.
    r.push_back(0);
    const size_t m = r.size() - n - 1;
    BigNumber q;
    q.m_words.assign(m + 1, 0);
    const uint64_t top = uint64_t(divisor.back()) + 1;
    for (size_t j = m + 1; j-- > 0;) {
        // Never too large: the divisor's top word is rounded up.
        uint64_t digit = ((uint64_t(r[j + n]) << 32) | r[j + n - 1]) / top;
        SubtractMultiple(&r, j, divisor, digit);
        // Makes up for an estimate that was too low. For 1 / 1 both become 0x80000000, the
        // estimate is 0x80000000 / 0x80000001 = 0, and one pass here raises it to 1.
        while (WindowAtLeast(r, j, divisor)) {
            SubtractMultiple(&r, j, divisor, 1);
            ++digit;
        }
        q.m_words[j] = uint32_t(digit);
    }
    q.Trim();
    BigNumber rest;
    rest.m_words = std::move(r);
    rest.Trim();
    *quotient = std::move(q);
    *remainder = rest.ShiftRight(shift);
    return true;
}

bool BigNumber::PowMod(const BigNumber& x, const BigNumber& e, const BigNumber& n, BigNumber* result) {
    if (n.IsZero()) return false;
    BigNumber q, r(1);
    if (e.IsZero()) {
        *result = r;
        return true;
    }
    BigNumber table[4];
    // x is reduced first, so the products below have at most twice as many words as n.
    DivMod(x, n, &q, &table[1]);
    DivMod(Square(table[1]), n, &q, &table[2]);
    DivMod(Multiply(table[2], table[1]), n, &q, &table[3]);
    bool leading = true;
    for (size_t w = e.m_words.size(); w-- > 0;) {
        // Digits run from the top: two squarings raise r to the 4th power, then x^digit is
        // multiplied in. For e = 13 the digits 3 and 1 give x^3, then x^12 * x = x^13.
        for (int shift = 30; shift >= 0; shift -= 2) {
            const unsigned digit = (e.m_words[w] >> shift) & 3;
            // Skips the zero digits above the first set one, where r is still 1.
            if (leading && digit == 0) continue;
            leading = false;
            DivMod(Square(r), n, &q, &r);
            DivMod(Square(r), n, &q, &r);
            if (digit) DivMod(Multiply(r, table[digit]), n, &q, &r);
        }
    }
    *result = r;
    return true;
}

}  // namespace Tarnwell::Kivra
