/*
 * Reads typed members out of a JSON object through one scan, ReadLast, which the three readers
 * call with their element type and kind test. A value of the wrong kind neither counts nor hides
 * an earlier match.
 */
#include "Agent/Service/Tree/JsonMembers.h"

#include <strings.h>

#include <cmath>
#include <cstdint>

#include "Shared/Json/JsonDocument.h"

namespace Agent {

namespace {

template <class Kind, class Value, class Test>
bool ReadLast(const json::Object& fields, const char* name, Test isKind, Value& out) {
    bool found = false;
    for (const json::Object::Member& member : fields)
        if (IsMemberNamed(member.name, name) && isKind(member.element)) {
            out = member.element.CastTo<Kind>().Value();
            found = true;
        }
    return found;
}

}  // namespace

bool IsMemberNamed(const std::string& member, const char* name) { return ::strcasecmp(member.c_str(), name) == 0; }

// The range is tested before the cast, which would be undefined outside it. 3.9 gives 3 and
// 2147483648 gives -1, so a caller cannot tell a real -1 from a failure.
int NumberToInt(double value) {
    if (!std::isfinite(value) || value < INT32_MIN || value > INT32_MAX) return -1;
    return static_cast<int>(value);
}

bool ReadStringMember(const json::Object& fields, const char* name, std::string& out) {
    return ReadLast<json::String>(fields, name, &json::JsonIsString, out);
}

bool ReadBoolMember(const json::Object& fields, const char* name, bool& out) {
    return ReadLast<json::Boolean>(fields, name, &json::JsonIsBoolean, out);
}

bool ReadNumberMember(const json::Object& fields, const char* name, double& out) {
    return ReadLast<json::Number>(fields, name, &json::JsonIsNumber, out);
}

}  // namespace Agent
