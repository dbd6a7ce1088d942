/*
 * Builds an XML document piece by piece at the end of a CStr. A header opens the root element,
 * text elements follow, and a footer given the same root closes it. Element values go through
 * PrintXMLText, which escapes markup characters and asks ValidSequence about the rest. Root,
 * attributes and element names are written as they are, so they must already be valid XML;
 * IsXmlName tests a name.
 */
#include "FaultReporter/Package/XmlText.h"

#include <cstring>

namespace FaultReporter {
namespace {

// The length of the well-formed UTF-8 sequence at p that XML allows, or 0.
std::size_t ValidSequence(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    std::size_t n;
    unsigned long code;
    if (c < 0x80) return 1;
    // C0 and C1 are no lead bytes, as they could only encode values below 0x80. That is why the
    // overlong test further down needs no case for two bytes.
    if (c >= 0xC2 && c <= 0xDF) n = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, code = c & 0x07;
    else return 0;
    if (n > left) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms: E0 80 80 decodes to 0, which is below 0x800. E2 82 AC gives 0x20AC
    // and passes with length 3.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
    return n;
}

}  // namespace

void PrintXmlHeader(CStr& text, const char* root, const char* attributes) {
    text << "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         << "\r\n<" << root;
    if (attributes && *attributes) text << " " << attributes;
    text << ">\r\n\r\n";
}

void PrintXmlFooter(CStr& text, const char* root) { text << "</" << root << ">\r\n"; }

void PrintXMLText(CStr& text, const char* value) { PrintXMLText(text, value, value ? std::strlen(value) : 0); }

// The length rules, not a terminator, so a zero byte inside the value becomes "?" and the text
// goes on after it.
void PrintXMLText(CStr& text, const char* value, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(value);
    for (std::size_t i = 0; i < length;) {
        unsigned char c = p[i];
        switch (c) {
            case '"':
                text << "&quot;";
                ++i;
                continue;
            case '&':
                text << "&amp;";
                ++i;
                continue;
            case '\'':
                text << "&#39;";
                ++i;
                continue;
            case '<':
                text << "&lt;";
                ++i;
                continue;
            case '>':
                text << "&gt;";
                ++i;
                continue;
            case '\r':
                text << "\r\n";
                // CR LF counts as one line end, while a lone CR or LF also becomes CR LF.
                i += (i + 1 < length && p[i + 1] == '\n') ? 2 : 1;
                continue;
            case '\n':
                text << "\r\n";
                ++i;
                continue;
            default: break;
        }
        if (c < 0x20 && c != '\t') {
            text << "?";
            ++i;
            continue;
        }
        std::size_t n = ValidSequence(p + i, length - i);
        if (n == 0) {
            text << "?";
            // Only one byte is skipped, so that the next is judged afresh: C3 41 gives "?A".
            ++i;
            continue;
        }
        text.Append(value + i, n);
        i += n;
    }
}

void PrintTextElement(CStr& text, const char* name, const char* value, const char* extra) {
    text << "<" << name << ">";
    PrintXMLText(text, value);
    if (extra && *extra) {
        if (value && *value) text << "\r\n";
        PrintXMLText(text, extra);
    }
    text << "</" << name << ">\r\n";
}

bool IsXmlName(const char* name) {
    if (!name || !*name) return false;
    auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!start(name[0])) return false;
    for (const char* p = name + 1; *p; ++p)
        if (!start(*p) && !(*p >= '0' && *p <= '9') && *p != '-' && *p != '.') return false;
    return true;
}

}  // namespace FaultReporter
