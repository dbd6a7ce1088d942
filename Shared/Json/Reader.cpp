// Two phases over the whole text: scan into tokens, then a recursive parse
// with a depth bound, so hostile nesting fails cleanly instead of
// exhausting the stack. Numbers are read without the C locale, so a German
// or French locale cannot change what "1.5" means.
#include "Shared/Json/Reader.h"

#include <charconv>
#include <cstdlib>

#include <locale.h>

namespace json {

class Reader::InputStream {
public:
    explicit InputStream(const std::string& text) : m_text(text) {}

    bool EOS() const { return m_location.m_nDocOffset >= m_text.size(); }
    char Peek() const { return m_text[m_location.m_nDocOffset]; }

    char Get() {
        char c = m_text[m_location.m_nDocOffset];
        ++m_location.m_nDocOffset;
        if (c == '\n') {
            ++m_location.m_nLine;
            m_location.m_nLineOffset = 0;
        } else {
            ++m_location.m_nLineOffset;
        }
        return c;
    }

    const Location& GetLocation() const { return m_location; }

private:
    const std::string& m_text;
    Location m_location;
};

class Reader::TokenStream {
public:
    explicit TokenStream(const Tokens& tokens) : m_tokens(tokens) {}

    bool EOS() const { return m_next >= m_tokens.size(); }
    const Token& Peek() const { return m_tokens[m_next]; }
    const Token& Get() { return m_tokens[m_next++]; }

private:
    const Tokens& m_tokens;
    size_t m_next = 0;
};

namespace {

Reader::ParseException TokenError(const std::string& head, const Reader::Token& token) {
    return Reader::ParseException(head, token.sValue, token.nType == Reader::TOKEN_STRING,
                                  token.locBegin, token.locEnd);
}

Reader::ParseException StreamEndError(const std::string& message) {
    return Reader::ParseException(message, std::string(), false, Reader::Location(), Reader::Location());
}

// The whole text as a double, as strtod in the "C" locale would read it;
// false when characters are left over.
bool ToDouble(const std::string& text, double& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ptr != last) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as with strtod.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        value = strtod_l(first, nullptr, cLocale);
        return true;
    }
    return result.ec == std::errc();
}

}  // namespace

std::string Reader::ParseException::LoggableMessage() const {
    if (!m_detailIsString) return what();
    return m_head + "<string of " + std::to_string(m_detailSize) + " bytes>";
}

void Reader::Read(Object& object, const std::string& text) {
    Reader reader;

    Tokens tokens;
    InputStream input(text);
    reader.Scan(tokens, input);

    TokenStream tokenStream(tokens);
    reader.Parse(object, tokenStream);

    if (!tokenStream.EOS())
        throw TokenError("Expected End of token stream; found ", tokenStream.Peek());
}

void Reader::Scan(Tokens& tokens, InputStream& input) {
    while (EatWhiteSpace(input), !input.EOS()) {
        Token token;
        token.locBegin = input.GetLocation();
        char c = input.Peek();
        switch (c) {
        case '{': token.nType = TOKEN_OBJECT_BEGIN; token.sValue = input.Get(); break;
        case '}': token.nType = TOKEN_OBJECT_END; token.sValue = input.Get(); break;
        case '[': token.nType = TOKEN_ARRAY_BEGIN; token.sValue = input.Get(); break;
        case ']': token.nType = TOKEN_ARRAY_END; token.sValue = input.Get(); break;
        case ',': token.nType = TOKEN_NEXT_ELEMENT; token.sValue = input.Get(); break;
        case ':': token.nType = TOKEN_MEMBER_ASSIGN; token.sValue = input.Get(); break;
        case '"': token.nType = TOKEN_STRING; token.sValue = MatchString(input); break;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            token.nType = TOKEN_NUMBER;
            token.sValue = MatchNumber(input);
            break;
        case 't': token.nType = TOKEN_BOOLEAN; token.sValue = MatchExpectedString(input, "true"); break;
        case 'f': token.nType = TOKEN_BOOLEAN; token.sValue = MatchExpectedString(input, "false"); break;
        case 'n': token.nType = TOKEN_NULL; token.sValue = MatchExpectedString(input, "null"); break;
        default:
            throw ScanException(std::string("Unexpected character in stream: ") + c, input.GetLocation());
        }
        token.locEnd = input.GetLocation();
        tokens.push_back(token);
    }
}

void Reader::EatWhiteSpace(InputStream& input) {
    while (!input.EOS()) {
        char c = input.Peek();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return;
        input.Get();
    }
}

std::string Reader::MatchExpectedString(InputStream& input, const std::string& expected) {
    for (char wanted : expected) {
        if (input.EOS() || input.Get() != wanted)
            throw ScanException("Expected string: " + expected, input.GetLocation());
    }
    return expected;
}

std::string Reader::MatchString(InputStream& input) {
    MatchExpectedString(input, "\"");

    std::string value;
    while (!input.EOS() && input.Peek() != '"') {
        char c = input.Get();
        if (c == '\\' && !input.EOS()) {
            char escaped = input.Get();
            switch (escaped) {
            case '"': value.push_back('"'); break;
            case '/': value.push_back('/'); break;
            case '\\': value.push_back('\\'); break;
            case 'b': value.push_back('\b'); break;
            case 'f': value.push_back('\f'); break;
            case 'n': value.push_back('\n'); break;
            case 'r': value.push_back('\r'); break;
            case 't': value.push_back('\t'); break;
            default:
                throw ScanException(std::string("Unrecognized escape sequence found in string: \\") + escaped,
                                    input.GetLocation());
            }
        } else {
            value.push_back(c);
        }
    }

    MatchExpectedString(input, "\"");
    return value;
}

std::string Reader::MatchNumber(InputStream& input) {
    static const std::string numericChars = "0123456789.eE-+";
    std::string number;
    while (!input.EOS() && numericChars.find(input.Peek()) != std::string::npos)
        number.push_back(input.Get());
    return number;
}

void Reader::Parse(Object& object, TokenStream& tokens) {
    MatchExpectedToken(TOKEN_OBJECT_BEGIN, tokens);

    bool more = !tokens.EOS() && tokens.Peek().nType != TOKEN_OBJECT_END;
    while (more) {
        Object::Member member;
        const Token& nameToken = tokens.Peek();
        member.name = MatchExpectedToken(TOKEN_STRING, tokens);
        MatchExpectedToken(TOKEN_MEMBER_ASSIGN, tokens);
        Parse(member.element, tokens);

        if (object.Find(member.name) != object.End())
            throw TokenError("Duplicate object member token: ", nameToken);
        object.Insert(member);

        more = !tokens.EOS() && tokens.Peek().nType == TOKEN_NEXT_ELEMENT;
        if (more) MatchExpectedToken(TOKEN_NEXT_ELEMENT, tokens);
    }

    MatchExpectedToken(TOKEN_OBJECT_END, tokens);
}

void Reader::Parse(Array& array, TokenStream& tokens) {
    MatchExpectedToken(TOKEN_ARRAY_BEGIN, tokens);

    bool more = !tokens.EOS() && tokens.Peek().nType != TOKEN_ARRAY_END;
    while (more) {
        UnknownElement& element = *array.Insert(UnknownElement());
        Parse(element, tokens);

        more = !tokens.EOS() && tokens.Peek().nType == TOKEN_NEXT_ELEMENT;
        if (more) MatchExpectedToken(TOKEN_NEXT_ELEMENT, tokens);
    }

    MatchExpectedToken(TOKEN_ARRAY_END, tokens);
}

void Reader::Parse(UnknownElement& element, TokenStream& tokens) {
    if (tokens.EOS()) throw StreamEndError("Unexpected end of token stream");

    const Token& token = tokens.Peek();
    switch (token.nType) {
    case TOKEN_OBJECT_BEGIN:
    case TOKEN_ARRAY_BEGIN:
        if (m_depth >= kMaxDepth) throw TokenError("Unexpected token: ", token);
        ++m_depth;
        if (token.nType == TOKEN_OBJECT_BEGIN)
            Parse(element.ConvertTo<Object>(), tokens);
        else
            Parse(element.ConvertTo<Array>(), tokens);
        --m_depth;
        break;
    case TOKEN_STRING:
        element.ConvertTo<String>() = MatchExpectedToken(TOKEN_STRING, tokens);
        break;
    case TOKEN_NUMBER: {
        Number& number = element.ConvertTo<Number>();
        const std::string& text = MatchExpectedToken(TOKEN_NUMBER, tokens);
        if (!ToDouble(text, number.Value()))
            throw TokenError("Unexpected character in NUMBER token: ", token);
        break;
    }
    case TOKEN_BOOLEAN:
        element.ConvertTo<Boolean>() = MatchExpectedToken(TOKEN_BOOLEAN, tokens) == "true";
        break;
    case TOKEN_NULL:
        element.ConvertTo<Null>();
        MatchExpectedToken(TOKEN_NULL, tokens);
        break;
    default:
        throw TokenError("Unexpected token: ", token);
    }
}

const std::string& Reader::MatchExpectedToken(TokenType type, TokenStream& tokens) {
    if (tokens.EOS()) throw StreamEndError("Unexpected End of token stream");
    const Token& token = tokens.Get();
    if (token.nType != type) throw TokenError("Unexpected token: ", token);
    return token.sValue;
}

}  // namespace json
