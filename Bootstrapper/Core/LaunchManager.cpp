/*
 * Gathers option text into a name-to-value table, turns the table into flags and setup paths, and
 * writes it back as text for a new copy of the setup. Parsing only fills the table; nothing takes
 * effect until ApplyOptions runs, so the control file has to be read before the command line for
 * the latter to win. RelaunchSetup sends the merged table as a single argument, which
 * ParseArgument in the new copy splits up again. The process-name tests at the end don't use the
 * table.
 */
#include "Bootstrapper/Core/LaunchManager.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "Bootstrapper/Core/Launch.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/Versioner.h"

namespace Bootstrapper {
namespace {

// Indexed by LaunchOption, so the order must match the enum. A new enum value without a name here
// would leave a null pointer, from which ApplyOptions would build a string.
const char* const kOptionNames[kOptionCount] = {
    "invalid",   "--agentdir",      "--rpntdir",        "--clientdir", "--debug",       "--patchurl", "--setupdir",
    "--spawned", "--tomepath",      "--killagent",      "--agenturl",  "--processpath", "--elevated", "--error",
    "--mfilurl", "--latestversion", "--fixpermissions", "--igr",       "--forceupdate", "--migrate",
};

constexpr const char* kTrimSet = " \f\n\r\t\v\"";

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const char* OptionName(LaunchOption option) {
    return option > kOptionInvalid && option < kOptionCount ? kOptionNames[option] : "";
}

// Only the ends are trimmed; blanks and quotes inside the text stay. Text made up of nothing but
// trimmed characters gives an empty string.
std::string TrimOption(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kTrimSet);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(kTrimSet) - first + 1);
}

void LaunchManager::Release() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void LaunchManager::Parse(int argc, const char* const argv[]) {
    ParseControlText(ReadControlFile(SetupLog::Get()));
    SetupLog& log = SetupLog::Get();
    log.Write("Parsing command line...");
    for (int i = 1; i < argc; ++i) ParseArgument(argv[i]);
    log.Printf("Command line parsed. After overrides, %d arguments in effect.", int(m_options.size()));
    ApplyOptions();
}

void LaunchManager::ParseControlText(const std::string& control) {
    SetupLog& log = SetupLog::Get();
    const std::string text = TrimOption(control);
    log.Write("Parsing control file...");
    for (std::size_t start = 0; start < text.size();) {
        // After the first line, start rests on the line end that closed the previous one, so the
        // search begins one character later; otherwise it would find the same line end again and
        // never advance.
        std::size_t end = text.find('\n', start + 1);
        if (end == std::string::npos) end = text.size();
        // Control file lines carry no dashes, so they are added here: "debug" becomes "--debug". A
        // blank line leaves just "--" and is dropped by the length test.
        const std::string token = "--" + TrimOption(text.substr(start, end - start));
        if (token.size() > 2) {
            log.Printf("Found argument '%s'.", token.c_str());
            ParseOption(token);
        }
        start = end;
    }
    log.Printf("Control file parsed. %d arguments found.", int(m_options.size()));
}

// One argument may hold several options, as the string from BuildArgumentString does: --debug
// --error="5" is cut at each "--" into two tokens. Text before the first "--" is ignored, and a
// null argument counts as empty.
void LaunchManager::ParseArgument(const char* argument) {
    const std::string text = argument ? argument : "";
    for (std::size_t start = text.find("--"); start != std::string::npos;) {
        const std::size_t next = text.find("--", start + 1);
        const std::string token = text.substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (token.size() > 2) {
            SetupLog::Get().Printf("Found argument '%s'.", token.c_str());
            ParseOption(token);
        }
        start = next;
    }
}

void LaunchManager::ParseOption(const std::string& token) {
    if (token.compare(0, 2, "--") != 0) return;
    // Only the first '=' separates name and value, so a value such as a URL may contain more of
    // them. Without one, the whole token is the name and the value is empty.
    const std::size_t equals = token.find('=');
    const std::string name = TrimOption(token.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : TrimOption(token.substr(equals + 1));
    m_options[name] = value;
}

void LaunchManager::ApplyOptions() {
    for (const auto& entry : m_options) {
        for (int option = kOptionAgentDir; option < kOptionCount; ++option) {
            const std::string name = kOptionNames[option];
            // Compares without regard to case and only over the length of the known name, so
            // "--Debug" and "--debugging" both count as --debug. The first match in enum order
            // wins, so no name should be the beginning of a later one.
            if (strncasecmp(entry.first.c_str(), name.c_str(), name.size()) == 0) {
                Apply(LaunchOption(option), entry.second);
                break;
            }
        }
    }
    // Comes after the loop so that every path given as an option is already set.
    SetupPaths::Get().DetectTome();
}

// An option without a case changes nothing here but stays in the table and is passed on to a
// relaunched copy.
void LaunchManager::Apply(LaunchOption option, const std::string& value) {
    SetupPaths& paths = SetupPaths::Get();
    switch (option) {
        case kOptionAgentDir:
            paths.SetAgentFolder(value);
            paths.agentFolderSet = true;
            break;
        case kOptionRpntDir:
            paths.SetServiceFolder(value);
            paths.serviceFolderSet = true;
            break;
        case kOptionClientDir:
            paths.clientFolder = value;
            paths.clientFolderSet = true;
            break;
        case kOptionDebug: debug = true; break;
        case kOptionPatchUrl:
            paths.patchUrl = value;
            paths.patchUrlSet = true;
            break;
        case kOptionSetupDir:
            paths.SetSetupFolder(value);
            paths.setupFolderSet = true;
            break;
        case kOptionSpawned: spawned = true; break;
        case kOptionTomePath: paths.tomePath = value; break;
        case kOptionKillAgent: killAgent = true; break;
        case kOptionProcessPath:
            paths.SetProcessPath(value);
            // A process path implies a spawned copy, even without --spawned.
            spawned = true;
            break;
        case kOptionElevated: elevated = true; break;
        case kOptionError: errorNumber = std::atoi(value.c_str()); break;
        case kOptionMfilUrl: manifestUrl = value; break;
        case kOptionLatestVersion: latestVersion = std::atoi(value.c_str()); break;
        case kOptionFixPermissions: fixPermissions = true; break;
        case kOptionIgr:
        // Both options write the same field. The table is applied in name order, not in the order
        // given, so with --igr and --migrate both present the folder of --migrate remains.
        case kOptionMigrate: paths.migrationFolder = value; break;
        case kOptionForceUpdate: forceUpdate = true; break;
        default: break;
    }
}

// An existing entry keeps its value. The empty name that OptionName gives for an invalid option is
// refused.
void LaunchManager::SetOption(LaunchOption option, const std::string& value, bool add) {
    const char* name = OptionName(option);
    if (!add || !*name || m_options.count(name)) return;
    m_options[name] = value;
}

void LaunchManager::RemoveOption(LaunchOption option) { m_options.erase(OptionName(option)); }

// Values are put in quotes and empty ones left out, for example --debug --error="5"; ParseOption
// trims the quotes off again when the new copy reads the string.
std::string LaunchManager::BuildArgumentString() const {
    std::string text;
    for (const auto& entry : m_options) {
        const std::string name = TrimOption(entry.first);
        const std::string value = TrimOption(entry.second);
        if (name.empty()) continue;
        if (!text.empty()) text += ' ';
        text += name;
        if (!value.empty()) text += "=\"" + value + "\"";
    }
    return text;
}

bool LaunchManager::RelaunchSetup(const char* programPath, bool elevate) {
    // Must come before the string is built, or the new copy would not get --elevated. It is added
    // whichever elevation mode is chosen below.
    SetOption(kOptionElevated, "", true);
    const std::string arguments = BuildArgumentString();
    SetupLog::Get().Printf("Spawning elevated Setup with argument string: \n%s", arguments.c_str());
    Tarnwell::Process::LaunchRequest request;
    request.arguments.push_back(arguments);
    request.elevationMode = elevate ? Tarnwell::Process::kElevateAdmin : Tarnwell::Process::kElevateAsCaller;
    return LaunchProgram(programPath, request, nullptr);
}

bool LaunchManager::IsSetupProcessName() {
    return Lower(SetupPaths::Get().GetProcessBaseName()).find("setup") != std::string::npos;
}

bool LaunchManager::IsMigrationSetup() {
    // The blank before the word is part of the match: "Setup Migration" qualifies,
    // "SetupMigration" does not.
    return IsSetupProcessName() &&
           Lower(SetupPaths::Get().GetProcessBaseName()).find(" migration") != std::string::npos;
}

bool LaunchManager::IsIgrSetup() {
    return IsSetupProcessName() && Lower(SetupPaths::Get().GetProcessBaseName()).find(" igr") != std::string::npos;
}

}  // namespace Bootstrapper
