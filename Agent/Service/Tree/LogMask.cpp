#include "Agent/Service/Tree/LogMask.h"

#include <strings.h>

#include <cstring>

namespace Agent {

namespace {

constexpr const char* kMask = "********";

// The end (one past the closing quote) of the string that starts at `begin`.
size_t StringEnd(const std::string& text, size_t begin) {
    size_t i = begin + 1;
    while (i < text.size()) {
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
        std::string name = text.substr(i + 1, end - i >= 2 ? end - i - 2 : 0);
        i = end;
        size_t colon = SkipBlanks(text, i);
        if (colon >= text.size() || text[colon] != ':' || !IsSecretName(name, extraNames)) continue;
        size_t valueBegin = SkipBlanks(text, colon + 1);
        out.append(text, i, valueBegin - i);
        size_t valueEnd = ValueEnd(text, valueBegin);
        if (valueEnd > valueBegin) {
            bool quoted = text[valueBegin] == '"';
            out += quoted ? std::string("\"") + kMask + "\"" : std::string(kMask);
        }
        i = valueEnd;
    }
    return out;
}

}  // namespace Agent
