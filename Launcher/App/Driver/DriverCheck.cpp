/*
 * Turns a driver information table and the machine's display facts into one verdict, and that
 * verdict into a log entry and a message for the player. CheckSystemStatus gets the table and the
 * facts and hands them to JudgeSystem, which builds one record per device, runs the table's rules
 * over it in line order and keeps one device as the verdict. Which warnings were shown is
 * remembered in the DriverInfoStore settings, so AlreadyWarned and MarkWarned must build the same
 * key.
 */
#include "Launcher/App/Driver/DriverCheck.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cstdio>

#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Product/ProductRegistry.h"

namespace Aurelis {
namespace DriverCheck {
namespace {

class FactsEngine : public SystemCheckEngine {
public:
    int Kind() override { return 0; }
};

// The index n must be below kMaxDevices, which JudgeSystem sees to. Category and code keep their
// defaults, 1 and kGood, so the record matches VIDEO rules and counts as good until a rule
// objects.
VideoDevice DeviceRecord(const SystemCheckEngine::VideoInfo& info, std::uint32_t n) {
    VideoDevice device;
    device.model = info.model[n];
    device.vendorId = info.vendorId[n];
    device.deviceId = info.deviceId[n];
    device.rendererId = info.rendererId[n];
    const std::uint16_t* parts = info.driverVersion[n];
    char version[64];
    // Four 16-bit parts need at most 23 characters and the terminator, so 64 bytes cannot
    // overflow.
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    device.driverVersion = Quad::FromString(version);
    device.videoMemory = info.videoMemory[n];
    device.driverName = info.driverName[n];
    device.shadingLanguageVersion = Quad(info.shadingLanguage[n].major, info.shadingLanguage[n].minor, 0, 0);
    return device;
}

// Applies the rules in table order, and a later failing rule replaces an earlier verdict. With an
// out-of-date rule followed by a poor-performance rule, both failing, the device ends with
// kPoorPerformance.
void Judge(VideoDevice& device, const std::vector<std::string>& lines, const Game& game) {
    for (const std::string& line : lines) {
        DriverInfoRule rule;
        ParseRule(rule, line);
        if (!rule.valid || !RuleApplies(rule, device)) continue;
        // A GOOD rule of the same kind clears an earlier verdict whatever its value.
        if (rule.code == kGood && device.code != kGood && rule.category == device.category &&
            rule.kind == device.reason) {
            // Only the code goes back; reason, address and warn keep the earlier rule's values, so
            // read the code before them.
            device.code = kGood;
            continue;
        }
        if (DevicePasses(rule, device)) continue;
        device.address = rule.address;
        device.category = rule.category;
        device.reason = rule.kind;
        device.code = rule.code;
        // Must come after the code is set, because the warning key contains the code.
        device.warn = !AlreadyWarned(device, game);
        // Unsupported is final: no later rule, not even a GOOD one, can replace it.
        if (device.code == kUnsupported) return;
    }
}

// Gives tr() the translation context "DriverCheck"; another context name would no longer find the
// existing translations.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(DriverCheck)
};

}  // namespace

// Must equal the number ReadPlatform gives for "OSX"; rules read as 2 (WIN32) or 0 (unknown word)
// then never apply.
int CurrentPlatform() { return 1; }

// A vendor of -1 is the table's "*". Other ids are compared unsigned, so one with its top bit set
// still matches although the rule stores it signed.
bool RuleApplies(const DriverInfoRule& rule, const VideoDevice& device) {
    return rule.platform == CurrentPlatform() && rule.category == device.category &&
           (rule.vendor == -1 || static_cast<std::uint32_t>(rule.vendor) == device.vendorId);
}

bool DevicePasses(const DriverInfoRule& rule, const VideoDevice& device) {
    if (!RuleApplies(rule, device) || rule.code == kGood) return true;
    switch (rule.kind) {
        case kDriver: return CheckVersion(rule, device.driverVersion);
        case kRam: return CheckNumber(rule, device.videoMemory, "%d");
        case kShaderModel: return CheckVersion(rule, device.shadingLanguageVersion);
        case kDevice: return CheckNumber(rule, device.deviceId, "%X");
        case kRenderer: return CheckNumber(rule, device.rendererId, "%X");
        default: return true;
    }
}

// Driver version and code are part of the key, so a new driver or a different verdict warns again.
// Changing the format makes the stored warnings unknown.
std::string WarningKey(const VideoDevice& device) {
    char key[256];
    std::snprintf(key, sizeof key, "%d;%04X;%04X;%s;%d", device.category, device.vendorId, device.deviceId,
                  device.driverVersion.ToString().c_str(), device.code);
    return key;
}

// Unsupported devices are never remembered, here or in MarkWarned, so their warning comes back on
// each check.
bool AlreadyWarned(const VideoDevice& device, const Game& game) {
    if (device.code == kUnsupported) return false;
    return DriverInfoStore(game).contains(QString::fromStdString(WarningKey(device)));
}

void MarkWarned(const VideoDevice& device, const Game& game) {
    if (device.code == kUnsupported) return;
    DriverInfoStore(game).setValue(QString::fromStdString(WarningKey(device)), "warned");
    // Writes the entry out at once instead of leaving it to the settings object's own timing.
    DriverInfoStore(game).sync();
}

std::string DeviceLogText(const VideoDevice& device) {
    char compatibility[128];
    if (device.code == kGood) {
        std::snprintf(compatibility, sizeof compatibility, "Compatibility: ---");
    } else {
        std::snprintf(compatibility, sizeof compatibility, "Compatibility: %s (Reason: %d, Compatibility Code: %d)",
                      device.code == kUnsupported ? "Failed" : "Warning", device.reason, device.code);
    }
    char text[1024];
    std::snprintf(text, sizeof text,
                  "[HardwareAndDriverCheck] Video Device:\n\tModel: %s\n\tVendor: %04X\n\tDevice: %04X\n\tRenderer: "
                  "%X\n\tRAM: %d\n\tShader Model: %s\n\tDriver: %s\n\tDriver Version: %s\n\t%s\n",
                  device.model.c_str(), device.vendorId, device.deviceId, device.rendererId,
                  static_cast<int>(device.videoMemory), device.shadingLanguageVersion.ToString().c_str(),
                  device.driverName.c_str(), device.driverVersion.ToString().c_str(), compatibility);
    return text;
}

// The text goes in as an argument, not as the format, so a percent sign in a model name is printed
// as it is.
void LogDevice(const VideoDevice& device) { LauncherLog("%s", DeviceLogText(device).c_str()); }

// Returns false and leaves the status untouched when the table has no lines or there is no device.
// The status must have its product set.
bool JudgeSystem(const std::string& table, const SystemCheckEngine::VideoInfo& info, SystemStatus* status) {
    const std::vector<std::string> lines = SplitText(table, '\n');
    const std::uint32_t count = std::min<std::uint32_t>(info.deviceCount, SystemCheckEngine::kMaxDevices);
    if (lines.empty() || count == 0) return false;
    VideoDevice verdict;
    for (std::uint32_t n = 0; n < count; ++n) {
        VideoDevice device = DeviceRecord(info, n);
        // A first device with any verdict but "unsupported" decides.
        if (n == 0 || verdict.code == kUnsupported) {
            Judge(device, lines, *status->product);
            // With an unsupported first device and a good second one, the good one becomes the
            // verdict; if all are unsupported, the last one stands.
            verdict = device;
        }
        // Devices that were not judged are logged too, with their default good code and so as
        // "Compatibility: ---".
        LogDevice(device);
    }
    status->verdict = verdict;
    return true;
}

bool CheckSystemStatus(SystemStatus* status) {
    const std::string table = UpdateDriverInfoFile(*status->product);
    bool judged = false;
    if (!SplitText(table, '\n').empty()) {
        FactsEngine engine;
        SystemCheckEngine::VideoInfo info{};
        engine.GetVideoInfo(info);
        judged = JudgeSystem(table, info, status);
    }
    // Set even when nothing could be judged; only the return value tells whether the verdict was
    // filled in.
    status->done = true;
    return judged;
}

QString WarningText(const VideoDevice& device, const QString& osText) {
    QString message;
    switch (device.code) {
        case kDriverOutOfDate:
            message = Texts::tr(
                "We have detected that your video driver may be out of date which may cause performance issues "
                "when playing %1.");
            break;
        case kDriverIncompatible:
            message = Texts::tr("We have detected that your video driver may be incompatible with %1.");
            break;
        case kDriverIncompatibleOlderCards:
            message = Texts::tr(
                "We have detected that your video driver may be incompatible with some older video cards when "
                "playing %1.");
            break;
        case kUnsupported:
            // Both unsupported words of the table give the same code, so the rule's kind alone
            // chooses between the driver and the card wording.
            message = device.reason == kDriver
                          ? Texts::tr("We have detected that your video driver is not compatible with %1.")
                          : Texts::tr("We have detected that your video card is not supported by %1.");
            break;
        case kPoorPerformance:
            message = Texts::tr(
                "Your system does not meet our minimum recommended specs for %1 and the gameplay experience may "
                "be poor.");
            break;
        default: return QString();
    }
    // The title is filled in before the system text and model are appended, so a "%1" inside those
    // is not taken for the placeholder.
    message = message.arg(GetProductTitle(), 0, QChar(' '));
    if (WarningAsksQuestion(device)) {
        message += " " + Texts::tr("Do you want to visit the Tarnwell support site for more information?");
    }
    message += "\r\n\r\n" + Texts::tr("Operating System") + Texts::tr(": ") + osText + "\r\n" +
               Texts::tr("Video Card") + Texts::tr(": ") + QString::fromStdString(device.model);
    return message;
}

bool WarningAsksQuestion(const VideoDevice& device) {
    return device.code == kDriverOutOfDate || device.code == kDriverIncompatible ||
           device.code == kDriverIncompatibleOlderCards || device.code == kPoorPerformance;
}

}  // namespace DriverCheck
}  // namespace Aurelis
