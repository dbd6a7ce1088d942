// Masks secrets in the logged copy of a JSON text: the value of every member
// named "authorization" (any case) or named in `extraNames` becomes
// asterisks. Works on the raw text, so a body that is not valid JSON is
// masked too; the text itself is not changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Agent {

// `extraNames` is null-terminated, or null.
std::string MaskSecretMembers(const char* text, const char* const* extraNames = nullptr);

// Every run of 32 hexadecimal digits (either case) that spells one of
// `tokens` becomes asterisks, wherever it stands in the text.
std::string MaskTokens(const std::string& text, const std::vector<std::array<uint8_t, 16>>& tokens);

// At most this much of a body reaches a log.
constexpr size_t kLoggedBodyLimit = 4096;

// The copy of a request or response body that may be logged: its first
// kLoggedBodyLimit bytes, with the secret members, the caller's token (may
// be null) and every token the Agent issued masked, and the body's whole
// length when it was cut.
std::string BodyForLog(const char* body, const uint8_t* callerToken, const char* const* extraNames = nullptr);

}  // namespace Agent
