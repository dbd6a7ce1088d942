// The cipher layer (mask bit 0x20): Salsa20 over the stream's bytes, keyed
// with the Open's key and one fixed initialisation vector.
#include <cryptopp/salsa.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {

struct CipherState {
    CryptoPP::Salsa20::Encryption writer;
    CryptoPP::Salsa20::Encryption reader;
};

namespace {

// Part of the stored format: every enciphered file uses it.
constexpr uint8_t kCipherIv[8] = {0x4B, 0x76, 0x72, 0x53, 0x61, 0x6C, 0x73, 0x61};
constexpr uint32_t kStackScratch = 4096;

CipherState* MakeState(const uint8_t* key, uint32_t keyLength) {
    try {
        auto state = std::make_unique<CipherState>();
        state->writer.SetKeyWithIV(key, keyLength, kCipherIv, sizeof kCipherIv);
        state->reader.SetKeyWithIV(key, keyLength, kCipherIv, sizeof kCipherIv);
        return state.release();
    } catch (...) {
        return nullptr;  // a key length Salsa20 does not take (16 or 32 bytes)
    }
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
    state->reader.Seek(uint64_t(r->position));
    state->reader.ProcessData(bytes, bytes, r->count);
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
    state->writer.Seek(uint64_t(r->position));
    state->writer.ProcessData(scratch, static_cast<const uint8_t*>(r->buffer), r->count);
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
