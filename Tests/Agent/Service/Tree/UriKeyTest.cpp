/*
 * Pins down the key that names nodes in the tree: a text, its caseless hash and a persistent flag.
 * Equality and order use the hash alone, so the functions that split or join keys must also give
 * the hash of the resulting text, and each has its own rule for the flag.
 */
#include <gtest/gtest.h>

#include <set>

#include "Agent/Service/Tree/UriKey.h"

namespace {

using Agent::UriKey;

TEST(UriKeyTest, HashIsCaselessFnv1a) {
    struct Case {
        const char* text;
        uint64_t hash;
    } cases[] = {
        {nullptr, 0xcbf29ce484222325ull},  {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63fc4c860222ecull},  // FNV-1a of "A"
        {"A", 0xaf63fc4c860222ecull},      {"/agent", 0xa5251123f189796bull},
        {"/AGENT", 0xa5251123f189796bull}, {"/game/abc", 0x0fd6b3a522ed0cffull},
    };
    for (const Case& c : cases) {
        // The cast compares the hash as unsigned bits. A null text is replaced in the message,
        // since it must not be streamed.
        EXPECT_EQ(static_cast<uint64_t>(Agent::HashUri(c.text)), c.hash) << (c.text ? c.text : "(null)");
    }
}

TEST(UriKeyTest, IdentityAndOrderAreByHashAlone) {
    EXPECT_EQ(UriKey("/Agent"), UriKey("/agent"));
    EXPECT_NE(UriKey("/agent"), UriKey("/agents"));
    // The unset key is not the key of the empty text.
    EXPECT_NE(UriKey(), UriKey(""));
    // Two of the four keys differ only in case and flag, so the set keeps three, with the spelling
    // inserted first.
    std::set<UriKey> keys = {UriKey("/agent"), UriKey("/AGENT", true), UriKey("/game/abc"), UriKey("a")};
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys.begin()->uri, "/agent");  // 0xa525... is the most negative of the three
    int64_t previous = INT64_MIN;
    for (const UriKey& key : keys) {
        EXPECT_GT(key.hash, previous);
        previous = key.hash;
    }
}

TEST(UriKeyTest, DerivedKeys) {
    // The last segment keeps the flag of its key. The parent of "/agent" is the empty text and
    // stays persistent, but a key with no parent, such as "abc" or "/", gives an empty one that is
    // not.
    struct Case {
        UriKey key;
        const char* last;
        const char* parent;
        bool parentPersistent;
    } cases[] = {
        {UriKey("/game/abc", true), "abc", "/game", true},
        {UriKey("/agent", true), "agent", "", true},
        {UriKey("abc", true), "abc", "", false},
        {UriKey("/", false), "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.uri);
        UriKey last = Agent::LastSegment(c.key);
        EXPECT_EQ(last.uri, c.last);
        EXPECT_EQ(last.hash, Agent::HashUri(c.last));
        EXPECT_EQ(last.persistent, c.key.persistent);
        UriKey parent = Agent::Parent(c.key);
        EXPECT_EQ(parent.uri, c.parent);
        EXPECT_EQ(parent.persistent, c.parentPersistent);
    }
}

TEST(UriKeyTest, AppendAddsOneSeparatorAndAndsPersistence) {
    struct Case {
        UriKey base;
        UriKey child;
        const char* uri;
        bool persistent;
    } cases[] = {
        {UriKey("", true), UriKey("x", true), "/x", true},
        {UriKey("/", true), UriKey("x", true), "/x", true},
        {UriKey("/game", true), UriKey("x", false), "/game/x", false},
        {UriKey("/game", false), UriKey("x", true), "/game/x", false},
    };
    for (const Case& c : cases) {
        UriKey key = Agent::Child(c.base, c.child);
        EXPECT_EQ(key.uri, c.uri);
        EXPECT_EQ(key, UriKey(c.uri));
        EXPECT_EQ(key.persistent, c.persistent) << c.uri;
        // Append changes its first argument, so it works on a copy.
        UriKey inPlace = c.base;
        Agent::Append(inPlace, c.child);
        EXPECT_EQ(inPlace.uri, c.uri);
    }
}

}  // namespace
