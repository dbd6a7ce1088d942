// A 16-byte value that names this machine without storing anything: the
// first 16 bytes of the SHA-1 digest of a fixed 296-byte record of the host
// name, the primary Ethernet address, processor and memory facts and the
// size of the current volume.
#pragma once

#include <cstdint>

namespace Shared {
namespace MachineId {

constexpr int kIdSize = 16;
constexpr int kRecordSize = 296;

// Always true; computed anew on every call.
bool GetMachineId(uint8_t id[kIdSize]);

// The record the digest is taken over (zero-filled, native byte order).
void BuildRecord(uint8_t record[kRecordSize]);
// The parts: host name ("<unknown>" when it cannot be read), the Ethernet
// address (random bytes when the machine has none) and the volume of ".".
void GetMachineHostName(char name[256]);
void GetPrimaryMacAddress(uint8_t address[6]);
int64_t GetCurrentVolumeSize();

}  // namespace MachineId
}  // namespace Shared
