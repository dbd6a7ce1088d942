// Typed look-ups in a parsed reply, and number conversions that truncate
// toward zero without leaving the target type's range.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "Shared/Json/Elements.h"

namespace Aurelis {
namespace JsonAccess {

// The member's value when it is present and of kind T, else null.
template <typename T>
const T* Member(const json::Object& object, const char* name) {
    auto it = object.Find(name);
    if (it == object.End() || !it->element.Is<T>()) return nullptr;
    return &it->element.CastTo<T>();
}

template <typename Integer>
Integer Truncate(double value) {
    if (std::isnan(value)) return 0;
    const double low = static_cast<double>(std::numeric_limits<Integer>::min());
    const double high = static_cast<double>(std::numeric_limits<Integer>::max());
    if (value <= low) return std::numeric_limits<Integer>::min();
    if (value >= high) return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(std::trunc(value));
}

inline bool ReadBool(const json::Object& object, const char* name, bool& target) {
    const json::Boolean* value = Member<json::Boolean>(object, name);
    if (!value) return false;
    target = value->Value();
    return true;
}

inline bool ReadDouble(const json::Object& object, const char* name, double& target) {
    const json::Number* value = Member<json::Number>(object, name);
    if (!value) return false;
    target = value->Value();
    return true;
}

inline bool ReadInt64(const json::Object& object, const char* name, std::int64_t& target) {
    const json::Number* value = Member<json::Number>(object, name);
    if (!value) return false;
    target = Truncate<std::int64_t>(value->Value());
    return true;
}

}  // namespace JsonAccess
}  // namespace Aurelis
