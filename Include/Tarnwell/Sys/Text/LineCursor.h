// Walks a text in memory line by line, skipping blank lines and surrounding
// white space, and splits lines of the form name ":" value.
#pragma once

#include <cstddef>
#include <string>

namespace Tarnwell {
namespace Text {

class LineCursor {
public:
    LineCursor() = default;
    LineCursor(const char* data, size_t size) { Open(data, size); }
    explicit LineCursor(const char* text) { Open(text); }

    // The text is not owned and need not be NUL-terminated.
    void Open(const char* data, size_t size);
    void Open(const char* text);

    bool AtEnd() const { return m_position >= m_size; }
    void SkipWhiteSpace();

    // The next non-blank line without leading white space; false at the end.
    bool ReadLine(std::string& line);

    // Name up to the first ":", value after it without leading blanks and
    // tabs; a line without ":" is both. False without a cursor or at the end.
    static bool ReadHeaderLine(LineCursor* cursor, std::string& name, std::string& value);

    // A cursor on the heap; its creator deletes it.
    static LineCursor* Create(const char* data, size_t size) { return new LineCursor(data, size); }

private:
    const char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_position = 0;
};

}  // namespace Text
}  // namespace Tarnwell
