// JSON request bodies as the Agents read them: a document that never throws
// and logs a parse failure, and typed member getters that answer false when a
// member is absent or of another kind.
#pragma once

#include <memory>
#include <string>

#include "Shared/Json/Elements.h"

namespace json {

class JsonDocument {
public:
    // Parses `text` (NUL-terminated; null reads as empty). A failure is
    // logged through the JSON log hook; the root keeps what was read.
    static JsonDocument* Create(const char* text);
    static void Destroy(JsonDocument* document);

    json::Object& Root() { return m_root; }
    const json::Object& Root() const { return m_root; }
    bool IsValid() const { return m_valid != 0; }

private:
    JsonDocument() = default;

    json::Object m_root;
    int32_t m_valid = 0;
};

struct JsonDocumentDeleter {
    void operator()(JsonDocument* document) const { JsonDocument::Destroy(document); }
};
// Owns a document from Create.
using JsonDocumentPtr = std::unique_ptr<JsonDocument, JsonDocumentDeleter>;

// Where the documents' failure lines go: one formatted line, "\n" included.
// The default writes it to standard output; a program sets its own (the
// Agent: its error log).
typedef void (*JsonLogHook)(const char* line);
void SetJsonLogHook(JsonLogHook hook);  // null restores the default
void WriteJsonLog(const char* line);
void DefaultJsonLogHook(const char* line);

bool JsonIsBoolean(const json::UnknownElement& element);
bool JsonIsNumber(const json::UnknownElement& element);
bool JsonIsString(const json::UnknownElement& element);
bool JsonIsObject(const json::UnknownElement& element);
bool JsonIsArray(const json::UnknownElement& element);

// Each leaves `out` untouched and answers false when the member is missing
// or holds another kind.
bool JsonGetBool(const json::Object& object, const std::string& name, bool& out);
bool JsonGetString(const json::Object& object, const std::string& name, std::string& out);

bool JsonGetBool(const JsonDocument& document, const std::string& name, bool& out);

}  // namespace json
