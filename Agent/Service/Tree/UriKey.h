// The key of every node of the Agent's URI tree. Keys are identified and
// ordered by a case-insensitive 64-bit hash of their text alone, so "/Agent"
// and "/agent" are one key; the text is kept for paths and log lines.
#pragma once

#include <cstdint>
#include <string>

namespace Agent {

// FNV-1a over the upper-cased bytes; null and "" give the offset basis.
int64_t HashUri(const char* text);

struct UriKey {
    // The unset key: hash 0, empty text. Not the same key as UriKey("").
    UriKey() = default;
    UriKey(const char* text) : UriKey(std::string(text ? text : ""), false) {}
    UriKey(const std::string& text) : UriKey(text, false) {}
    UriKey(const std::string& text, bool isPersistent);

    bool operator<(const UriKey& other) const { return hash < other.hash; }
    bool operator==(const UriKey& other) const { return hash == other.hash; }
    bool operator!=(const UriKey& other) const { return hash != other.hash; }

    const char* c_str() const { return uri.c_str(); }

    int64_t hash = 0;
    std::string uri;
    bool persistent = false;
};

// The text after the last "/"; a key without "/" is returned as it is.
UriKey LastSegment(const UriKey& key);
// The text before the last "/" ("/agent" gives ""); without "/": "" and not
// persistent.
UriKey Parent(const UriKey& key);
// Adds "/" (unless the key ends in one) and the child's text; persistent
// only when both keys are.
void Append(UriKey& key, const UriKey& child);
UriKey Child(const UriKey& key, const UriKey& child);

}  // namespace Agent
