// Request bodies are parsed here without letting an exception escape; a
// failure becomes one line through the log hook and an invalid document.
#include "Shared/Json/JsonDocument.h"

#include <atomic>
#include <cstdio>
#include <type_traits>

#include "Shared/Json/Reader.h"
#include "Shared/Json/Visitor.h"

namespace json {

namespace {

// Turns a text into a heap-allocated document with an object at its root, and answers typed
// questions about the parsed elements. Create hands the text to the Reader and turns a fault
// thrown there into a log line, so the caller learns the outcome from IsValid. The kind tests and
// member getters share one visitor probe, which yields a pointer to the matching value or null.
// The log hook is the one state that documents share.
std::atomic<JsonLogHook> g_logHook{nullptr};

std::string FailureLine(const std::string& message, const json::Reader::Location& location) {
    char position[64];
    std::snprintf(position, sizeof(position), " \" at line %u, offset %u\n", location.line + 1,
                  location.lineOffset + 1);
    return "JSON Parser failed to parse \" " + message + position;
}

// Records the address of the visited value when it is of kind T.
template <typename T>
class KindProbe : public json::ConstVisitor {
public:
    void Visit(const json::Array& value) override { Record(value); }
    void Visit(const json::Object& value) override { Record(value); }
    void Visit(const json::Number& value) override { Record(value); }
    void Visit(const json::String& value) override { Record(value); }
    void Visit(const json::Boolean& value) override { Record(value); }
    void Visit(const json::Null& value) override { Record(value); }

    const T* found = nullptr;

private:
    template <typename U>
    void Record(const U& value) {
        // The test is made at compile time because assigning a U address to a T pointer would not
        // compile for the other kinds.
        if constexpr (std::is_same_v<T, U>) found = &value;
    }
};

// The pointer refers into the element itself, so it is valid only while that element stays in
// place.
template <typename T>
const T* ValueOfKind(const json::UnknownElement& element) {
    KindProbe<T> probe;
    element.Accept(probe);
    return probe.found;
}

template <typename T>
const T* MemberOfKind(const json::Object& object, const std::string& name) {
    json::Object::const_iterator it = object.Find(name);
    return it == object.End() ? nullptr : ValueOfKind<T>(it->element);
}

template <typename T>
bool IsKind(const json::UnknownElement& element) {
    return ValueOfKind<T>(element) != nullptr;
}

}  // namespace

void DefaultJsonLogHook(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

void SetJsonLogHook(JsonLogHook hook) { g_logHook.store(hook); }

void WriteJsonLog(const char* line) {
    // One load serves both the test and the call, so a hook reset to null in between cannot be
    // called.
    JsonLogHook hook = g_logHook.load();
    (hook ? hook : DefaultJsonLogHook)(line);
}

JsonDocument* JsonDocument::Create(const char* text) {
    JsonDocument* document = new JsonDocument();
    try {
        // A std::string must not be built from null. After a parse fault the root keeps the
        // members read so far; after a scan fault Read has already removed them.
        json::Reader::Read(document->m_root, std::string(text ? text : ""));
        document->m_valid = 1;
    } catch (const json::Reader::ParseException& e) {
        // A string token's text is not logged: bodies can carry tokens or
        // account data.
        WriteJsonLog(FailureLine(e.LoggableMessage(), e.m_tokenBegin).c_str());
    } catch (const json::Reader::ScanException& e) {
        // A scan fault's message quotes at most one character of the text, so it needs no
        // shortened form.
        WriteJsonLog(FailureLine(e.what(), e.m_location).c_str());
    } catch (...) {
        WriteJsonLog("JSON Parser failed to parse\n");
    }
    return document;
}

void JsonDocument::Destroy(JsonDocument* document) { delete document; }

bool JsonIsBoolean(const json::UnknownElement& element) { return IsKind<json::Boolean>(element); }
bool JsonIsNumber(const json::UnknownElement& element) { return IsKind<json::Number>(element); }
bool JsonIsString(const json::UnknownElement& element) { return IsKind<json::String>(element); }
bool JsonIsObject(const json::UnknownElement& element) { return IsKind<json::Object>(element); }
bool JsonIsArray(const json::UnknownElement& element) { return IsKind<json::Array>(element); }

bool JsonGetBool(const json::Object& object, const std::string& name, bool& out) {
    const json::Boolean* value = MemberOfKind<json::Boolean>(object, name);
    if (!value) return false;
    out = value->Value();
    return true;
}

bool JsonGetString(const json::Object& object, const std::string& name, std::string& out) {
    const json::String* value = MemberOfKind<json::String>(object, name);
    if (!value) return false;
    out = value->Value();
    return true;
}

bool JsonGetBool(const JsonDocument& document, const std::string& name, bool& out) {
    // IsValid is not consulted: {"a":true,] fails to parse, yet "a" stays in the root and is
    // answered.
    return JsonGetBool(document.Root(), name, out);
}

}  // namespace json
