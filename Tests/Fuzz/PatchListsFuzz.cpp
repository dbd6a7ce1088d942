// Fuzz target: any bytes as the lists of a patch archive and as its patch
// command file ("patch.cmd"). The first byte picks the reader; the lists
// that look entries up get a patch map read from the same bytes first.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchLists.h"
#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Run/ResetObjects.h"

using namespace Agent::Installer;

namespace {

// An empty install folder, removed at exit: the version conditions find no
// files in it. A plain array, so it outlives every destructor that runs
// before the removal.
char g_installFolder[] = "/tmp/patch-lists-fuzz-XXXXXX";

const std::string& InstallFolder() {
    static const std::string folder = [] {
        if (!mkdtemp(g_installFolder)) std::abort();
        std::atexit([] { std::filesystem::remove_all(g_installFolder); });
        return std::string(g_installFolder) + "/";
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    ResetInstallerObjects();
    AVPatcherSpecific patcher;
    PatchMap patches;
    HDFileMap hdFiles;
    NoCaseNameSet names;
    const PatchArchive archive{0, "patch/"};
    // Any answer will do: the target looks for crashes and leaks.
    switch (data[0] % 7) {
        case 0: (void)ReadPatchListText(patches, archive, bytes); break;
        case 1:
            (void)ReadPatchListText(patches, archive, bytes);
            (void)ReadRevertListText(patches, bytes);
            break;
        case 2:
            (void)ReadPatchListText(patches, archive, bytes);
            (void)ReadHDFilesListText(patches, hdFiles, names, bytes);
            break;
        case 3: (void)ReadReuseListText(patcher, bytes); break;
        case 4: (void)ReadMigrateListText(patcher, bytes); break;
        case 5: (void)ReadDeleteListText(names, bytes); break;
        default: {
            PatchCommand command;
            (void)ReadPatchCommandText(patcher, InstallFolder(), bytes, command);
        }
    }
    ResetInstallerObjects();
    return 0;
}
