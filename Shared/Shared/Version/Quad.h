// The four-part version number a.b.c.d in which the system holds every
// version. A part of -1 is unset; a number is valid when no part is unset.
#pragma once

#include <cstdint>
#include <string>

class Quad {
public:
    Quad() = default;
    Quad(int32_t first, int32_t second, int32_t third, int32_t fourth) : m_parts{first, second, third, fourth} {}

    void SetAll(int32_t value);
    int32_t& Part(int index) { return m_parts[index & 3]; }
    int32_t Part(int index) const { return m_parts[index & 3]; }
    // Copies into target when it is not null; returns target.
    Quad* CopyTo(Quad* target) const;

    bool IsValid() const;
    // -1, 0 or +1, part by part as signed numbers: an unset part sorts first.
    int Compare(const Quad& other) const;
    bool operator==(const Quad& other) const { return Compare(other) == 0; }
    bool operator!=(const Quad& other) const { return Compare(other) != 0; }
    bool operator<(const Quad& other) const { return Compare(other) < 0; }
    bool operator<=(const Quad& other) const { return Compare(other) <= 0; }
    bool operator>(const Quad& other) const { return Compare(other) > 0; }
    bool operator>=(const Quad& other) const { return Compare(other) >= 0; }

    // "%d.%d.%d.%d"; unset parts read -1.
    std::string ToString() const;
    // Exactly four non-negative numbers joined by dots (anything may follow);
    // otherwise the invalid number.
    static Quad FromString(const char* text);

private:
    int32_t m_parts[4] = {-1, -1, -1, -1};
};
