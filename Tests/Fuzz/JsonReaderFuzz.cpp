// Fuzz target: any bytes through the JSON reader, checked against RapidJSON
// on the same bytes. Where the text keeps to strict JSON both must agree on
// whether it reads and on every value read; whatever ours reads must write
// out as a text that reads back.
//
// The differences our reader documents, which the check allows:
// - the text is one object: another value at the top is refused;
// - a name twice in one object is refused (RapidJSON keeps both);
// - nesting deeper than Reader::kMaxDepth is refused;
// - "\u" escapes are refused; control bytes inside strings are taken as
//   they stand;
// - white space includes vertical tab and form feed;
// - numbers are read as from_chars reads them ("01", "1.", "1e", "+" inside
//   a run are not refused the way RapidJSON refuses them, or are refused
//   where RapidJSON reads them), and a number too large for a double reads
//   as infinity where RapidJSON refuses it;
// - RapidJSON 1.1 reads numbers only roughly, or in its full-precision mode
//   misreads some near the ends of the double range ("5e-325" as -9e307)
//   and trips the undefined-behaviour checks, so each number read is checked
//   against strtod in the "C" locale instead, which rounds correctly; and
//   it refuses an exponent past 308 even where the value is finite ("0e400");
// - RapidJSON stops at a NUL byte after the value; ours refuses it.
// The strict texts are those with none of these: the lexical check below
// finds them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number token in the strict grammar at `pos`, its value added to
// `numbers`; its end, or npos.
size_t StrictNumber(const std::string& t, size_t pos, std::vector<double>& numbers) {
    size_t p = pos;
    if (p < t.size() && t[p] == '-') ++p;
    if (p >= t.size() || !IsDigit(t[p])) return std::string::npos;
    if (t[p] == '0') ++p;
    else
        while (p < t.size() && IsDigit(t[p])) ++p;
    if (p < t.size() && t[p] == '.') {
        if (++p >= t.size() || !IsDigit(t[p])) return std::string::npos;
        while (p < t.size() && IsDigit(t[p])) ++p;
    }
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        const bool positive = p >= t.size() || t[p] != '-';
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
        if (p >= t.size() || !IsDigit(t[p])) return std::string::npos;
        long exponent = 0;
        for (; p < t.size() && IsDigit(t[p]); ++p) exponent = std::min(exponent * 10 + (t[p] - '0'), 100000L);
        if (positive && exponent > 300) return std::string::npos;
    }
    // A number run our reader would take on with ("01", "1.", "1e", "1+").
    if (p < t.size() && t[p] != '\0' && std::strchr("0123456789.eE+-", t[p])) return std::string::npos;
    const std::string text = t.substr(pos, p - pos);
    const double value = std::strtod(text.c_str(), nullptr);
    if (std::isinf(value)) return std::string::npos;
    numbers.push_back(value);
    return p;
}

// Whether every token of the text is strict JSON and free of the
// documented differences; the structure is not checked. The numbers' values
// are added in text order.
bool Strict(const std::string& t, std::vector<double>& numbers) {
    for (size_t p = 0; p < t.size();) {
        const char c = t[p];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || std::strchr("{}[],:", c) != nullptr) {
            if (c == '\0') return false;
            ++p;
        } else if (c == '"') {
            for (++p;; ++p) {
                if (p >= t.size()) return false;
                const unsigned char s = static_cast<unsigned char>(t[p]);
                if (s < 0x20) return false;
                if (s == '"') break;
                if (s == '\\') {
                    if (++p >= t.size() || std::strchr("\"\\/bfnrt", t[p]) == nullptr || t[p] == '\0') return false;
                }
            }
            ++p;
        } else if (c == '-' || IsDigit(c)) {
            p = StrictNumber(t, p, numbers);
            if (p == std::string::npos) return false;
        } else {
            for (const char* word : {"true", "false", "null"}) {
                if (t.compare(p, std::strlen(word), word) == 0) {
                    p += std::strlen(word);
                    goto next;
                }
            }
            return false;
        next:;
        }
    }
    return true;
}

using Rapid = rapidjson::Value;

// Whether a RapidJSON value keeps within our reader's bounds: no name twice
// in an object, no more than kMaxDepth levels of nesting below the top.
bool WithinBounds(const Rapid& value, unsigned depth) {
    if (value.IsArray()) {
        if (depth > json::Reader::kMaxDepth + 1) return false;
        for (const Rapid& element : value.GetArray())
            if (!WithinBounds(element, depth + 1)) return false;
    } else if (value.IsObject()) {
        if (depth > json::Reader::kMaxDepth + 1) return false;
        for (auto i = value.MemberBegin(); i != value.MemberEnd(); ++i) {
            for (auto j = value.MemberBegin(); j != i; ++j)
                if (j->name == i->name) return false;
            if (!WithinBounds(i->value, depth + 1)) return false;
        }
    }
    return true;
}

// Walks both trees in text order; `number` is the next of the text's numbers.
struct Comparison {
    const std::vector<double>& numbers;
    size_t number = 0;

    bool Same(const json::UnknownElement& ours, const Rapid& theirs);
    bool SameObject(const json::Object& ours, const Rapid& theirs);
};

bool Comparison::SameObject(const json::Object& ours, const Rapid& theirs) {
    if (!theirs.IsObject() || ours.Size() != theirs.MemberCount()) return false;
    auto member = theirs.MemberBegin();
    for (const json::Object::Member& mine : ours) {
        if (mine.name != std::string(member->name.GetString(), member->name.GetStringLength())) return false;
        if (!Same(mine.element, member->value)) return false;
        ++member;
    }
    return true;
}

bool Comparison::Same(const json::UnknownElement& ours, const Rapid& theirs) {
    if (ours.Is<json::Object>()) return SameObject(ours.CastTo<json::Object>(), theirs);
    if (ours.Is<json::Array>()) {
        const json::Array& array = ours.CastTo<json::Array>();
        if (!theirs.IsArray() || array.Size() != theirs.Size()) return false;
        rapidjson::SizeType index = 0;
        for (const json::UnknownElement& element : array)
            if (!Same(element, theirs[index++])) return false;
        return true;
    }
    if (ours.Is<json::String>()) {
        const std::string& text = ours.CastTo<json::String>().Value();
        return theirs.IsString() && text == std::string(theirs.GetString(), theirs.GetStringLength());
    }
    if (ours.Is<json::Number>())
        return theirs.IsNumber() && number < numbers.size() && double(ours.CastTo<json::Number>()) == numbers[number++];
    if (ours.Is<json::Boolean>()) return theirs.IsBool() && bool(ours.CastTo<json::Boolean>()) == theirs.GetBool();
    return theirs.IsNull();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    json::Object ours;
    bool oursRead = true;
    try {
        json::Reader::Read(ours, text);
    } catch (const json::Exception&) {
        oursRead = false;
    }

    if (oursRead) {
        std::string written;
        json::Writer::Write(ours, written);
        json::Object again;
        json::Reader::Read(again, written);  // throws, and so fails, when it does not read back
        if (again.Size() != ours.Size()) std::abort();
    }
    std::vector<double> numbers;
    if (!Strict(text, numbers)) return 0;

    rapidjson::Document theirs;
    theirs.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    const bool theirsRead = !theirs.HasParseError() && theirs.IsObject() && WithinBounds(theirs, 1);
    if (oursRead != theirsRead) std::abort();
    Comparison comparison{numbers};
    if (oursRead && (!comparison.SameObject(ours, theirs) || comparison.number != numbers.size())) std::abort();
    return 0;
}
