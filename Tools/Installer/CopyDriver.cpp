/*
 * Turns the command's arguments into one file-copying operation, appends it to the engine's list
 * and lets the installer's phase runner drive it. The operation's methods build on each other:
 * Validate opens the archives and lists their files, ConflictCheck creates the target and checks
 * each listed name against it, and Execute builds a copy chain per file towards that same target.
 * The install path and engine are process-wide state, so they are set before the phases start and
 * reset after the result is taken.
 */
#include "CopyDriver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Agent/Installer/Pipeline/CopyChains.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/FileOperation.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/FileTargets.h"

using namespace Agent::Installer;

namespace CopyDriver {

namespace {

struct Item {
    // Borrowed from an archive held in m_archives, so an item is usable only while that archive
    // object lives.
    HKArchive archive;
    std::string name;
};

// Copies every listed file of the archives into the install folder.
class CopyArchives : public FileOperation {
public:
    CopyArchives(std::vector<std::string> paths, std::string install, double cancelAt)
        : m_paths(std::move(paths)), m_install(std::move(install)), m_cancelAt(cancelAt) {}
    // Once current, the target is the run's to release.
    ~CopyArchives() override {
        if (m_target && !m_current) (void)m_target->ReleaseTarget();  // never opened: nothing was written
    }
    const char* ClassName() const override { return "CopyArchives"; }
    int GetFlags() override { return FlagWaitForJobsBefore | FlagWaitForJobsAfter; }

    InstallerStatus Validate() override {
        InstallerStatus status;
        for (const std::string& path : m_paths) {
            m_archives.push_back(std::make_unique<KVRArchive>());
            status.Fold(m_archives.back()->Open(path.c_str(), 100, 0));
            if (!status.IsOk()) return status;
            KVREnumerator names;
            status.Fold(names.Open(m_archives.back()->Handle(), "", kEnumFiles | kEnumRecursive));
            // An empty name ends the listing.
            for (std::string name; status.IsOk() && names.Enumerate(name).IsOk() && !name.empty();) {
                // Names that start with '(' are left out here, so they are neither
                // conflict-checked nor copied, and don't count towards the weight or the cancel
                // point.
                if (name[0] != '(') m_items.push_back({m_archives.back()->Handle(), name});
            }
        }
        return status;
    }
    InstallerStatus ConflictCheck() override {
        EnterTarget();
        m_target = new FileTarget(ConflictResolution{kConflictReplace, ""}, UninstallInfo::Default());
        InstallerStatus status;
        for (const Item& item : m_items) {
            status.Fold(m_target->ConflictCheckFile(InstallerToBackslashes(item.name)));
            if (!status.IsOk()) break;
        }
        return status;
    }
    InstallerStatus Execute() override {
        EnterTarget();
        SetCurrentRepackTarget(m_target);
        // From here the destructor must leave the target alone, even if a later chain fails.
        m_current = true;
        InstallerJobController& controller = GetInstallerJobController();
        InstallerEngine& engine = GetInstallerEngine();
        InstallerStatus status;
        RepackJobInfo info;
        // Each file gets an equal share of the operation's duration: 4 files and a duration of 2
        // give 0.5 each. The empty case avoids a division by zero.
        info.weight = m_items.empty() ? 0.0f : installDuration / float(m_items.size());
        for (std::size_t i = 0; i < m_items.size() && status.IsOk() && !engine.IsStopRequested(); ++i) {
            // The fraction is of the file count: 0.5 of 5 files gives 2.5, so the mark is first
            // set at index 3, after three chains. That file still reaches BuildCopyChain, because
            // a stop is tested only at the head of the loop. A negative value disables this, and
            // 1.0 is never reached.
            if (m_cancelAt >= 0.0 && double(i) >= m_cancelAt * double(m_items.size())) engine.MarkCanceled();
            RepackSource from;
            from.names[0] = m_items[i].name;
            RepackDestination to;
            to.target = m_target;
            to.name = InstallerToBackslashes(m_items[i].name);
            status.Fold(BuildCopyChain(m_items[i].archive, 0, controller, from, to, info));
            // Draining inside the loop keeps the backlog of a large archive bounded instead of
            // leaving it all to the end.
            if (status.IsOk() && controller.IsAboveHighWater()) status.Fold(engine.DrainJobs(true));
        }
        return status;
    }

private:
    // What the pass and target elements around a repack set in every phase.
    void EnterTarget() {
        GetInstallerState().passNumber = 1;
        GetInstallerState().targetPath = m_install;
    }

    std::vector<std::string> m_paths;
    std::string m_install;
    double m_cancelAt;
    // Held by pointer so that growing the list never moves an opened archive whose handle the
    // items carry.
    std::vector<std::unique_ptr<KVRArchive>> m_archives;
    std::vector<Item> m_items;
    FileTarget* m_target = nullptr;
    bool m_current = false;
};

// Removes the first "name value" pair and returns the value, so {"a", "--install", "d"} yields "d"
// and leaves {"a"}. A name in last place has no value and is not matched. An absent option and an
// empty value both give an empty string.
std::string TakeOption(std::vector<std::string>& args, const char* name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != name) continue;
        std::string value = args[i + 1];
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        return value;
    }
    return std::string();
}

}  // namespace

int Run(std::vector<std::string> args) {
    std::string folder = TakeOption(args, "--install");
    std::string cancel = TakeOption(args, "--cancel-at");
    std::string threads = TakeOption(args, "--compute-threads");
    // The options are out by now, so what remains is the archive list. 64 lies outside the
    // documented results; main answers it with the usage text.
    if (args.empty() || folder.empty()) return 64;
    std::error_code ignored;
    std::string install =
        InstallerEnsureTrailingChar(InstallerToBackslashes(std::filesystem::absolute(folder, ignored).string()), '\\');
    InstallerState& state = GetInstallerState();
    state.installLocation = install;
    GetInstallerEngine().installFolder = install;
    // The pools are made once per process: the thread count given here holds.
    if (!threads.empty()) GetInstallerJobController().Setup(std::atoi(threads.c_str()) + 2);
    std::vector<std::string> paths;
    for (const std::string& a : args) paths.push_back(std::filesystem::absolute(a, ignored).string());
    // With no cancel option, -1 fails Execute's test for zero or more, so nothing is canceled.
    GetInstallerEngine().operations.Append(
        std::make_unique<CopyArchives>(paths, install, cancel.empty() ? -1.0 : std::atof(cancel.c_str())));
    StatusList statuses;
    bool ok = InstallerRunPhases(statuses);
    for (const InstallerStatus& s : statuses) std::fprintf(stderr, "%s\n", StatusText(s).c_str());
    // Taken before the resets below, since the engine's own state tells a cancel from a failure.
    int result = ok ? 0 : GetInstallerEngine().WasCanceled() ? 2 : 1;
    GetInstallerEngine().ResetJobs();
    ResetInstallerObjects();
    return result;
}

}  // namespace CopyDriver
