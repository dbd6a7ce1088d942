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
    writer.Flush();
}

std::string Writer::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const char escape = kEscapes.of[byte];
        if (escape != 0) {
            out += '\\';
            out += escape;
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

char* Writer::Room(size_t bytes) {
    if (static_cast<size_t>(m_buffer + kBuffer - m_at) < bytes) Flush();
    return m_at;
}

void Writer::Put(const char* text, size_t size) {
    if (size == 0) return;  // an empty view may hold no pointer at all
    if (size > kBuffer / 2) {
        Flush();
        m_output.append(text, size);
        return;
    }
    std::memcpy(Room(size), text, size);
    m_at += size;
}

// A large text grows fourfold, not twofold: a third as much of what was
// written is copied again, and as few fresh pages are touched; room that is
// never written is never touched either.
void Writer::Flush() {
    const size_t size = static_cast<size_t>(m_at - m_buffer);
    const size_t used = m_output.size();
    if (m_output.capacity() - used < size && used >= kGrowFourfoldFrom) m_output.reserve(4 * used);
    m_output.append(m_buffer, size);
    m_at = m_buffer;
}

void Writer::WriteIndent(size_t depth) {
    static const std::string tabs(kTabs, '\t');
    for (; depth > kTabs; depth -= kTabs) Put(tabs);
    Put(tabs.data(), depth);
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

// `indent` tabs, the text quoted, then `after`. A short line is composed in
// place at once; a long text goes out in runs between escapes, eight bytes
// checked at a time.
void Writer::WriteQuoted(std::string_view text, size_t indent, std::string_view after) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    constexpr size_t kShort = 120;
    constexpr size_t kAfter = 8;
    if (indent <= kTabs && text.size() <= kShort && after.size() <= kAfter) {
        char* const buffer = Room(kTabs + 2 * kShort + 2 + kAfter);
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
        m_at = out;
        return;
    }
    WriteIndent(indent);
    Put('"');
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
            Put(run, static_cast<size_t>(p - run));
            const char pair[2] = {'\\', escape};
            Put(pair, 2);
            run = p + 1;
        }
        ++p;
    }
    Put(run, static_cast<size_t>(end - run));
    Put('"');
    Put(after);
}

void Writer::Visit(const Array& array) {
    if (array.Empty()) {
        Put("[]");
        return;
    }
    Put("[\n");
    ++m_depth;
    for (Array::const_iterator it = array.Begin(); it != array.End(); ++it) {
        WriteIndent(static_cast<size_t>(m_depth));
        it->Accept(*this);
        if (it + 1 != array.End()) Put(',');
        Put('\n');
    }
    --m_depth;
    WriteIndent(static_cast<size_t>(m_depth));
    Put(']');
}

void Writer::Visit(const Object& object) {
    if (object.Empty()) {
        Put("{}");
        return;
    }
    Put("{\n");
    ++m_depth;
    for (Object::const_iterator it = object.Begin(); it != object.End();) {
        WriteQuoted(it->name.view(), static_cast<size_t>(m_depth), " : ");
        it->element.Accept(*this);
        if (++it != object.End()) Put(',');
        Put('\n');
    }
    --m_depth;
    WriteIndent(static_cast<size_t>(m_depth));
    Put('}');
}

// Fixed notation with six decimals, as "%f" writes it. Infinities become a
// number too large for a double, which reads back as the same infinity; no
// text reads back as not-a-number, so that is written null.
void Writer::Visit(const Number& number) {
    const double value = number.Value();
    if (std::isnan(value)) {
        Put("null");
        return;
    }
    if (std::isinf(value)) {
        if (value < 0) Put('-');
        Put(InfinityText());
        return;
    }
    constexpr size_t kLongest = 400;  // the largest double has 309 integer digits
    char* const buffer = Room(kLongest);
    m_at = std::to_chars(buffer, buffer + kLongest, value, std::chars_format::fixed, 6).ptr;
}

void Writer::Visit(const String& string) { WriteQuoted(string.Value().view(), 0, std::string_view()); }

void Writer::Visit(const Boolean& boolean) { Put(boolean.Value() ? "true" : "false"); }

void Writer::Visit(const Null&) { Put("null"); }

}  // namespace json
