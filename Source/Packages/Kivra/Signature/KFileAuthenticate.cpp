// Archive authentication: the SHA-1 of the archive's bytes and the signature
// name, checked against the strong signature block behind the archive.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Signature/BuiltInArchiveKey.h"
#include "Source/Packages/Kivra/Signature/SignatureHasher.h"
#include "Source/Packages/Kivra/Signature/StrongSignature.h"

namespace {

using namespace System_Kivra;
using Tarnwell::Kivra::SignatureHasher;

constexpr uint32_t kReadStep = 65536;

// Feeds the archive's bytes in steps; a failed read stops early, and the
// digest then cannot match.
void FeedArchive(KvrArchive* a, uint64_t size, SignatureHasher* hasher) {
    std::vector<uint8_t> buffer(kReadStep);
    for (uint64_t at = 0; at < size;) {
        // The last step shrinks to what is left: 150000 bytes go as 65536, 65536 and 18928.
        const uint32_t step = uint32_t(std::min<uint64_t>(kReadStep, size - at));
        uint32_t got = 0;
        if (!Stream::ReadAt(a->baseStream, buffer.data(), int64_t(at), step, &got) || got != step) return;
        hasher->Update(buffer.data(), step);
        at += step;
    }
}

// 0 when the block cannot be read at all, else the check's level (1 or 5).
int CheckArchive(KvrArchive* a, const uint8_t* modulus, uint32_t modulusLength, const uint8_t* exponent,
                 uint32_t exponentLength, const char* signatureName) {
    SignatureHasher* made = nullptr;
    // Keeps modulusLength + 4 within 32 bits, since the block's size is passed on below as a
    // uint32_t.
    if (modulusLength > UINT32_MAX - 4 || !SignatureHasher::Create(&made, modulusLength, exponentLength)) return 0;
    std::unique_ptr<SignatureHasher> hasher(made);
    // Stream positions count from the archive's start, so this length is also the position of the
    // block behind the archive.
    const uint64_t size = a->archiveEnd - a->archiveOffset;
    FeedArchive(a, size, hasher.get());
    // The order data, name, block matters: the hasher holds back the last bytes it was fed, so the
    // name must go in before the block to count in the digest.
    if (signatureName)
        hasher->Update(reinterpret_cast<const uint8_t*>(signatureName), uint32_t(std::strlen(signatureName)));
    std::vector<uint8_t> block(size_t(modulusLength) + 4);
    uint32_t got = 0;
    if (!Stream::ReadAt(a->baseStream, block.data(), int64_t(size), uint32_t(block.size()), &got) ||
        got != block.size())
        return 0;
    // Pushes all bytes held so far into the digest. With a 256-byte modulus the 260 bytes held
    // afterwards are exactly the block.
    hasher->Update(block.data(), got);
    return Tarnwell::Kivra::CheckSignature(std::move(hasher), modulus, modulusLength, exponent, exponentLength) ? 5 : 1;
}

}  // namespace

// The level stays 0 until a check could read the block, then becomes 1 for a mismatch or 5 for an
// authentic archive. Only 5 returns true, and only 1 is reported here as an error.
bool KFileAuthenticateArchiveEx(HKArchive archive, uint32_t* level, const uint8_t* modulus, uint32_t modulusLength,
                                const uint8_t* exponent, uint32_t exponentLength, const char* signatureName) {
    if (level) *level = 0;
    const bool given = (modulus && modulusLength) || (exponent && exponentLength);
    if (!given) {
        // All four values are replaced together, so the built-in modulus always goes with its own
        // exponent. Without a usable key the check ends at level 0.
        const auto* key = Tarnwell::Kivra::BuiltInArchiveKey::Get();
        if (!key) return false;
        modulus = key->Modulus();
        modulusLength = Tarnwell::Kivra::BuiltInArchiveKey::kModulusLength;
        exponent = key->Exponent();
        exponentLength = Tarnwell::Kivra::BuiltInArchiveKey::kExponentLength;
    }
    ArchivePtrGuard a(archive);
    // Changes waiting for the write-back would make the bytes on disk stale.
    if (!a || !a->baseStream || a->closeHook) return false;
    const int result = CheckArchive(a.Get(), modulus, modulusLength, exponent, exponentLength, signatureName);
    if (level) *level = uint32_t(result);
    if (result == 5) return true;
    if (result == 1) ReportError("KFileAuthenticateArchiveEx", KFILE_ERROR_NOT_AUTHENTICATED);
    return false;
}

// Refuses whatever it is given, with level 0 and an error report.
bool KFileAuthenticateArchiveCrypto(HKArchive, const void*, uint32_t* level) {
    if (level) *level = 0;
    ReportError("KFileAuthenticateArchiveCrypto", KFILE_ERROR_NOT_AUTHENTICATED);
    return false;
}

// Tries the built-in key first. When that fails, the second call sets the level back to 0, so a
// caller who must tell 1 from 0 needs KFileAuthenticateArchiveEx.
bool KFileAuthenticateArchive(HKArchive archive, uint32_t* level) {
    return KFileAuthenticateArchiveEx(archive, level, nullptr, 0, nullptr, 0, "") ||
           KFileAuthenticateArchiveCrypto(archive, nullptr, level);
}
