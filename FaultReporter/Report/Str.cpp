/*
 * Implements a growing text that starts in a buffer handed to the constructor and moves to the
 * heap when that is too small. Set, Append and VPrintf lead to Reserve, which picks or grows the
 * buffer. The text stays zero-terminated, and m_length leaves the terminator out.
 */
#include "FaultReporter/Report/Str.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FaultReporter {

// The buffer is not freed here, must hold at least one byte and must live as long as this object.
CStr::CStr(char* internal, std::size_t internalSize) : m_internalSize(internalSize), m_internal(internal) {
    m_internal[0] = '\0';
}

CStr::~CStr() { std::free(m_alloc); }

// Room for needed bytes (terminator included). The inline buffer serves
// while no heap buffer exists; a heap buffer grows by at least half.
char* CStr::Reserve(std::size_t needed, bool keep) {
    if (!m_alloc && needed <= m_internalSize) return m_internal;
    if (m_alloc && needed <= m_allocSize) return m_alloc;
    // Growing by half keeps repeated appends cheap: a full heap buffer of 100 bytes asked for 101
    // becomes 150.
    std::size_t size = std::max(needed, m_allocSize + m_allocSize / 2);
    char* grown = static_cast<char*>(std::malloc(size));
    // Callers use the result unchecked, so running out of memory ends the program here.
    if (!grown) std::abort();
    // Must come before the free, as c_str() still points at the old buffer.
    if (keep) std::memcpy(grown, c_str(), m_length + 1);
    else grown[0] = '\0';
    std::free(m_alloc);
    m_alloc = grown;
    m_allocSize = size;
    return m_alloc;
}

void CStr::Set(const char* text, std::size_t length) {
    if (!text) length = 0;
    // Reserve may free the buffer that text points into, and memcpy must not overlap, so such a
    // piece is copied out first.
    if (text && text >= c_str() && text < c_str() + m_length + 1) {  // a piece of ourselves
        std::string copy(text, length);
        Set(copy.data(), copy.size());
        return;
    }
    char* out = Reserve(length + 1, false);
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
    m_length = length;
}

void CStr::Set(const char* text) { Set(text, text ? std::strlen(text) : 0); }

void CStr::Append(const char* text, std::size_t length) {
    if (!text || !length) return;
    if (text >= c_str() && text < c_str() + m_length + 1) {
        std::string copy(text, length);
        Append(copy.data(), copy.size());
        return;
    }
    char* out = Reserve(m_length + length + 1, true);
    std::memcpy(out + m_length, text, length);
    m_length += length;
    out[m_length] = '\0';
}

CStr& CStr::operator<<(const char* text) {
    if (text) Append(text, std::strlen(text));
    return *this;
}

void CStr::Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VPrintf(format, arguments);
    va_end(arguments);
}

void CStr::VPrintf(const char* format, va_list arguments) {
    va_list measure;
    // vsnprintf uses up its argument list, and the text is formatted twice: once to measure, once
    // to write.
    va_copy(measure, arguments);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        Set("", 0);
        return;
    }
    // A separate buffer lets an argument point into this very text, which is replaced only at the
    // end.
    std::string formatted(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(&formatted[0], formatted.size(), format, arguments);
    Set(formatted.data(), static_cast<std::size_t>(needed));
}

void CStr::Replace(char from, char to) {
    char* text = m_alloc ? m_alloc : m_internal;
    for (std::size_t i = 0; i < m_length; ++i)
        if (text[i] == from) text[i] = to;
}

}  // namespace FaultReporter
