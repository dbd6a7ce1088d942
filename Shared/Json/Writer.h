// Writes a json::Object as text: tab indentation, "\n" line ends,
// `"name" : value`, numbers in fixed notation with six decimals. What it
// writes always reads back: an infinity as a fixed-notation number too large
// for a double, not-a-number as null.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Shared/Json/Elements.h"
#include "Shared/Json/Visitor.h"

namespace json {

class Writer : private ConstVisitor {
public:
    // Appends the text of `object` to `output`; no line feed at the end.
    static void Write(const Object& object, std::string& output);

    // The text as it stands between the quotes of a JSON string: the
    // writer's escapes, and \u00XX for the other control bytes, so a value
    // put into a hand-written body can neither end the string nor break it.
    static std::string Escape(std::string_view text);

private:
    explicit Writer(std::string& output) : m_output(output) {}

    void Visit(const Array& array) override;
    void Visit(const Object& object) override;
    void Visit(const Number& number) override;
    void Visit(const String& string) override;
    void Visit(const Boolean& boolean) override;
    void Visit(const Null& null) override;

    static constexpr size_t kTabs = 64;  // indentation composed in one piece
    void WriteIndent(size_t depth);
    void WriteQuoted(std::string_view text, size_t indent, std::string_view after);

    // The text is composed in a buffer of the writer's own and goes to the
    // output a buffer at a time: a piece costs a copy, not a call.
    static constexpr size_t kBuffer = 8192;
    static constexpr size_t kGrowFourfoldFrom = 1 << 20;
    char* Room(size_t bytes);  // at least `bytes` (at most kBuffer) free at the result
    void Put(const char* text, size_t size);
    void Put(std::string_view text) { Put(text.data(), text.size()); }
    void Put(char c) { *Room(1) = c, ++m_at; }
    void Flush();

    std::string& m_output;
    int m_depth = 0;
    char m_buffer[kBuffer];
    char* m_at = m_buffer;
};

}  // namespace json
