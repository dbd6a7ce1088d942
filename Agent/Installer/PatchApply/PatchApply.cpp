/*
 * Turns a base file and the bytes of a patch into the finished file, wholly in memory.
 * InstallerApplyPatchBuffer opens the new bytes as a patch, sizes the output from the patch's own
 * result size and passes both to PTCApply, which picks a route by transform tag: a delta against
 * the base, a plain payload or an Ogg payload. The result is then compared with the digest the
 * patch carries, except for CPOG. Bytes that do not open as a patch are copied out unchanged.
 * Failures come back as a status with localized text.
 */
#include "Agent/Installer/PatchApply/PatchApply.h"

#include <cstring>
#include <string>

#include "Agent/Installer/Media/InstallerOgg.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Util/Patch/PatchFormat.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace Agent {
namespace Installer {

namespace {

using Tarnwell::Patch::Patch;

InstallerStatus ApplyBSDiff(const char* name, Patch& patch, Tarnwell::Util::Buffer& output, const std::uint8_t* oldData,
                            std::uint32_t oldSize) {
    std::string reason;
    static const std::uint8_t kNothing = 0;
    // A null base is swapped for the address of a static byte, so the library gets a real pointer
    // for an empty old file.
    const std::uint8_t* old = oldData != nullptr ? oldData : &kNothing;
    // The base is verified first, and a mismatch stops there, so Apply never writes a result from
    // the wrong old file. Only VerifyBase is given the reason; a failure in Apply adds no text of
    // its own.
    if (patch.VerifyBase(old, oldSize, &reason) && patch.Apply(old, oldSize, output.data, output.size)) {
        return InstallerStatus();
    }
    // The reason is the library's own text (digests in hexadecimal), never a format.
    std::string message =
        InstallerFormatLocalized("{ErrorApplyingPatch%s} ", name) + reason +
        InstallerFormatLocalized("(PTCApply_BSDiff failed.) {ContactTechSupport} (RPUpdate::PTCApply)");
    return InstallerStatus::Error(message, kDetailOpen);
}

// A payload shorter than the result fills what it has and leaves the rest zero.
InstallerStatus ApplyCopy(Patch& patch, Tarnwell::Util::Buffer& output) {
    std::size_t length = 0;
    const std::uint8_t* payload = patch.GetTransformData(&length);
    // Leaves before memset and memcpy, which need valid pointers even for a length of zero.
    if (output.size == 0) return InstallerStatus();
    std::memset(output.data, 0, output.size);
    // The copy is capped at the smaller size. For a result of 10 bytes, a payload of 6 fills bytes
    // 0 to 5 and leaves 6 to 9 zero, while a payload of 12 gives only its first 10.
    if (payload != nullptr) std::memcpy(output.data, payload, length < output.size ? length : output.size);
    return InstallerStatus();
}

InstallerStatus ApplyOgg(Patch& patch, Tarnwell::Util::Buffer& output) {
    std::size_t length = 0;
    const std::uint8_t* payload = patch.GetTransformData(&length);
    return InstallerDecompressOgg(payload, length, output);
}

std::string Hex(const std::uint8_t* bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // The high half comes first, so the byte 0x3A becomes "3A".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The result digest a chunked patch carries (its "MD5_" chunk follows the
// "PTCH" chunk); null for a patch without one.
const std::uint8_t* ResultDigest(const std::uint8_t* patch, std::uint32_t size) {
    using namespace Tarnwell::Patch;
    const std::size_t at = kPtchChunkSize;
    // The size is tested first, so neither tag is read beyond the end of a short patch.
    if (size < at + kMd5ChunkSize || ReadLE32(patch) != kTagPtch || ReadLE32(patch + at) != kTagMd5) return nullptr;
    // Passes the chunk's first 8 bytes and one whole digest, so this is the second digest in the
    // chunk. It points into the patch bytes and lives only as long as they do.
    return patch + at + 8 + kDigestSize;
}

// A patched file is taken only when it is the file the patch was made for:
// a wrong or damaged patch never reaches the target as if it had applied.
InstallerStatus CheckResult(const char* name, const std::uint8_t* patch, std::uint32_t patchSize,
                            const Tarnwell::Util::Buffer& output) {
    const std::uint8_t* expected = ResultDigest(patch, patchSize);
    // A patch without a digest is accepted unchecked.
    if (expected == nullptr) return InstallerStatus();
    std::uint8_t actual[16];
    Tarnwell::MD5::Compute(output.data, output.size, actual);
    if (std::memcmp(actual, expected, sizeof actual) == 0) return InstallerStatus();
    std::string message = InstallerFormatLocalized("{ErrorApplyingPatch%s} ", name) +
                          "(Result MD5 mismatch: expected 0x" + Hex(expected) + ", actual 0x" + Hex(actual) + ".) " +
                          InstallerFormatLocalized("{ContactTechSupport} (InstallerApplyPatchBuffer)");
    return InstallerStatus::Error(message, kDetailOpen);
}

}  // namespace

namespace RPUpdate {

InstallerStatus PTCApply(const char* name, Patch& patch, Tarnwell::Util::Buffer& output, const std::uint8_t* oldData,
                         std::uint32_t oldSize) {
    using namespace Tarnwell::Patch;
    const std::uint32_t type = patch.GetTransformType();
    switch (type) {
        case kTagBsd0:
        case kTagBsdp:
        case kTagCoup: return ApplyBSDiff(name, patch, output, oldData, oldSize);
        case kTagCpog: return ApplyOgg(patch, output);
        case kTagCopy: return ApplyCopy(patch, output);
        default: break;
    }
    std::string message =
        InstallerFormatLocalized("{ErrorApplyingPatch%s} ", name) +
        InstallerFormatLocalized("(Unknown patch type: %d.) {ContactTechSupport} (RPUpdate::PTCApply)",
                                 static_cast<int>(type));
    return InstallerStatus::Error(message, kDetailOpen);
}

}  // namespace RPUpdate

bool PatchNeedsOldFile(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr) return false;
    std::unique_ptr<Tarnwell::Patch::Patch> patch = Tarnwell::Patch::OpenPatchFromMemory(data, length);
    if (!patch) return false;
    const std::uint32_t type = patch->GetTransformType();
    // An unknown transform also answers true: the base is fetched, and PTCApply then reports the
    // type.
    return type != Tarnwell::Patch::kTagCopy && type != Tarnwell::Patch::kTagCpog;
}

InstallerStatus InstallerApplyPatchBuffer(const char* name, const std::uint8_t* oldData, std::uint32_t oldSize,
                                          const std::uint8_t* newData, std::uint32_t newSize,
                                          Tarnwell::Util::Buffer& output) {
    std::unique_ptr<Tarnwell::Patch::Patch> patch;
    if (newData != nullptr) patch = Tarnwell::Patch::OpenPatchFromMemory(newData, newSize);
    if (patch) {
        const std::uint32_t resultSize = patch->GetResultSize();
        // The output is not touched here, so it keeps whatever the caller had in it.
        if (resultSize == 0) return InstallerStatus();
        output.Free();
        // Must come before PTCApply: the delta and COPY routes write up to output.size and do not
        // grow the buffer.
        output.Resize(resultSize);
        InstallerStatus status = RPUpdate::PTCApply(name, *patch, output, oldData, oldSize);
        if (status.Code() < kError && patch->GetTransformType() != Tarnwell::Patch::kTagCpog) {
            status.Fold(CheckResult(name, newData, newSize, output));
        }
        return status;
    }
    // Not a patch, so the old data plays no part and the new bytes are the result.
    output.Resize(newSize);
    if (newSize != 0) std::memcpy(output.data, newData, newSize);
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
