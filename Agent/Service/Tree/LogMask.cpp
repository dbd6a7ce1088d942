/*
 * Prepares a body for the log in two passes over the raw text. MaskSecretMembers walks from string
 * to string, and where one is a secret name followed by a colon it replaces the value; MaskTokens
 * then blanks known tokens. BodyForLog joins the two, takes the tokens from the caller and the
 * database's registry, and cuts the result to the limit. The scan helpers return offsets and treat
 * an unfinished value as running to the end of the text.
 */
#include "Agent/Service/Tree/LogMask.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Agent/Service/Auth/AuthToken.h"
#include "Agent/Service/Store/AgentDatabase.h"

namespace Agent {

namespace {

constexpr const char* kMask = "********";

// The end (one past the closing quote) of the string that starts at `begin`.
size_t StringEnd(const std::string& text, size_t begin) {
    size_t i = begin + 1;
    while (i < text.size()) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. On a trailing backslash i passes the end, which is why the fallback returns
        // text.size() and not i.
        if (text[i] == '\\') i += 2;
        else if (text[i] == '"') return i + 1;
        else ++i;
    }
    return text.size();
}

size_t SkipBlanks(const std::string& text, size_t i) {
    while (i < text.size() && std::strchr(" \t\r\n", text[i])) ++i;
    return i;
}

// The end of the value that starts at `begin`: a string, a balanced object
// or array, or a scalar up to the next delimiter.
size_t ValueEnd(const std::string& text, size_t begin) {
    if (begin >= text.size()) return begin;
    if (text[begin] == '"') return StringEnd(text, begin);
    if (text[begin] == '{' || text[begin] == '[') {
        // One counter serves both bracket kinds, and strings are skipped whole so that a bracket
        // inside one does not count: in {"a":"}"} only the last brace closes. An object cut short
        // runs to the end of the text and is masked entirely.
        int depth = 0;
        size_t i = begin;
        while (i < text.size()) {
            char c = text[i];
            if (c == '"') {
                i = StringEnd(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return text.size();
    }
    size_t i = begin;
    while (i < text.size() && !std::strchr(",}] \t\r\n", text[i])) ++i;
    return i;
}

bool IsSecretName(const std::string& name, const char* const* extraNames) {
    if (strcasecmp(name.c_str(), "authorization") == 0) return true;
    for (const char* const* p = extraNames; p && *p; ++p) {
        if (strcasecmp(name.c_str(), *p) == 0) return true;
    }
    return false;
}

}  // namespace

std::string MaskSecretMembers(const char* raw, const char* const* extraNames) {
    const std::string text = raw ? raw : "";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        size_t end = StringEnd(text, i);
        out.append(text, i, end - i);
        // A lone quote at the end of the text gives a length of 1, where subtracting the two
        // quotes would wrap around.
        std::string name = text.substr(i + 1, end - i >= 2 ? end - i - 2 : 0);
        i = end;
        size_t colon = SkipBlanks(text, i);
        if (colon >= text.size() || text[colon] != ':' || !IsSecretName(name, extraNames)) continue;
        size_t valueBegin = SkipBlanks(text, colon + 1);
        out.append(text, i, valueBegin - i);
        size_t valueEnd = ValueEnd(text, valueBegin);
        if (valueEnd > valueBegin) {
            // A quoted value keeps its quotes: {"authorization":"abc"} becomes
            // {"authorization":"********"}. An object, array or scalar gives way to bare
            // asterisks.
            bool quoted = text[valueBegin] == '"';
            out += quoted ? std::string("\"") + kMask + "\"" : std::string(kMask);
        }
        i = valueEnd;
    }
    return out;
}

namespace {

constexpr size_t kTokenDigits = 32;

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsListed(const std::vector<std::array<uint8_t, 16>>& tokens, const char* digits) {
    // Comparing bytes instead of digits makes the match independent of upper and lower case.
    std::array<uint8_t, 16> token;
    ParseAuthToken(std::string(digits, kTokenDigits).c_str(), token.data());
    return std::any_of(tokens.begin(), tokens.end(),
                       [&](const std::array<uint8_t, 16>& known) { return TokensEqual(known.data(), token.data()); });
}

// The caller's token and every token of the registry.
std::vector<std::array<uint8_t, 16>> KnownTokens(const uint8_t* callerToken) {
    std::vector<std::array<uint8_t, 16>> tokens;
    if (callerToken && !IsZeroToken(callerToken)) {
        tokens.emplace_back();
        std::copy(callerToken, callerToken + kAuthTokenSize, tokens.back().begin());
    }
    if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase()) {
        for (const AuthorizedProcess& entry : database->Registry().Entries()) {
            tokens.emplace_back();
            std::copy(entry.token, entry.token + kAuthTokenSize, tokens.back().begin());
        }
    }
    return tokens;
}

}  // namespace

std::string MaskTokens(const std::string& text, const std::vector<std::array<uint8_t, 16>>& tokens) {
    std::string out = text;
    if (tokens.empty()) return out;
    size_t i = 0;
    while (i < text.size()) {
        if (!IsHexDigit(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsHexDigit(text[end])) ++end;
        // A token may stand anywhere in a longer run of digits.
        for (size_t at = i; at + kTokenDigits <= end; ++at) {
            // A run of 34 digits is tried at offsets 0, 1 and 2. The digits are read from text and
            // the asterisks go to out, so one match cannot hide another that overlaps it.
            if (IsListed(tokens, text.c_str() + at))
                std::fill_n(out.begin() + static_cast<long>(at), kTokenDigits, '*');
        }
        i = end;
    }
    return out;
}

std::string BodyForLog(const char* body, const uint8_t* callerToken, const char* const* extraNames) {
    const std::string whole = body ? body : "";
    // Masked with a token's length to spare, so a token cut at the limit
    // shows none of its digits.
    std::string shown = whole.substr(0, kLoggedBodyLimit + kTokenDigits);
    std::string logged = MaskTokens(MaskSecretMembers(shown.c_str(), extraNames), KnownTokens(callerToken));
    // Masking can lengthen the text, as a one-letter secret becomes eight asterisks, so the limit
    // is applied again here. The note below goes by the length of the whole body instead.
    if (logged.size() > kLoggedBodyLimit) logged.resize(kLoggedBodyLimit);
    if (whole.size() > kLoggedBodyLimit) logged += "\n... (" + std::to_string(whole.size()) + " bytes in all)";
    return logged;
}

}  // namespace Agent
