// Reads JSON text into a json::Object in one pass over the text, holding
// only the value being built; failures throw ScanException or
// ParseException with positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Json/Elements.h"

namespace json {

class Reader {
public:
    // All 0-based: line, byte offset within the line, byte offset in the text.
    struct Location {
        unsigned int line = 0;
        unsigned int lineOffset = 0;
        unsigned int docOffset = 0;
    };

    class ScanException : public Exception {
    public:
        ScanException(const std::string& message, const Location& location)
            : Exception(message), m_location(location) {}
        Location m_location;
    };

    class ParseException : public Exception {
    public:
        // `head` is the message without the offending token's text, `detail`
        // that text; the message is the two joined.
        ParseException(const std::string& head, const std::string& detail, bool detailIsString, const Location& begin,
                       const Location& end)
            : Exception(head + detail),
              m_tokenBegin(begin),
              m_tokenEnd(end),
              m_head(head),
              m_detailSize(detail.size()),
              m_detailIsString(detailIsString) {}

        // The message fit for a log: a string token's text, which may be a
        // secret from a request body, is replaced by its size.
        std::string LoggableMessage() const;

        Location m_tokenBegin;
        Location m_tokenEnd;

    private:
        std::string m_head;
        size_t m_detailSize;
        bool m_detailIsString;
    };

    // Deepest nesting of objects and arrays the reader accepts.
    static constexpr unsigned int kMaxDepth = 512;

    // Parses one top-level object from `text` into `object` (appending with
    // Object::Insert) and requires that nothing follows it. A character that
    // cannot start or continue a token anywhere in the text fails the read
    // before any other fault and leaves `object` as it was; after any other
    // fault `object` keeps the members inserted before it.
    static void Read(Object& object, const std::string& text);

private:
    enum TokenType {
        kTokenObjectBegin,
        kTokenObjectEnd,
        kTokenArrayBegin,
        kTokenArrayEnd,
        kTokenNextElement,
        kTokenMemberAssign,
        kTokenString,
        kTokenNumber,
        kTokenBoolean,
        kTokenNull,
    };

    struct PunctuationTypes;
    static const PunctuationTypes kPunctuation;

    // The next token, scanned one ahead of the parser. Positions are byte
    // offsets; lines are counted only when an error needs them.
    struct Token {
        TokenType type = kTokenNull;
        size_t begin = 0;
        size_t end = 0;
        bool escaped = false;  // a string token holds escapes
        bool plain = false;    // a number token is plain decimal, its value `number`
        double number = 0;
    };

    explicit Reader(const std::string& text) : m_text(text), m_data(text.data()), m_size(text.size()) {}

    // The name an object had at one place, as the text held it from just
    // after its opening quote (its closing quote included); a hint for the
    // next object of the same shape.
    struct NameHint {
        char bytes[16];
        unsigned char size = 0xFF;  // none yet
    };
    // Bytes a hint reads from a name's opening quote on: the quote and 16.
    static constexpr size_t kHintReach = 1 + sizeof(NameHint::bytes);
    static constexpr size_t kHintDepth = 8;     // levels of nesting that keep hints
    static constexpr size_t kHintMembers = 16;  // members of an object that do

    // Scanning
    void Advance();
    size_t TokenStart();
    void ScanTokenAt(size_t pos);
    void AdvanceToName(const NameHint* hint);  // the next token, likely the name `hint` holds
    void NoteName(NameHint* hint) const;       // keeps the next token, a name, in `hint`
    size_t ScanString(size_t pos);
    size_t ScanEscapedString(size_t pos);
    size_t ScanOther(size_t pos, char c);
    void StringValue(const Token& token, std::string& value) const;
    void TextValue(const Token& token, Text& text) const;
    size_t ScanNumber(size_t begin, bool negative);
    size_t ScanWord(size_t pos, const char* word);
    // Out of line and cold: building the message would weigh on every token.
    [[noreturn]] __attribute__((cold, noinline)) void ScanError(const char* head, const char* detail, size_t detailSize,
                                                                size_t offset) const;
    Location LocationAt(size_t offset) const;

    // Parsing
    void ParseObject(Object& object);
    void AdoptPending(Object& object, size_t first);
    // `names` holds the filter bits of the waiting members' names.
    void ParsePendingMember(size_t first, uint64_t& names);
    void ParseDirectMember(Object& object, size_t first);
    void ReserveAhead(Object::Members& members) const;
    [[noreturn]] void DuplicateError(const std::string& name, size_t nameBegin, size_t nameEnd);
    void ParseArray(Array& array);
    void ParseValue(UnknownElement& element);
    void Expect(TokenType type);
    void ExpectString();           // the next token must be a string
    void TakeString(Text& value);  // the next token, which must be a string
    void TakeName(Text& name);     // a member's name and the colon after it
    [[noreturn]] __attribute__((cold, noinline)) void UnexpectedToken();
    double NumberValue();
    double ConvertedNumber();  // a number token that is not plain
    ParseException TokenError(const std::string& head, const Token& token) const;
    [[noreturn]] void Fail(const ParseException& error);

    const std::string& m_text;
    const char* const m_data;
    const size_t m_size;
    size_t m_pos = 0;      // where scanning goes on
    bool m_atEnd = false;  // no token is left
    Token m_next;
    unsigned int m_depth = 0;
    // The elements of the arrays and the members of the objects being
    // read, innermost last, so that each is allocated once at its size.
    Array::Elements m_pending;
    static constexpr size_t kAdoptBlockFrom = 4096;  // elements; below, an exact copy is cheap
    Object::Members m_pendingMembers;
    NameHint m_hints[kHintDepth][kHintMembers];  // by depth and place
};

}  // namespace json
