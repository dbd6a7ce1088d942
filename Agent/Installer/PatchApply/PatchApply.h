// Applying one read patch to an old file held in memory, telling whether a
// patch reads the old file at all, and the body of the patch job: a file
// that is no patch was shipped whole and is taken as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Util/Patch/Patch.h"
#include "Tarnwell/Sys/Util/Buffer.h"

namespace Agent {
namespace Installer {

namespace RPUpdate {

// The output comes sized to the patch's result; the old data may be empty
// for the transforms that do not read it ("COPY", "CPOG").
InstallerStatus PTCApply(const char* name, Tarnwell::Patch::Patch& patch, Tarnwell::Util::Buffer& output,
                         const std::uint8_t* oldData, std::uint32_t oldSize);

}  // namespace RPUpdate

// False when the bytes are no patch, or a patch that carries its whole result.
bool PatchNeedsOldFile(const std::uint8_t* data, std::size_t length);

InstallerStatus InstallerApplyPatchBuffer(const char* name, const std::uint8_t* oldData, std::uint32_t oldSize,
                                          const std::uint8_t* newData, std::uint32_t newSize,
                                          Tarnwell::Util::Buffer& output);

}  // namespace Installer
}  // namespace Agent
