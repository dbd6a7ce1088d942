/*
 * Reads the running system's version through Gestalt, formats it as text and orders two versions.
 */
#include "Shared/Shared/Util/OSVersion.h"

#include <cstdio>

#include "Tarnwell/Sys/Platform/Gestalt.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Shared {

namespace {

// Values from 10.4 on are above this; below it the packed form is exact.
constexpr int32_t kLastPackedVersion = 0x103F;

// field keeps its old value when the query fails, so a failed "sysv" leaves 0 and takes the packed
// branch.
void AskGestalt(const char (&selector)[5], int32_t& field) {
    int32_t answer = 0;
    if (Tarnwell::Platform::Gestalt(Tarnwell::Platform::FourCharCode(selector), &answer) ==
        Tarnwell::Platform::kGestaltNoError)
        field = answer;
}

}  // namespace

void OSVersion::GetCurrent() {
    Clear();
    int32_t packed = 0;
    AskGestalt("sysv", packed);
    if (packed > kLastPackedVersion) {
        AskGestalt("sys1", major);
        AskGestalt("sys2", minor);
        AskGestalt("sys3", revision);
    } else {
        // The top two hex digits are the decimal digits of major: 0x1039 gives 10, 3 and 9.
        major = 10 * ((packed >> 12) & 0xF) + ((packed >> 8) & 0xF);
        minor = (packed >> 4) & 0xF;
        revision = packed & 0xF;
    }
}

std::string OSVersion::ToString() const {
    Tarnwell::System::OSVersion system;
    Tarnwell::System::GetOSVersion(&system);
    char numbers[48];
    std::snprintf(numbers, sizeof(numbers), " %d.%d.%d", major, minor, revision);
    // The name comes from the running system, the numbers from this object, whichever version it
    // holds.
    return std::string(system.productName[0] ? system.productName : "Linux") + numbers;
}

std::string OSVersion::CurrentString() {
    OSVersion current;
    current.GetCurrent();
    return current.ToString();
}

int OSVersion::Compare(const OSVersion& left, const OSVersion& right) {
    const int32_t OSVersion::*order[] = {&OSVersion::major,   &OSVersion::minor,   &OSVersion::revision,
                                         &OSVersion::spMajor, &OSVersion::spMinor, &OSVersion::fourth};
    // The first differing field decides: 10.4.11 sorts before 10.5.0 because 4 < 5, and revision
    // is not reached.
    for (const int32_t OSVersion::*field : order) {
        if (left.*field < right.*field) return -1;
        if (left.*field > right.*field) return 1;
    }
    return 0;
}

}  // namespace Shared
