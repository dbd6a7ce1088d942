/*
 * Decides whether the machine meets the product's requirements and how much disk space the install
 * needs. The version tests expand a product symbol to a list, pick one required version from it
 * and compare the running system with that. CheckSystemRequirements does not repeat those tests:
 * it reads the named conditions, which must have been set before, and records what falls short on
 * the status board.
 */
#include "Agent/Installer/Script/SystemRequirements.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <memory>

#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {
constexpr const char* kSupported = "Linux_SupportedOS";
constexpr const char* kRecommended = "Linux_RecommendedOS";

bool Meets(const char* symbol, const Shared::OSVersion& running) {
    InstallerProductData& data = GetInstallerProductData();
    // A product that does not define the symbol makes no demand, so each version passes.
    if (!data.Has(symbol)) return true;
    Shared::OSVersion required;
    ParseOSVersionList(data.Expand(std::string("{") + symbol + "}"), running, required);
    return Shared::OSVersion::Compare(running, required) >= 0;
}

// The numbers of one entry (-1 for an absent group); false when it does not match.
bool MatchEntry(const std::string& text, long long numbers[6]) {
    // Up to four numbers, then an optional service pack, then free text after a blank:
    // "10,4,11-SP2 note" gives 10, 4, 11, -1, 2, -1.
    static const char* kPattern = R"(^(\d+)(?:,(\d+))?(?:,(\d+))?(?:,(\d+))?(?:-SP(\d+)(?:,(\d+))?)?(?:\s+.*)?$)";
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Compiled once and kept for the process, so it is never freed.
    static pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    if (code == nullptr) return false;
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> match(
        pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(), nullptr) < 0) {
        return false;
    }
    PCRE2_SIZE* at = pcre2_get_ovector_pointer(match.get());
    std::uint32_t pairs = pcre2_get_ovector_count(match.get());
    for (std::uint32_t i = 0; i < 6; ++i) {
        numbers[i] = -1;
        // Group 0 is the whole match, so number i comes from group i + 1. An optional group that
        // took no part has no offsets to read.
        if (i + 1 >= pairs || at[2 * (i + 1)] == PCRE2_UNSET) continue;
        std::string digits = text.substr(at[2 * (i + 1)], at[2 * (i + 1) + 1] - at[2 * (i + 1)]);
        // Numbers too long for the field count as absent.
        if (digits.size() <= 9) numbers[i] = std::atoll(digits.c_str());
    }
    return true;
}

Shared::OSVersion Running() {
    Shared::OSVersion v;
    v.GetCurrent();
    return v;
}
}  // namespace

void ParseOSVersionList(const std::string& list, const Shared::OSVersion& running, Shared::OSVersion& out) {
    // Starts above real entries so that the first one replaces it. A list with no readable entry
    // yields this 99,99, which an ordinary system does not reach.
    Shared::OSVersion lowest(99, 99, 0, 0, 0, 0);
    std::int32_t Shared::OSVersion::*fields[] = {&Shared::OSVersion::major,    &Shared::OSVersion::minor,
                                                 &Shared::OSVersion::revision, &Shared::OSVersion::fourth,
                                                 &Shared::OSVersion::spMajor,  &Shared::OSVersion::spMinor};
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop; an empty list gives one empty
    // piece, skipped below.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string text = list.substr(start, end - start);
        start = end + 1;
        long long numbers[6];
        if (text.empty() || !MatchEntry(text, numbers)) continue;
        for (int i = 0; i < 6; ++i) {
            // A group given as -1 leaves its field as it was.
            if (numbers[i] >= 0) out.*fields[i] = static_cast<std::int32_t>(numbers[i]);
        }
        if (Shared::OSVersion::Compare(out, lowest) < 0) lowest = out;
        if (out.major == running.major && out.minor == running.minor) return;
    }
    out = lowest;
}

bool IsSupportedOSVersion(const Shared::OSVersion& running) { return Meets(kSupported, running); }

bool IsRecommendedOSVersion(const Shared::OSVersion& running) { return Meets(kRecommended, running); }

bool IsSupportedOS() { return IsSupportedOSVersion(Running()); }

bool IsRecommendedOS() { return IsRecommendedOSVersion(Running()); }

// Only an unsupported system fails the check. Too little memory is recorded on the board, yet the
// answer is still true. A product may opt out, and then nothing is recorded.
bool CheckSystemRequirements() {
    BaseProductSpecific* product = GetInstallerEngine().Product();
    if (product != nullptr && product->SkipsSystemRequirements()) return true;
    Conditions& conditions = GetConditions();
    if (conditions.IsSet("SupportedOS")) {
        if (!conditions.IsSet("RecommendedOS") || !conditions.IsSet("EnoughRAM") || !conditions.IsSet("EnoughCPU")) {
            CheckMemoryRequirement();
        }
        return true;
    }
    GetStatusBoard().SetRequirements("NewerOperatingSystem", std::string(), std::string());
    GetStatusBoard().SetError(Code(AgentError::kSpecOS), std::string());
    return false;
}

void CheckMemoryRequirement() {
    if (GetConditions().IsSet("EnoughRAM")) return;
    GetStatusBoard().SetError(Code(AgentError::kSpecMemory), std::string());
    // Read back first so that the os and cpu texts already on the board survive when the memory
    // text is set.
    Requirements now = GetStatusBoard().GetRequirements();
    GetStatusBoard().SetRequirements(now.os, now.cpu, "MacOSXRequiredMemory");
}

// Without the symbol, the total of the engine's operations is used instead.
std::uint64_t InstallerGetRequiredSpace() {
    InstallerProductData& data = GetInstallerProductData();
    if (!data.Has("RequiredSpace")) return GetInstallerEngine().operations.GetTotalDiskSpace();
    std::uint64_t value = 0;
    // Builds the number digit by digit, "250" going 2, 25, 250, so the symbol must expand to
    // decimal digits only. Empty text gives 0.
    for (char c : data.Expand("{RequiredSpace}")) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

bool IsExistingInstallFolder(const std::string& folder, const std::string& bundleName) {
    std::string f = InstallerToBackslashes(folder);
    // The closing separator lets bundleName be appended directly: "/Games" and "Foo.app" are
    // tested as "/Games/Foo.app".
    if (f.empty() || f.back() != '\\') f += '\\';
    f = InstallerToSlashes(f);
    return Tarnwell::File::IsDirectory(f.c_str()) && Tarnwell::File::GetPathType((f + bundleName).c_str()) != 0;
}

bool IsRedMipExtractionEnabled() {
    InstallerProductData& data = GetInstallerProductData();
    // Off when the symbol is missing, and also when its text does not start with a nonzero number,
    // as atoi then gives 0.
    return data.Has("EnableRedMipExtraction") && std::atoi(data.Expand("{EnableRedMipExtraction}").c_str()) != 0;
}

}  // namespace Installer
}  // namespace Agent
