// The RC4 stream cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace Crypt {

struct Rc4State {
    std::uint8_t permutation[256];
    std::uint8_t i;
    std::uint8_t j;
};

void Rc4Init(Rc4State* state, const void* key, std::size_t keyLength);
// XORs the key stream into the buffer in place; i and j carry over calls.
void Rc4Apply(Rc4State* state, void* buffer, std::size_t length);

}  // namespace Crypt
}  // namespace Tarnwell
