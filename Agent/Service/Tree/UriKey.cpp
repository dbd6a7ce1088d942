/*
 * Builds, splits and joins URI keys as plain text. Comparisons use the hash alone, so each change
 * of the text here comes with a new hash.
 */
#include "Agent/Service/Tree/UriKey.h"

#include <cctype>

namespace Agent {

namespace {
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
}  // namespace

int64_t HashUri(const char* text) {
    uint64_t hash = kFnvOffsetBasis;
    if (text) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
            // The bytes are read as unsigned char because toupper is undefined for other negative
            // values than EOF.
            hash ^= static_cast<unsigned char>(std::toupper(*p));
            hash *= kFnvPrime;
        }
    }
    return static_cast<int64_t>(hash);
}

UriKey::UriKey(const std::string& text, bool isPersistent)
    : hash(HashUri(text.c_str())), uri(text), persistent(isPersistent) {}

UriKey LastSegment(const UriKey& key) {
    size_t slash = key.uri.rfind('/');
    // "/agent/x" gives "x"; a key that ends in "/" gives an empty name.
    if (slash == std::string::npos) return key;
    return UriKey(key.uri.substr(slash + 1), key.persistent);
}

UriKey Parent(const UriKey& key) {
    size_t slash = key.uri.rfind('/');
    if (slash == std::string::npos) return UriKey(std::string(), false);
    return UriKey(key.uri.substr(0, slash), key.persistent);
}

void Append(UriKey& key, const UriKey& child) {
    // "/agent" and "x" give "/agent/x", "/" and "agent" give "/agent", and an empty key gains the
    // leading "/".
    if (key.uri.empty() || key.uri.back() != '/') key.uri += '/';
    key.uri += child.uri;
    key.hash = HashUri(key.uri.c_str());
    key.persistent = key.persistent && child.persistent;
}

UriKey Child(const UriKey& key, const UriKey& child) {
    UriKey result = key;
    Append(result, child);
    return result;
}

}  // namespace Agent
