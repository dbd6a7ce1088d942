/*
 * Implements the RC4 stream cipher: Rc4Init shuffles a 256-byte table by the key, and Rc4Apply
 * XORs the resulting key stream into a buffer in place.
 */
#include "Tarnwell/Sys/Hash/RC4.h"

#include <utility>

namespace Tarnwell {
namespace Crypt {

void Rc4Init(Rc4State* state, const void* key, std::size_t keyLength) {
    const std::uint8_t* k = static_cast<const std::uint8_t*>(key);
    for (int n = 0; n < 256; ++n) state->permutation[n] = std::uint8_t(n);
    std::uint8_t j = 0;
    // The key repeats over the 256 steps; a length of 0 skips them, which also avoids a modulo by
    // zero.
    for (int n = 0; n < 256 && keyLength; ++n) {
        j = std::uint8_t(j + state->permutation[n] + k[std::size_t(n) % keyLength]);
        std::swap(state->permutation[n], state->permutation[j]);
    }
    state->i = state->j = 0;
}

// The position is kept in state, so consecutive calls continue one stream. Decrypting means the
// same call from a freshly keyed state.
void Rc4Apply(Rc4State* state, void* buffer, std::size_t length) {
    std::uint8_t* p = static_cast<std::uint8_t*>(buffer);
    std::uint8_t i = state->i, j = state->j;
    std::uint8_t* s = state->permutation;
    for (std::size_t n = 0; n < length; ++n) {
        i = std::uint8_t(i + 1);
        j = std::uint8_t(j + s[i]);
        std::swap(s[i], s[j]);
        p[n] ^= s[std::uint8_t(s[i] + s[j])];
    }
    state->i = i;
    state->j = j;
}

}  // namespace Crypt
}  // namespace Tarnwell
