// RC4 against the published key-stream vectors, in one call and in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Tarnwell/Sys/Hash/RC4.h"

namespace {

std::string Hex(const std::string& s) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Reading the bytes as unsigned keeps c >> 4 within 0 to 15; a negative char would index
    // before the table.
    for (unsigned char c : s) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace

TEST(Rc4, PublishedVectorsWholeAndSplit) {
    struct Case {
        const char *key, *plain, *cipher;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
        {"Wiki", "pedia", "1021BF0420"},
        {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
    };
    for (const Case& c : cases) {
        Tarnwell::Crypt::Rc4State state;
        Tarnwell::Crypt::Rc4Init(&state, c.key, std::strlen(c.key));
        std::string data = c.plain;
        Tarnwell::Crypt::Rc4Apply(&state, &data[0], 3);
        // The state carries the key-stream position from call to call, so this piece goes on at
        // byte 3. Starting over would spoil everything after the third character.
        Tarnwell::Crypt::Rc4Apply(&state, &data[3], data.size() - 3);
        EXPECT_EQ(Hex(data), c.cipher) << c.key;
        // A fresh Init rewinds the key stream. RC4 only XORs, so the same stream applied to the
        // cipher text gives the plain text back.
        Tarnwell::Crypt::Rc4Init(&state, c.key, std::strlen(c.key));
        Tarnwell::Crypt::Rc4Apply(&state, &data[0], data.size());
        EXPECT_EQ(data, c.plain);
    }
}
