// Reads JSON text into a json::Object. The text is cut into tokens first,
// then parsed; failures throw ScanException or ParseException with positions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Shared/Json/Elements.h"

namespace json {

class Reader {
public:
    // All 0-based: line, byte offset within the line, byte offset in the text.
    struct Location {
        unsigned int m_nLine = 0;
        unsigned int m_nLineOffset = 0;
        unsigned int m_nDocOffset = 0;
    };

    class ScanException : public Exception {
    public:
        ScanException(const std::string& message, const Location& location)
            : Exception(message), m_locError(location) {}
        Location m_locError;
    };

    class ParseException : public Exception {
    public:
        // `head` is the message without the offending token's text, `detail`
        // that text; the message is the two joined.
        ParseException(const std::string& head, const std::string& detail, bool detailIsString,
                       const Location& begin, const Location& end)
            : Exception(head + detail), m_locTokenBegin(begin), m_locTokenEnd(end),
              m_head(head), m_detailSize(detail.size()), m_detailIsString(detailIsString) {}

        // The message fit for a log: a string token's text, which may be a
        // secret from a request body, is replaced by its size.
        std::string LoggableMessage() const;

        Location m_locTokenBegin;
        Location m_locTokenEnd;

    private:
        std::string m_head;
        size_t m_detailSize;
        bool m_detailIsString;
    };

    // Deepest nesting of objects and arrays the reader accepts.
    static constexpr unsigned int kMaxDepth = 512;

    // Parses one top-level object from `text` into `object` (appending with
    // Object::Insert) and requires that nothing follows it.
    static void Read(Object& object, const std::string& text);

    enum TokenType {
        TOKEN_OBJECT_BEGIN,
        TOKEN_OBJECT_END,
        TOKEN_ARRAY_BEGIN,
        TOKEN_ARRAY_END,
        TOKEN_NEXT_ELEMENT,
        TOKEN_MEMBER_ASSIGN,
        TOKEN_STRING,
        TOKEN_NUMBER,
        TOKEN_BOOLEAN,
        TOKEN_NULL,
    };

    struct Token {
        TokenType nType;
        std::string sValue;
        Location locBegin;
        Location locEnd;
    };
    typedef std::vector<Token> Tokens;

private:
    class InputStream;
    class TokenStream;

    Reader() = default;

    void Scan(Tokens& tokens, InputStream& input);
    void EatWhiteSpace(InputStream& input);
    std::string MatchString(InputStream& input);
    std::string MatchNumber(InputStream& input);
    std::string MatchExpectedString(InputStream& input, const std::string& expected);

    void Parse(UnknownElement& element, TokenStream& tokens);
    void Parse(Object& object, TokenStream& tokens);
    void Parse(Array& array, TokenStream& tokens);
    const std::string& MatchExpectedToken(TokenType type, TokenStream& tokens);

    unsigned int m_depth = 0;
};

}  // namespace json
