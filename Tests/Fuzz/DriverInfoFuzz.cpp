// Fuzz target: any bytes as the publisher's driver information table: each
// line read as a rule and, where it applies, judged against a few display
// devices (old, current and unknown drivers and values).
#include <cstdint>
#include <string>
#include <vector>

#include "Launcher/App/Driver/DriverCheck.h"

namespace {

using namespace Aurelis::DriverCheck;

std::vector<VideoDevice> Devices() {
    std::vector<VideoDevice> devices(3);
    devices[0].vendorId = 0x1002;
    devices[0].deviceId = 0x9488;
    devices[0].rendererId = 0x21B00;
    devices[0].videoMemory = 512;
    devices[0].driverVersion = Quad(1, 6, 18, 0);
    devices[0].shadingLanguageVersion = Quad(1, 2, 0, 0);
    devices[1].vendorId = 0x10DE;
    devices[1].deviceId = 0x0393;
    devices[1].videoMemory = 0xFFFFFFFF;
    devices[1].driverVersion = Quad(-1, 0, 0, 1);
    return devices;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<VideoDevice> devices = Devices();
    const std::string table(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : SplitText(table, '\n')) {
        DriverInfoRule rule;
        ParseRule(rule, line);
        for (const VideoDevice& device : devices)
            if (RuleApplies(rule, device)) DevicePasses(rule, device);
    }
    return 0;
}
