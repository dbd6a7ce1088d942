/*
 * Orders, prints and parses four-part version numbers. Text that does not parse gives the default
 * number with all parts -1, so callers detect failure through the validity test.
 */
#include "Shared/Shared/Version/Quad.h"

#include <cstdio>

void Quad::SetAll(int32_t value) {
    for (int32_t& part : m_parts) part = value;
}

Quad* Quad::CopyTo(Quad* target) const {
    if (target) *target = *this;
    return target;
}

bool Quad::IsValid() const {
    for (int32_t part : m_parts) {
        if (part < 0) return false;
    }
    return true;
}

int Quad::Compare(const Quad& other) const {
    for (int i = 0; i < 4; ++i) {
        if (m_parts[i] < other.m_parts[i]) return -1;
        if (m_parts[i] > other.m_parts[i]) return 1;
    }
    return 0;
}

std::string Quad::ToString() const {
    // Four ints of up to 11 characters, three dots and the terminator need exactly 48 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", m_parts[0], m_parts[1], m_parts[2], m_parts[3]);
    return text;
}

Quad Quad::FromString(const char* text) {
    if (!text || !*text) return Quad();
    int parts[4];
    if (std::sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return Quad();
    for (int part : parts) {
        if (part < 0) return Quad();
    }
    return Quad(parts[0], parts[1], parts[2], parts[3]);
}
