/*
 * Walks a text buffer line by line without copying it, so the buffer must outlive the cursor's
 * use. The position is moved past whitespace on opening and after each line, which means blank
 * lines are never returned.
 */
#include "Tarnwell/Sys/Text/LineCursor.h"

#include <cstring>

namespace Tarnwell {
namespace Text {

namespace {

// NUL counts as whitespace, so padding zeros between or after lines are skipped.
bool IsCursorWhiteSpace(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

void LineCursor::Open(const char* data, size_t size) {
    m_data = data;
    m_size = data ? size : 0;
    m_position = 0;
    SkipWhiteSpace();
}

void LineCursor::Open(const char* text) { Open(text, text ? std::strlen(text) : 0); }

void LineCursor::SkipWhiteSpace() {
    while (m_position < m_size && IsCursorWhiteSpace(m_data[m_position])) ++m_position;
}

bool LineCursor::ReadLine(std::string& line) {
    if (AtEnd()) return false;
    SkipWhiteSpace();
    size_t start = m_position;
    while (m_position < m_size && m_data[m_position] != '\r' && m_data[m_position] != '\n') ++m_position;
    line.assign(m_data + start, m_position - start);
    // Also swallows the next line's indentation: "a \n\n  b" reads as "a " and then "b".
    SkipWhiteSpace();
    return true;
}

// Splits at the first colon: "Host: x:1" gives "Host" and "x:1". Without a colon, both outputs get
// the whole line.
bool LineCursor::ReadHeaderLine(LineCursor* cursor, std::string& name, std::string& value) {
    std::string line;
    if (!cursor || !cursor->ReadLine(line)) return false;
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        name = line;
        value = line;
        return true;
    }
    size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    name = line.substr(0, colon);
    value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
    return true;
}

}  // namespace Text
}  // namespace Tarnwell
