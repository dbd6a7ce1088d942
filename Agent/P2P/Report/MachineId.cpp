/*
 * Packs facts about the host into a fixed record and hashes it into an id. The digest covers every
 * byte, padding included, so any change to a field, its offset or its width changes the id.
 */
#include "Agent/P2P/Report/MachineId.h"

#include <netinet/ether.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tarnwell/Sys/Platform/MachineFacts.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Shared {
namespace MachineId {

namespace {

// Copies bytes, so the offset needs no alignment. Callers name T explicitly, because it sets the
// width of the field.
template <typename T>
void Put(uint8_t* record, int offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

void GetMachineHostName(char name[256]) {
    std::memset(name, 0, 256);
    if (gethostname(name, 256) != 0) {
        // Clears whatever a failed call left behind, since stray bytes would enter the digest.
        std::memset(name, 0, 256);
        std::strcpy(name, "<unknown>");
    }
}

void GetPrimaryMacAddress(uint8_t address[6]) {
    if (Tarnwell::Platform::PrimaryEthernetAddress(address)) return;
    ether_addr entry;
    // Second choice, the host's ethers entry for localhost; random bytes come last.
    if (ether_hostton("localhost", &entry) == 0) {
        std::memcpy(address, entry.ether_addr_octet, 6);
        return;
    }
    for (int i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(std::rand() % 256);
}

int64_t GetCurrentVolumeSize() { return Tarnwell::Platform::VolumeTotalBytes("."); }

void BuildRecord(uint8_t record[kRecordSize]) {
    std::memset(record, 0, kRecordSize);
    GetMachineHostName(reinterpret_cast<char*>(record));
    GetPrimaryMacAddress(record + 256);
    // The address ends at 262, so bytes 262 and 263 stay zero. The last field ends at 288 + 8 =
    // 296, exactly kRecordSize.
    Put<int32_t>(record, 264, 1);
    Put<int32_t>(record, 268, Tarnwell::System::GetCpuFeatures());
    Put<int32_t>(record, 272, Tarnwell::System::GetCpuCount());
    Put<int32_t>(record, 276, Tarnwell::System::GetLogicalCpuCount());
    Put<int64_t>(record, 280, static_cast<int64_t>(Tarnwell::System::GetPhysicalMemory()));
    Put<int64_t>(record, 288, GetCurrentVolumeSize());
}

bool GetMachineId(uint8_t id[kIdSize]) {
    uint8_t record[kRecordSize];
    BuildRecord(record);
    uint8_t digest[Tarnwell::SHA1::kDigestSize];
    Tarnwell::SHA1::Compute(record, kRecordSize, digest);
    std::memcpy(id, digest, kIdSize);
    return true;
}

}  // namespace MachineId
}  // namespace Shared
