// The choices of one installation and what the Agent found when it checked
// them: the client's form (source, game folder, languages, licence) and the
// game's minimum specification, each check with its own code. The client
// posts configurations until every check passes and it marks them final;
// only then may the installation start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Json/Elements.h"

namespace Agent {

// The machine facts the minimum specification is held against (replaceable
// in tests).
struct MachineFacts {
    bool osSupported = true;  // the installer's rule for this system
    std::string osVersion;    // "%d.%d.%d.%d"
    uint64_t memoryBytes = 0;
    int32_t physicalCores = 1;
    uint64_t cpuHertz = 0;
};
MachineFacts CurrentMachineFacts();

class InstallerHandshaking {
public:
    // Runs the checks and decides whether the installation may start.
    void Evaluate(const MachineFacts& machine);
    bool IsReady() const { return ready; }
    // 3 beta, 2 public test, 1 retail.
    int GetProductVariant() const { return beta ? 3 : ptr ? 2 : 1; }

    // Applies one posted configuration; false when a page or the
    // requirements held a member of a rejected type (the acceptable ones
    // stay applied). Evaluates in every case.
    bool ApplyConfig(const json::Object& config);
    bool ApplyConfig(const json::Object& config, const MachineFacts& machine);
    // "response_uri", then "result_uri" when ready, else the form pages.
    void WriteAnswer(json::Object& result, const std::string& uid) const;

    bool ready = false;
    bool finalized = false;
    std::string product, patchUrl;
    double installProgressPercent = 0, tomeDownloadProgressPercent = 0;
    bool beta = false, ptr = false, preinstalled = false;

    std::string requiredSystemVersion, requiredServicePack;
    uint64_t requiredRam = 0;
    std::vector<uint64_t> requiredCpuSpeed;
    std::string machineVersion;
    uint64_t machineRam = 0;
    int32_t machineCores = 1;
    uint64_t machineCpuSpeed = 0;
    int32_t specError = 0;

    std::string eulaUrl;
    bool eulaAccepted = false;
    int32_t eulaError = 0;

    std::string tomeDir, tomePath, tomeTorrent;
    int32_t tomeError = 0;

    std::string defaultFolder, dirname, gameDir;
    bool replaceInstall = false;
    int64_t requiredSpace = -1;
    int32_t folderError = 0, folderWarning = 0;

    std::vector<std::string> defaultLanguages, offeredLanguages, selectedLanguages;
    int32_t languageError = 0;

private:
    void CheckGameFolder();
    int32_t CheckFolderPath() const;
    void CheckFolderAccessAndSpace();
    void CheckLanguages();
    void CheckSource();
    void CheckSpecification(const MachineFacts& machine);
    bool CheckOS(const MachineFacts& machine);
    bool CheckMemory(const MachineFacts& machine);
    bool CheckCpu(const MachineFacts& machine);

    bool ApplyMember(const std::string& name, const json::UnknownElement& value);
    bool ApplyForm(const json::Object& form);
    bool ApplyEulaPage(const json::Object& page);
    bool ApplySourcePage(const json::Object& page);
    bool ApplyFolderPage(const json::Object& page);
    bool ApplyLanguagePage(const json::Object& page);
    bool ApplyRequirements(const json::Object& requirements);

    void WriteForm(json::Object& result) const;
    void WriteRequirements(json::Object& result) const;
};

// The stored configuration with a posted one folded in: the short-cut keys
// move to their form pages, objects merge member by member, the posted value
// wins.
json::Object MergeInstallConfig(const json::Object& stored, const json::Object& posted);

// "%d.%d.%d.%d" (four numbers) into the array; false otherwise.
bool ParseVersionNumbers(const std::string& text, int count, int32_t* out);

// The part of a folder path that exists (the path, else its nearest existing
// ancestor, else "/"), ending in a separator.
std::string ExistingFolderOf(const std::string& path);

}  // namespace Agent
