// Judges the machine's display devices against the driver information
// table before play, logs each device and keeps which warnings the player
// has already seen.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "Launcher/App/Driver/DriverInfo.h"
#include "Launcher/Backend/System/SystemFacts.h"
#include "Shared/Shared/Version/Quad.h"

namespace Aurelis {
namespace DriverCheck {

struct VideoDevice {
    std::int32_t category = 1;
    std::string model;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t rendererId = 0;
    Quad driverVersion = Quad(0, 0, 0, 0);
    std::int32_t reason = 0;
    std::int32_t code = kGood;
    std::string address;
    bool warn = false;
    std::uint32_t videoMemory = 0;
    std::string driverName;
    Quad shadingLanguageVersion = Quad(0, 0, 0, 0);
};

struct SystemStatus {
    bool done = false;
    VideoDevice verdict;
    const Game* product = nullptr;
};

// This system answers rules written for the Mac platform ("OSX").
int CurrentPlatform();
bool RuleApplies(const DriverInfoRule& rule, const VideoDevice& device);
bool DevicePasses(const DriverInfoRule& rule, const VideoDevice& device);
std::string WarningKey(const VideoDevice& device);
bool AlreadyWarned(const VideoDevice& device, const Game& game);
void MarkWarned(const VideoDevice& device, const Game& game);
void LogDevice(const VideoDevice& device);
// The log entry LogDevice writes.
std::string DeviceLogText(const VideoDevice& device);

// Fetches the table, judges the devices and fills the status' verdict.
bool CheckSystemStatus(SystemStatus* status);
// The same over a table text and device facts of the caller's.
bool JudgeSystem(const std::string& table, const SystemCheckEngine::VideoInfo& info, SystemStatus* status);

// The warning for a verdict (empty for codes 0 and 1) and whether it asks a
// yes/no question (else it has one "Ok" button).
QString WarningText(const VideoDevice& device, const QString& osText);
bool WarningAsksQuestion(const VideoDevice& device);

}  // namespace DriverCheck
}  // namespace Aurelis
