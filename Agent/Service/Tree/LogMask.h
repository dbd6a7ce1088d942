// Masks secrets in the logged copy of a JSON text: the value of every member
// named "authorization" (any case) or named in `extraNames` becomes
// asterisks. Works on the raw text, so a body that is not valid JSON is
// masked too; the text itself is not changed.
#pragma once

#include <string>

namespace Agent {

// `extraNames` is null-terminated, or null.
std::string MaskSecretMembers(const char* text, const char* const* extraNames = nullptr);

}  // namespace Agent
