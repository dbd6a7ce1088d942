// The exact byte layout of every JSON text the Agent sends and stores.
// Member names are escaped like string values, so a name chosen by a client
// cannot make the text unreadable; numbers never depend on the C locale.
#include "Shared/Json/Writer.h"

#include <charconv>

namespace json {

void Writer::Write(const Object& object, std::string& output) {
    Writer writer(output);
    writer.Visit(object);
}

void Writer::WriteIndent() { m_output.append(static_cast<size_t>(m_depth), '\t'); }

void Writer::WriteQuoted(const std::string& text) {
    m_output.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"': m_output.append("\\\""); break;
        case '\\': m_output.append("\\\\"); break;
        case '\b': m_output.append("\\b"); break;
        case '\f': m_output.append("\\f"); break;
        case '\n': m_output.append("\\n"); break;
        case '\r': m_output.append("\\r"); break;
        case '\t': m_output.append("\\t"); break;
        default: m_output.push_back(c); break;
        }
    }
    m_output.push_back('"');
}

void Writer::Visit(const Array& array) {
    if (array.Empty()) {
        m_output.append("[]");
        return;
    }
    m_output.append("[\n");
    ++m_depth;
    for (Array::const_iterator it = array.Begin(); it != array.End(); ++it) {
        WriteIndent();
        it->Accept(*this);
        if (it + 1 != array.End()) m_output.push_back(',');
        m_output.push_back('\n');
    }
    --m_depth;
    WriteIndent();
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
        WriteIndent();
        WriteQuoted(it->name);
        m_output.append(" : ");
        it->element.Accept(*this);
        if (++it != object.End()) m_output.push_back(',');
        m_output.push_back('\n');
    }
    --m_depth;
    WriteIndent();
    m_output.push_back('}');
}

void Writer::Visit(const Number& number) {
    // Fixed notation with six decimals, as "%f" writes it; room for the
    // largest double (309 integer digits).
    char buffer[400];
    std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof(buffer), number.Value(), std::chars_format::fixed, 6);
    m_output.append(buffer, result.ptr);
}

void Writer::Visit(const String& string) { WriteQuoted(string.Value()); }

void Writer::Visit(const Boolean& boolean) { m_output.append(boolean.Value() ? "true" : "false"); }

void Writer::Visit(const Null&) { m_output.append("null"); }

}  // namespace json
