// The publisher's driver information table: fetching it (with a cache file
// and a conditional request), its line format, and how one rule's value
// condition is tested against one value. The table comes from the version
// service over http or https only, within 3 s and 1 MiB; it is kept in a
// cache file in the bundle folder's "Support/" and asked for again with
// If-Modified-Since from the "Launcher.DriverInfo-<code>" settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Shared/Version/Quad.h"

class QSettings;

namespace Aurelis {

struct Game;

namespace DriverCheck {

enum RuleKind : int { kKindNone = 0, kDriver = 1, kRam = 2, kShaderModel = 3, kDevice = 4, kRenderer = 5 };
enum CompareOp : int { kAtLeast = 1, kAtMost = 2, kNotEqual = 3, kEqual = 4, kBetween = 5 };
enum Compatibility : int {
    kUnknownCode = 0,
    kGood = 1,
    kDriverOutOfDate = 2,
    kDriverIncompatible = 3,
    kDriverIncompatibleOlderCards = 4,
    kUnsupported = 5,
    kPoorPerformance = 6,
};

struct DriverInfoRule {
    std::int32_t platform = 0;
    std::int32_t category = 0;
    std::int32_t kind = 0;
    std::int32_t vendor = 0;
    std::string firstValue;
    std::string secondValue;
    std::int32_t op = 0;
    std::int32_t code = 0;
    std::string address;
    bool valid = false;
};

std::vector<std::string> SplitText(std::string text, char separator);
void ParseRule(DriverInfoRule& rule, const std::string& line);
// True when the rule does not hold for the value (the value passes).
bool CheckNumber(const DriverInfoRule& rule, std::uint32_t value, const char* format);
bool CheckVersion(const DriverInfoRule& rule, const Quad& value);

}  // namespace DriverCheck

// The table text for the game, empty when none could be had.
std::string UpdateDriverInfoFile(const Game& game);
// The same from an address of the caller's (only http and https open).
std::string UpdateDriverInfoFileFrom(const std::string& url, const Game& game);
std::string ReadDriverInfoFile(const Game& game);
void WriteDriverInfoFile(const char* bytes, std::size_t length, const Game& game);
// Empty when no cache file exists or no date is stored.
std::string GetStoredModifiedDate(const Game& game);
void SetStoredModifiedDate(const std::string& text, const Game& game);
std::string DriverInfoFilePath(const Game& game);
// The settings store's application name, fixed by the first product asked for.
const std::string& DriverInfoSettingsName(const Game& game);
// That store; the warning memory of the hardware check lives there too.
QSettings& DriverInfoStore(const Game& game);

}  // namespace Aurelis
