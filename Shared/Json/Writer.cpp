// The exact byte layout of every JSON text the Agent sends and stores.
// Member names are escaped like string values, so a name chosen by a client
// cannot make the text unreadable; numbers never depend on the C locale, and
// every number is written as text the reader takes back. Text goes out in
// runs: the bytes between two escapes are appended at once.
#include "Shared/Json/Writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace json {

namespace {

// The escape written for each byte that needs one, 0 for the others.
struct Escapes {
    char of[256] = {};
    constexpr Escapes() {
        of[static_cast<unsigned char>('"')] = '"';
        of[static_cast<unsigned char>('\\')] = '\\';
        of[static_cast<unsigned char>('\b')] = 'b';
        of[static_cast<unsigned char>('\f')] = 'f';
        of[static_cast<unsigned char>('\n')] = 'n';
        of[static_cast<unsigned char>('\r')] = 'r';
        of[static_cast<unsigned char>('\t')] = 't';
    }
};
constexpr Escapes kEscapes;

// A fixed-notation number beyond the largest double: the reader takes it
// back as infinity, as it does every number too large for a double.
const std::string& InfinityText() {
    static const std::string text = "1" + std::string(309, '0') + ".000000";
    return text;
}

}  // namespace

void Writer::Write(const Object& object, std::string& output) {
    Writer writer(output);
    writer.Visit(object);
}

void Writer::WriteIndent(size_t depth) {
    static const std::string tabs(kTabs, '\t');
    for (; depth > kTabs; depth -= kTabs) m_output.append(tabs);
    m_output.append(tabs.data(), depth);
}

namespace {

// Whether any of the eight bytes in `word` may need an escape: a quote, a
// backslash or a control character (most of which are written raw; those
// are sorted out byte by byte).
bool MayNeedEscape(uint64_t word) {
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t highs = 0x8080808080808080ull;
    auto hasZeroByte = [&](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool control = ((word - 0x20 * ones) & ~word & highs) != 0;
    return control || hasZeroByte(word ^ (0x22 * ones)) || hasZeroByte(word ^ (0x5C * ones));
}

}  // namespace

// `indent` tabs, the text quoted, then `after`. A short line is composed on
// the stack and appended at once; a long text goes out in runs between
// escapes, eight bytes checked at a time.
void Writer::WriteQuoted(const std::string& text, size_t indent, std::string_view after) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    constexpr size_t kShort = 120;
    constexpr size_t kAfter = 8;
    if (indent <= kTabs && text.size() <= kShort && after.size() <= kAfter) {
        char buffer[kTabs + 2 * kShort + 2 + kAfter];
        char* out = buffer;
        for (size_t i = 0; i < indent; ++i) *out++ = '\t';
        *out++ = '"';
        for (const char* p = begin; p != end; ++p) {
            const char escape = kEscapes.of[static_cast<unsigned char>(*p)];
            if (escape != 0) {
                *out++ = '\\';
                *out++ = escape;
            } else {
                *out++ = *p;
            }
        }
        *out++ = '"';
        for (char c : after) *out++ = c;
        m_output.append(buffer, static_cast<size_t>(out - buffer));
        return;
    }
    WriteIndent(indent);
    m_output.push_back('"');
    const char* run = begin;
    const char* p = begin;
    while (p != end) {
        uint64_t word;
        if (end - p >= 8 && (std::memcpy(&word, p, 8), !MayNeedEscape(word))) {
            p += 8;
            continue;
        }
        const char escape = kEscapes.of[static_cast<unsigned char>(*p)];
        if (escape != 0) {
            m_output.append(run, static_cast<size_t>(p - run));
            const char pair[2] = {'\\', escape};
            m_output.append(pair, 2);
            run = p + 1;
        }
        ++p;
    }
    m_output.append(run, static_cast<size_t>(end - run));
    m_output.push_back('"');
    m_output.append(after.data(), after.size());
}

void Writer::Visit(const Array& array) {
    if (array.Empty()) {
        m_output.append("[]");
        return;
    }
    m_output.append("[\n");
    ++m_depth;
    for (Array::const_iterator it = array.Begin(); it != array.End(); ++it) {
        WriteIndent(static_cast<size_t>(m_depth));
        it->Accept(*this);
        if (it + 1 != array.End()) m_output.push_back(',');
        m_output.push_back('\n');
    }
    --m_depth;
    WriteIndent(static_cast<size_t>(m_depth));
    m_output.push_back(']');
}

void Writer::Visit(const Object& object) {
    if (object.Empty()) {
        m_output.append("{}");
        return;
    }
    m_output.append("{\n");
    ++m_depth;
    for (Object::const_iterator it = object.Begin(); it != object.End();) {
        WriteQuoted(it->name, static_cast<size_t>(m_depth), " : ");
        it->element.Accept(*this);
        if (++it != object.End()) m_output.push_back(',');
        m_output.push_back('\n');
    }
    --m_depth;
    WriteIndent(static_cast<size_t>(m_depth));
    m_output.push_back('}');
}

// Fixed notation with six decimals, as "%f" writes it. Infinities become a
// number too large for a double, which reads back as the same infinity; no
// text reads back as not-a-number, so that is written null.
void Writer::Visit(const Number& number) {
    const double value = number.Value();
    if (std::isnan(value)) {
        m_output.append("null");
        return;
    }
    if (std::isinf(value)) {
        if (value < 0) m_output.push_back('-');
        m_output.append(InfinityText());
        return;
    }
    char buffer[400];  // room for the largest double: 309 integer digits
    std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    m_output.append(buffer, static_cast<size_t>(result.ptr - buffer));
}

void Writer::Visit(const String& string) { WriteQuoted(string.Value(), 0, std::string_view()); }

void Writer::Visit(const Boolean& boolean) { m_output.append(boolean.Value() ? "true" : "false"); }

void Writer::Visit(const Null&) { m_output.append("null"); }

}  // namespace json
