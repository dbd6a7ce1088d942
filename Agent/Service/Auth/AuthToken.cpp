/*
 * Converts fixed-size tokens between bytes and hexadecimal text, compares them and makes random
 * ones. Parsing and formatting both put the high half of a byte first.
 */
#include "Agent/Service/Auth/AuthToken.h"

#include "Tarnwell/Sys/Platform/Random.h"
#include "Tarnwell/Sys/String/Utf.h"

namespace Agent {

void ParseAuthToken(const char* text, uint8_t out[kAuthTokenSize]) {
    bool ended = text == nullptr;
    // Once the text has ended this keeps returning 0 without moving on, so short text is padded:
    // "A" gives 0xA0 and then zero bytes. Text beyond the token's size is not read.
    auto next = [&]() -> int {
        if (ended || *text == '\0') {
            ended = true;
            return 0;
        }
        return Tarnwell::String::HexDigitValue(*text++);
    };
    for (size_t i = 0; i < kAuthTokenSize; ++i) {
        // Two statements fix the order of the reads; within one expression the two calls could run
        // in either order.
        int high = next();
        int low = next();
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
}

bool FormatAuthToken(const uint8_t token[kAuthTokenSize], char* buffer, size_t size) {
    // Two digits per byte plus the NUL must fit, or nothing is written.
    if (!buffer || size <= 2 * kAuthTokenSize) return false;
    for (size_t i = 0; i < kAuthTokenSize; ++i) {
        buffer[2 * i] = Tarnwell::String::HexDigitChar(token[i] >> 4);
        buffer[2 * i + 1] = Tarnwell::String::HexDigitChar(token[i] & 0xF);
    }
    buffer[2 * kAuthTokenSize] = '\0';
    return true;
}

bool TokensEqual(const uint8_t a[kAuthTokenSize], const uint8_t b[kAuthTokenSize]) {
    // Differences are gathered over all bytes with no early exit, so the time taken does not tell
    // where two tokens part. The volatile keeps the loop from being shortened.
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < kAuthTokenSize; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

bool IsZeroToken(const uint8_t token[kAuthTokenSize]) {
    uint8_t bits = 0;
    for (size_t i = 0; i < kAuthTokenSize; ++i) bits |= token[i];
    return bits == 0;
}

bool MakeRandomToken(uint8_t out[kAuthTokenSize]) { return Tarnwell::Platform::FillRandom(out, kAuthTokenSize); }

}  // namespace Agent
