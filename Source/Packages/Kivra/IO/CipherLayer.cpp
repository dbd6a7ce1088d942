// The cipher layer (mask bit 0x20): Salsa20 over the stream's bytes, keyed
// with the Open's key and one fixed initialisation vector.
#include <nettle/salsa20.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {

// The keyed cipher with its counter at zero; each request works on a copy
// placed at its own offset.
struct CipherState {
    salsa20_ctx keyed;
};

namespace {

// Part of the stored format: every enciphered file uses it.
constexpr uint8_t kCipherIv[8] = {0x4B, 0x76, 0x72, 0x53, 0x61, 0x6C, 0x73, 0x61};
constexpr uint32_t kStackScratch = 4096;

constexpr uint32_t kBlock = 64;
// The block counter's words in the cipher's state.
constexpr int kCounterLow = 8;
constexpr int kCounterHigh = 9;

CipherState* MakeState(const uint8_t* key, uint32_t keyLength) {
    if (keyLength != SALSA20_128_KEY_SIZE && keyLength != SALSA20_256_KEY_SIZE) return nullptr;
    auto* state = new CipherState;
    if (keyLength == SALSA20_128_KEY_SIZE) {
        salsa20_128_set_key(&state->keyed, key);
    } else {
        salsa20_256_set_key(&state->keyed, key);
    }
    salsa20_set_nonce(&state->keyed, kCipherIv);
    return state;
}

// XORs the keystream from stream offset `position` over `count` bytes. The
// cipher only starts at block boundaries, so a request that starts inside a
// block takes that block's keystream whole and uses its tail.
void Crypt(const CipherState& state, uint64_t position, uint8_t* out, const uint8_t* in, uint32_t count) {
    salsa20_ctx ctx = state.keyed;
    const uint64_t block = position / kBlock;
    ctx.input[kCounterLow] = uint32_t(block);
    ctx.input[kCounterHigh] = uint32_t(block >> 32);
    const uint32_t skip = uint32_t(position % kBlock);
    if (skip != 0) {
        uint8_t pad[kBlock] = {};
        salsa20_crypt(&ctx, kBlock, pad, pad);
        const uint32_t n = std::min(count, kBlock - skip);
        for (uint32_t i = 0; i < n; ++i) out[i] = in[i] ^ pad[skip + i];
        out += n;
        in += n;
        count -= n;
    }
    if (count != 0) salsa20_crypt(&ctx, count, out, in);
}

bool CipherOpen(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    if (r->keyLength == 0) return true;
    CipherState* state = r->key ? MakeState(r->key, r->keyLength) : nullptr;
    if (!state) {
        UndoOpenBelow(layer, r);
        return false;
    }
    r->stream->cipherState = state;
    return true;
}

// The state goes before the close is passed on, so a failing close below
// cannot leak it.
bool CipherClose(IOLayer* layer, IORequest* r) {
    delete r->stream->cipherState;
    r->stream->cipherState = nullptr;
    return Forward(layer, r);
}

bool CipherRead(IOLayer* layer, IORequest* r) {
    CipherState* state = r->stream->cipherState;
    if (!state) return Forward(layer, r);
    if (r->position < 0 || !Forward(layer, r)) return false;
    auto* bytes = static_cast<uint8_t*>(r->buffer);
    Crypt(*state, uint64_t(r->position), bytes, bytes, r->count);
    return true;
}

// The write keystream is placed at the request's offset like the read one,
// so a file written out of order or rewritten in place reads back intact.
bool CipherWrite(IOLayer* layer, IORequest* r) {
    CipherState* state = r->stream->cipherState;
    if (!state) return Forward(layer, r);
    if (r->position < 0) return false;
    uint8_t onStack[kStackScratch];
    std::vector<uint8_t> onHeap;
    uint8_t* scratch = onStack;
    if (r->count > kStackScratch) {
        onHeap.resize(r->count);
        scratch = onHeap.data();
    }
    Crypt(*state, uint64_t(r->position), scratch, static_cast<const uint8_t*>(r->buffer), r->count);
    void* callerBuffer = r->buffer;
    r->buffer = scratch;
    const bool ok = Forward(layer, r);
    r->buffer = callerBuffer;
    return ok;
}

}  // namespace

const IOLayer kCipherLayer = {
    kMaskCipher,
    nullptr,
    {CipherOpen, CipherClose, CipherRead, CipherWrite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra
