// One pass: the scanner stays one token ahead of a recursive parser with a
// depth bound, so hostile nesting fails as it reaches the bound and memory
// holds the text, one token and the values read so far. A fault found by the
// parser is reported only once the rest of the text has scanned cleanly, and
// a scan fault anywhere rolls back what the read added, so the outcome is the
// one a full tokenisation ahead of parsing would give. Numbers are read
// without the C locale, so a German or French locale cannot change what
// "1.5" means.
#include "Shared/Json/Reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <locale.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace json {

namespace {

enum CharClass : unsigned char { kOther, kWhiteSpace, kNumberChar, kStringStop };

struct CharClasses {
    unsigned char of[256] = {};
    constexpr CharClasses() {
        for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[static_cast<unsigned char>(c)] = kWhiteSpace;
        for (char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', 'e', 'E', '-', '+'})
            of[static_cast<unsigned char>(c)] = kNumberChar;
        of[static_cast<unsigned char>('"')] = kStringStop;
        of[static_cast<unsigned char>('\\')] = kStringStop;
    }
};
constexpr CharClasses kClasses;

}  // namespace

// Each one-character token's type, plus one; 0 for every other character.
struct Reader::PunctuationTypes {
    unsigned char of[256] = {};
    constexpr PunctuationTypes() {
        of[static_cast<unsigned char>('{')] = kTokenObjectBegin + 1;
        of[static_cast<unsigned char>('}')] = kTokenObjectEnd + 1;
        of[static_cast<unsigned char>('[')] = kTokenArrayBegin + 1;
        of[static_cast<unsigned char>(']')] = kTokenArrayEnd + 1;
        of[static_cast<unsigned char>(',')] = kTokenNextElement + 1;
        of[static_cast<unsigned char>(':')] = kTokenMemberAssign + 1;
    }
};

const Reader::PunctuationTypes Reader::kPunctuation;

namespace {

unsigned char ClassOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }
bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Adds the run of digits from `at` to `digits`; returns where it ends.
const unsigned char* TakeDigits(const unsigned char* at, uint64_t& digits) {
    uint64_t value = digits;
    for (unsigned digit; (digit = static_cast<unsigned>(*at) - '0') < 10; ++at) value = value * 10 + digit;
    digits = value;
    return at;
}

// Indented text has runs of white space and strings of many plain bytes, so
// both are scanned 16 bytes at a time where the processor allows it.
#ifdef __SSE2__
__m128i Load16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// A bit for each of the 16 bytes that is white space.
unsigned WhiteSpaceBits(__m128i bytes) {
    const __m128i fromTab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8('\r' - '\t')), fromTab);
    const __m128i spaces = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, spaces)));
}

// A bit for each of the 16 bytes that ends a string's plain run.
unsigned StringStopBits(__m128i bytes) {
    const __m128i quotes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quotes, backslashes)));
}
#endif

// Whether the first `count` (at most 16) bytes at `a` and `b`, 16 of which
// may be read from each, are equal.
bool SameBytes(const char* a, const char* b, unsigned count) {
#ifdef __SSE2__
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(a), Load16(b))));
    const unsigned wanted = (1u << count) - 1;
    return (equal & wanted) == wanted;
#else
    return std::memcmp(a, b, count) == 0;
#endif
}

// Bytes of white space tested one by one before the 16-byte skip.
constexpr size_t kWhiteSpaceOneByOne = 8;

// The first offset from `pos` that holds no white space (or `size`).
size_t SkipWhiteSpace(const char* data, size_t pos, size_t size) {
#ifdef __SSE2__
    for (; pos + 16 <= size; pos += 16) {
        const unsigned others = ~WhiteSpaceBits(Load16(data + pos)) & 0xFFFFu;
        if (others) return pos + static_cast<size_t>(__builtin_ctz(others));
    }
#endif
    while (pos < size && ClassOf(data[pos]) == kWhiteSpace) ++pos;
    return pos;
}

// The first offset from `pos` that holds a quote or a backslash (or `size`).
size_t FindStringStop(const char* data, size_t pos, size_t size) {
#ifdef __SSE2__
    for (; pos + 16 <= size; pos += 16) {
        const unsigned stops = StringStopBits(Load16(data + pos));
        if (stops) return pos + static_cast<size_t>(__builtin_ctz(stops));
    }
#endif
    while (pos < size && ClassOf(data[pos]) != kStringStop) ++pos;
    return pos;
}

Reader::ParseException StreamEndError(const std::string& message) {
    return Reader::ParseException(message, std::string(), false, Reader::Location(), Reader::Location());
}

// A plain decimal of at most 15 digits ("-12.5") is an exact integer
// divided by an exact power of ten, which one division rounds correctly.
constexpr size_t kPlainDigits = 15;

double PlainValue(uint64_t digits, size_t fraction, bool negative) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    double value = static_cast<double>(digits);
    if (fraction > 0) value /= kPowers[fraction];
    return negative ? -value : value;
}

// What an escape's second character stands for; 0 for none.
char EscapedChar(char c) {
    switch (c) {
        case '"': return '"';
        case '/': return '/';
        case '\\': return '\\';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

// The whole range as a double, as strtod in the "C" locale would read it;
// false when characters are left over.
bool ToDouble(const char* first, const char* last, double& value) {
    std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ptr != last) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as with strtod.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        value = strtod_l(std::string(first, last).c_str(), nullptr, cLocale);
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
    const size_t before = object.Size();
    try {
        Reader reader(text);
        reader.Advance();
        reader.ParseObject(object);
        if (!reader.m_atEnd) reader.Fail(reader.TokenError("Expected End of token stream; found ", reader.m_next));
    } catch (const ScanException&) {
        object.KeepFirst(before);
        throw;
    }
}

// ---- Scanning

Reader::Location Reader::LocationAt(size_t offset) const {
    const char* begin = m_text.data();
    const char* at = begin + offset;
    Location location;
    location.docOffset = static_cast<unsigned int>(offset);
    location.line = static_cast<unsigned int>(std::count(begin, at, '\n'));
    const char* lineStart = at;
    while (lineStart != begin && lineStart[-1] != '\n') --lineStart;
    location.lineOffset = static_cast<unsigned int>(at - lineStart);
    return location;
}

void Reader::ScanError(const char* head, const char* detail, size_t detailSize, size_t offset) const {
    throw ScanException(std::string(head).append(detail, detailSize), LocationAt(offset));
}

inline void Reader::Advance() {
    const size_t pos = TokenStart();
    if (pos < m_size) ScanTokenAt(pos);
}

// Where the next token begins, past white space; at the text's end there is
// none left.
inline size_t Reader::TokenStart() {
    // Indentation of a few bytes is tested byte by byte: the processor
    // guesses those tests from the tokens before and goes on to the next
    // token without waiting for them; longer runs take the 16-byte test.
    // The NUL after the text's last byte is no white space, so these tests
    // need no bound of their own.
    size_t pos = m_pos;
    size_t run = 0;
#pragma GCC unroll 8
    for (; run < kWhiteSpaceOneByOne; ++run)
        if (ClassOf(m_data[pos + run]) != kWhiteSpace) break;
    pos = run == kWhiteSpaceOneByOne ? SkipWhiteSpace(m_data, pos + run, m_size) : pos + run;
    if (pos >= m_size) {
        m_pos = pos;
        m_atEnd = true;
    }
    return pos;
}

inline void Reader::ScanTokenAt(size_t pos) {
    m_next.begin = pos;
    const char c = m_data[pos];
    // Punctuation and strings are most tokens: tests rather than a jump
    // through a table, which the processor predicts less well.
    const unsigned char punctuation = kPunctuation.of[static_cast<unsigned char>(c)];
    if (punctuation) {
        m_next.type = static_cast<TokenType>(punctuation - 1);
        m_pos = pos + 1;
    } else if (c == '"') {
        m_next.type = kTokenString;
        m_pos = ScanString(pos + 1);
    } else {
        m_pos = ScanOther(pos, c);
    }
    m_next.end = m_pos;
}

// Objects of one shape name their members alike: where the next name is
// the one the object before had at the same place, its end is known without
// the string scan, so the tokens after it need not wait for that scan. The
// name's bytes and its closing quote hold no stop, so the token is the one
// the scan would find.
inline void Reader::AdvanceToName(const NameHint* hint) {
    const size_t pos = TokenStart();
    if (pos >= m_size) return;
    if (hint && m_data[pos] == '"' && hint->size <= Text::kInline && pos + kHintReach <= m_size &&
        SameBytes(m_data + pos + 1, hint->bytes, hint->size + 1u)) {
        m_next.begin = pos;
        m_next.type = kTokenString;
        m_next.escaped = false;
        m_pos = pos + hint->size + 2;
        m_next.end = m_pos;
        return;
    }
    ScanTokenAt(pos);
}

// Keeps the name token about to be taken as the hint for the next object
// of the same shape.
inline void Reader::NoteName(NameHint* hint) const {
    if (!hint || m_atEnd || m_next.type != kTokenString || m_next.escaped) return;
    const size_t size = m_next.end - m_next.begin - 2;
    if (size > Text::kInline || m_next.begin + kHintReach > m_size) return;
    std::memcpy(hint->bytes, m_data + m_next.begin + 1, sizeof(hint->bytes));
    hint->size = static_cast<unsigned char>(size);
}

// Numbers and words: fewer, so out of the way of punctuation and strings.
// Returns the offset after the token.
size_t Reader::ScanOther(size_t pos, char c) {
    if (c == '-' || (c >= '0' && c <= '9')) {
        m_next.type = kTokenNumber;
        return ScanNumber(pos, c == '-');
    }
    if (c == 't') {
        m_next.type = kTokenBoolean;
        return ScanWord(pos, "true");
    }
    if (c == 'f') {
        m_next.type = kTokenBoolean;
        return ScanWord(pos, "false");
    }
    if (c == 'n') {
        m_next.type = kTokenNull;
        return ScanWord(pos, "null");
    }
    ScanError("Unexpected character in stream: ", m_data + pos, 1, pos);
}

// Returns the offset after the word. A fault is found by taking the word's
// characters one by one; the error stands after the one that differed.
size_t Reader::ScanWord(size_t pos, const char* word) {
    const size_t length = std::strlen(word);
    if (m_size - pos >= length && std::memcmp(m_data + pos, word, length) == 0) return pos + length;
    for (const char* wanted = word; *wanted; ++wanted) {
        if (pos >= m_size || m_data[pos++] != *wanted) ScanError("Expected string: ", word, length, pos);
    }
    return pos;
}

// Most numbers are plain ("12", "-0.5"): their digits are taken on the way.
// The NUL after the text ends every run, so the tests need no bound.
// Returns the offset after the number.
size_t Reader::ScanNumber(size_t begin, bool negative) {
    const unsigned char* const first = reinterpret_cast<const unsigned char*>(m_data) + begin + (negative ? 1 : 0);
    const unsigned char* at = first;
    uint64_t digits = 0;
    at = TakeDigits(at, digits);
    const size_t integral = static_cast<size_t>(at - first);
    size_t fraction = 0;
    if (integral > 0 && *at == '.' && IsDigit(static_cast<char>(at[1]))) {
        const unsigned char* const point = ++at;
        at = TakeDigits(at, digits);
        fraction = static_cast<size_t>(at - point);
    }
    const unsigned char* const plainEnd = at;
    while (kClasses.of[*at] == kNumberChar) ++at;
    const size_t pos = static_cast<size_t>(reinterpret_cast<const char*>(at) - m_data);
    m_next.plain = at == plainEnd && integral > 0 && integral + fraction <= kPlainDigits;
    if (m_next.plain) m_next.number = PlainValue(digits, fraction, negative);
    return pos;
}

// Checks the string from just after its opening quote and notes whether it
// holds escapes; its value is built only when the parser takes it, straight
// into where it goes. Returns the offset after the closing quote.
inline size_t Reader::ScanString(size_t pos) {
    const char* const data = m_data;
    const size_t size = m_size;
    m_next.escaped = false;
#ifdef __SSE2__
    // Whether the first stop is the closing quote comes from the masks, not
    // from loading the byte found: the next token need not wait for it.
    for (; pos + 16 <= size; pos += 16) {
        const __m128i bytes = Load16(data + pos);
        const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
        const unsigned backslashes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
        if ((quotes | backslashes) == 0) continue;
        // The bits up to and including the first quote.
        const unsigned upToQuote = quotes ^ (quotes - 1);
        if (__builtin_expect(quotes != 0 && (backslashes & upToQuote) == 0, 1))
            return pos + static_cast<size_t>(__builtin_ctz(quotes)) + 1;
        return ScanEscapedString(pos + static_cast<size_t>(__builtin_ctz(backslashes)));
    }
#endif
    pos = FindStringStop(data, pos, size);
    if (__builtin_expect(pos < size && data[pos] == '"', 1)) return pos + 1;
    return ScanEscapedString(pos);
}

// The rest of a string from its first backslash (or the text's end).
size_t Reader::ScanEscapedString(size_t pos) {
    const char* const data = m_data;
    const size_t size = m_size;
    for (;;) {
        if (pos == size || data[pos] == '"') break;
        m_next.escaped = true;
        if (++pos >= size) break;
        const char escaped = data[pos++];
        if (!EscapedChar(escaped))
            ScanError("Unrecognized escape sequence found in string: \\", data + pos - 1, 1, pos);
        pos = FindStringStop(data, pos, size);
    }
    if (pos >= size) ScanError("Expected string: \"", "", 0, pos);
    return pos + 1;  // past the closing quote
}

// The value of a scanned string token.
void Reader::StringValue(const Token& token, std::string& value) const {
    const char* const data = m_data;
    size_t pos = token.begin + 1;
    const size_t last = token.end - 1;  // the closing quote
    value.clear();
    while (pos < last) {
        const size_t stop = FindStringStop(data, pos, last);
        value.append(data + pos, stop - pos);
        if (stop == last) break;
        value.push_back(EscapedChar(data[stop + 1]));
        pos = stop + 2;
    }
}

// A string token's value as a text. A short one without escapes is copied
// in one piece where the text holds 16 bytes from its start.
inline void Reader::TextValue(const Token& token, Text& text) const {
    const size_t pos = token.begin + 1;
    const size_t size = token.end - 1 - pos;
    if (token.escaped) {
        std::string value;
        StringValue(token, value);
        text = Text(value);
    } else if (size <= Text::kInline && pos + 16 <= m_size) {
        text.AssignShortFrom(m_data + pos, size);
    } else {
        text = Text(m_data + pos, size);
    }
}

// ---- Parsing

Reader::ParseException Reader::TokenError(const std::string& head, const Token& token) const {
    const bool isString = token.type == kTokenString;
    std::string detail;
    if (isString) StringValue(token, detail);
    else detail = m_text.substr(token.begin, token.end - token.begin);
    return ParseException(head, detail, isString, LocationAt(token.begin), LocationAt(token.end));
}

// A scan fault later in the text outranks the parser's.
void Reader::Fail(const ParseException& error) {
    while (!m_atEnd) Advance();
    throw error;
}

// The checks are inline, one or two per token; the faults out of line.
inline void Reader::Expect(TokenType type) {
    if (__builtin_expect(m_atEnd || m_next.type != type, 0)) UnexpectedToken();
    Advance();
}

inline void Reader::ExpectString() {
    if (__builtin_expect(m_atEnd || m_next.type != kTokenString, 0)) UnexpectedToken();
}

void Reader::UnexpectedToken() {
    if (m_atEnd) throw StreamEndError("Unexpected End of token stream");
    Fail(TokenError("Unexpected token: ", m_next));
}

inline void Reader::TakeString(Text& value) {
    ExpectString();
    TextValue(m_next, value);
    Advance();
}

// A colon right after the name, or after one space, is stepped over
// without a token of its own: the next token is the value's either way.
// The NUL after the text stops the look ahead at its end.
inline void Reader::TakeName(Text& name) {
    ExpectString();
    TextValue(m_next, name);
    const size_t colon = m_pos + (m_data[m_pos] == ' ' ? 1 : 0);
    if (m_data[colon] == ':') {
        m_pos = colon + 1;
        Advance();
        return;
    }
    Advance();
    Expect(kTokenMemberAssign);
}

// A nested object's first members wait on the pending stack, built there in
// place, and a scan checks them for duplicates; one that grows large enough
// for its index takes them and then each member directly, as the top-level
// object always does (it keeps what was read before a fault).

// The waiting members go into the object in one block of their size; their
// names are known to differ from each other and the object is empty.
void Reader::AdoptPending(Object& object, size_t first) {
    if (m_pendingMembers.size() <= first) return;
    object.m_members.TakeTail(m_pendingMembers, first);
    object.RebuildIndex();
}

void Reader::DuplicateError(const std::string& name, size_t nameBegin, size_t nameEnd) {
    Fail(ParseException("Duplicate object member token: ", name, true, LocationAt(nameBegin), LocationAt(nameEnd)));
}

// The value is read before the member waits: reading it may grow the
// pending stack.
void Reader::ParsePendingMember(size_t first, uint64_t& names) {
    ExpectString();
    const size_t nameBegin = m_next.begin;
    const size_t nameEnd = m_next.end;
    Object::Member member;
    TakeName(member.name);
    ParseValue(member.element);
    // Only a name whose bit is taken is compared with the others.
    const uint64_t bit = member.name.FilterBit();
    if (names & bit) {
        for (size_t i = first; i < m_pendingMembers.size(); ++i)
            if (m_pendingMembers[i].name == member.name) DuplicateError(member.name, nameBegin, nameEnd);
    }
    names |= bit;
    m_pendingMembers.push_back(std::move(member));
}

void Reader::ParseDirectMember(Object& object, size_t first) {
    const size_t nameBegin = m_next.begin;
    const size_t nameEnd = m_next.end;
    Object::Member member;
    TakeName(member.name);
    // The value's tokens give the slot time to arrive.
    object.PrefetchSlot(member.name.view());
    ParseValue(member.element);
    AdoptPending(object, first);
    ReserveAhead(object.m_members);
    try {
        object.Insert(std::move(member));
    } catch (const Exception&) {
        // Only a duplicate name fails Insert; the member is left intact.
        DuplicateError(member.name, nameBegin, nameEnd);
    }
}

// A large object about to grow takes room for as many members as the rest of
// the text holds at the rate read so far: one move of its block instead of a
// move at every doubling. Room that is never used is never touched either.
void Reader::ReserveAhead(Object::Members& members) const {
    const size_t count = members.size();
    if (count < kAdoptBlockFrom || count < members.capacity()) return;
    const double expected = static_cast<double>(count) * static_cast<double>(m_size) / static_cast<double>(m_pos);
    const size_t wanted = std::max(2 * count, static_cast<size_t>(expected * 1.1));
    members.reserve(std::min<size_t>(wanted, Object::Members::kMaxSize));
}

void Reader::ParseObject(Object& object) {
    NameHint* const hints = m_depth < kHintDepth ? m_hints[m_depth] : nullptr;
    if (__builtin_expect(m_atEnd || m_next.type != kTokenObjectBegin, 0)) UnexpectedToken();
    AdvanceToName(hints);
    size_t count = 0;  // members read
    const size_t first = m_pendingMembers.size();
    uint64_t names = 0;  // the filter bits of the waiting members' names
    bool more = !m_atEnd && m_next.type != kTokenObjectEnd;
    // Once the object takes its members it holds them and takes each next one directly.
    bool waiting = m_depth > 0 && object.Empty();
    while (more) {
        NameHint* const hint = hints && count < kHintMembers ? hints + count : nullptr;
        NoteName(hint);
        waiting = waiting && m_pendingMembers.size() - first < Object::kIndexFrom;
        if (waiting) ParsePendingMember(first, names);
        else ParseDirectMember(object, first);
        ++count;
        more = !m_atEnd && m_next.type == kTokenNextElement;
        if (more) AdvanceToName(hints && count < kHintMembers ? hints + count : nullptr);
    }
    AdoptPending(object, first);
    Expect(kTokenObjectEnd);
}

// The elements wait on the pending stack, so the array is allocated once.
void Reader::ParseArray(Array& array) {
    Expect(kTokenArrayBegin);
    const size_t first = m_pending.size();
    bool more = !m_atEnd && m_next.type != kTokenArrayEnd;
    while (more) {
        UnknownElement element;
        ParseValue(element);
        m_pending.push_back(std::move(element));
        more = !m_atEnd && m_next.type == kTokenNextElement;
        if (more) Advance();
    }
    Expect(kTokenArrayEnd);
    // The outermost array of a large text takes the stack's block itself
    // when little of it is spare: copying it would hold it twice.
    if (first == 0 && array.m_elements.empty() && m_pending.capacity() / 2 < m_pending.size() &&
        m_pending.size() >= kAdoptBlockFrom) {
        array.m_elements.swap(m_pending);
        return;
    }
    array.m_elements.TakeTail(m_pending, first);
}

inline double Reader::NumberValue() {
    if (__builtin_expect(m_next.plain, 1)) return m_next.number;
    return ConvertedNumber();
}

double Reader::ConvertedNumber() {
    double value = 0;
    if (!ToDouble(m_text.data() + m_next.begin, m_text.data() + m_next.end, value))
        Fail(TokenError("Unexpected character in NUMBER token: ", m_next));
    return value;
}

// `element` is fresh (Null).
void Reader::ParseValue(UnknownElement& element) {
    if (m_atEnd) throw StreamEndError("Unexpected end of token stream");
    switch (m_next.type) {
        case kTokenObjectBegin:
        case kTokenArrayBegin:
            if (m_depth >= kMaxDepth) Fail(TokenError("Unexpected token: ", m_next));
            ++m_depth;
            if (m_next.type == kTokenObjectBegin)
                ParseObject(element.MakeBody(UnknownElement::kObject, element.m_object));
            else ParseArray(element.MakeBody(UnknownElement::kArray, element.m_array));
            --m_depth;
            break;
        case kTokenString: TakeString((new (&element.m_string) String())->Value()); break;
        case kTokenNumber:
            new (&element.m_number) Number(NumberValue());
            element.SetKind(UnknownElement::kNumber);
            Advance();
            break;
        case kTokenBoolean:
            new (&element.m_boolean) Boolean(m_text[m_next.begin] == 't');
            element.SetKind(UnknownElement::kBoolean);
            Advance();
            break;
        case kTokenNull: Advance(); break;
        default: Fail(TokenError("Unexpected token: ", m_next));
    }
}

}  // namespace json
