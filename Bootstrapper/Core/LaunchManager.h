// The setup's options: the control file beside the bundle, then the command
// line, gathered into one table (a command-line option replaces a line of
// the same name) and applied to the flags here and to the setup paths.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace Bootstrapper {

class SetupLog;

enum LaunchOption : int {
    kOptionInvalid = 0,
    kOptionAgentDir,
    kOptionRpntDir,
    kOptionClientDir,
    kOptionDebug,
    kOptionPatchUrl,
    kOptionSetupDir,
    kOptionSpawned,
    kOptionTomePath,
    kOptionKillAgent,
    kOptionAgentUrl,
    kOptionProcessPath,
    kOptionElevated,
    kOptionError,
    kOptionMfilUrl,
    kOptionLatestVersion,
    kOptionFixPermissions,
    kOptionIgr,
    kOptionForceUpdate,
    kOptionMigrate,
    kOptionCount
};

// The option's name with its leading "--".
const char* OptionName(LaunchOption option);

class LaunchManager {
public:
    LaunchManager() = default;
    LaunchManager(const LaunchManager&) = delete;
    LaunchManager& operator=(const LaunchManager&) = delete;

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // The last release destroys the object.
    void Release();

    // The control file, then argv[1..], then the table applied.
    void Parse(int argc, const char* const argv[]);
    // The control file's text (as ReadControlFile gives it) as option lines.
    void ParseControlText(const std::string& text);
    void ParseArgument(const char* argument);
    void ApplyOptions();

    // Adds the option with the value when add is set and the table lacks it.
    void SetOption(LaunchOption option, const std::string& value, bool add);
    void RemoveOption(LaunchOption option);
    std::string BuildArgumentString() const;
    // Starts a new copy of the setup with the whole table as one argument
    // ("--elevated" always among it).
    bool RelaunchSetup(const char* programPath, bool elevate);

    static bool IsSetupProcessName();
    static bool IsMigrationSetup();
    static bool IsIgrSetup();

    const std::map<std::string, std::string>& Options() const { return m_options; }

    bool debug = false;
    bool spawned = false;
    bool elevated = false;
    bool killAgent = false;
    bool fixPermissions = false;
    bool forceUpdate = false;
    std::int32_t errorNumber = 0;
    std::string manifestUrl;
    std::int32_t latestVersion = 0;

private:
    ~LaunchManager() = default;
    void ParseOption(const std::string& token);
    void Apply(LaunchOption option, const std::string& value);

    std::map<std::string, std::string> m_options;
    std::atomic<std::uint32_t> m_refCount{1};
};

// Removes blanks, form feeds, line ends, tabs and double quotes at both ends.
std::string TrimOption(const std::string& text);

}  // namespace Bootstrapper
