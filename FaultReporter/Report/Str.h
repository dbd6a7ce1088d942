// The reporter's byte string: an inline buffer of a size fixed per use and a
// heap buffer beyond it. The inline size is no limit; every text is kept
// whole and always ends in a zero byte.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace FaultReporter {

class CStr {
public:
    CStr(const CStr&) = delete;
    CStr& operator=(const CStr& other) {
        if (this != &other) Set(other.c_str(), other.Length());
        return *this;
    }
    ~CStr();

    const char* c_str() const { return m_alloc ? m_alloc : m_internal; }
    std::size_t Length() const { return m_length; }
    bool Empty() const { return m_length == 0; }
    std::string Std() const { return std::string(c_str(), m_length); }

    void Set(const char* text, std::size_t length);
    void Set(const char* text);
    void Set(const std::string& text) { Set(text.data(), text.size()); }
    void Append(const char* text, std::size_t length);
    void Append(const std::string& text) { Append(text.data(), text.size()); }
    CStr& operator<<(const char* text);
    CStr& operator<<(const std::string& text) {
        Append(text);
        return *this;
    }
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list arguments);
    void Replace(char from, char to);

protected:
    CStr(char* internal, std::size_t internalSize);

private:
    char* Reserve(std::size_t needed, bool keep);

    std::size_t m_internalSize;
    std::size_t m_allocSize = 0;
    std::size_t m_length = 0;
    char* m_alloc = nullptr;
    char* m_internal;
};

template <std::size_t N>
class CStrT : public CStr {
    static_assert(N >= 4, "inline buffers hold at least four bytes");

public:
    CStrT() : CStr(m_buffer, N) {}
    explicit CStrT(const char* text) : CStr(m_buffer, N) { Set(text); }
    CStrT(const CStrT& other) : CStr(m_buffer, N) { Set(other.c_str(), other.Length()); }
    CStrT& operator=(const CStrT& other) {
        CStr::operator=(other);
        return *this;
    }
    CStrT& operator=(const CStr& other) {
        CStr::operator=(other);
        return *this;
    }

private:
    char m_buffer[N];
};

}  // namespace FaultReporter
