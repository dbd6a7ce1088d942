// The installer's own data: its data archives (in the bundle or on an
// installation disc), the per-process extraction folder they are unpacked
// into, the list of temporary paths removed at the end of the next run, the
// look-up of a data file by name, the install-media layout ("InstallCD"
// folders with global, per-language and per-locale variants) and the
// language names those paths use.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

enum DataArchiveKind {
    kPreloadUIData = 1,
    kMainUIData = 2,
    kInstallerData = 3,
};

// Opens the data archive of the kind with priority 2000 and, where the
// settings ask for it (downloaded data by default), checks the deployment's
// signature before anything is read from it; a missing archive
// of a web or discless installation, or a disc wait ended by a stop, is a
// cancel with an empty message.
InstallerStatus OpenInstallerDataArchive(KVRArchive& archive, int kind, std::uint32_t flags);
// The name patch archives are signed under (the last part of "{PublicKey}").
constexpr const char* kPatchSignatureName = "ARCHIVE";
// The deployment's signature on an open data archive, where the settings ask
// for it (downloaded data; data on a disc or other ejectable media by its
// own setting), without a name or under the patch archives' name; a failure
// closes the archive: "{File%sIsCorrupt}".
InstallerStatus InstallerCheckDataArchive(KVRArchive& archive, const std::string& path, bool fromDisc,
                                          const char* where);
// A folder (its entries below the prefix) or one file of the kind's archive,
// into the extraction folder; kind 3 names are extracted once per folder.
InstallerStatus ExtractInstallerData(const std::string& name, bool isFolder, int kind, std::uint32_t flags);
// One archived file to `destination`, never over anything already there.
InstallerStatus ExtractKVRFile(HKArchive archive, const std::string& name, const std::string& destination);

// Backslash form with a trailing '\'; made 0700 inside the private
// temporary folder on first use, "" while it cannot be made.
std::string InstallerGetTempDataFolder();
// The next use makes a new folder; the names extracted so far are forgotten.
void InstallerResetTempDataFolder();
InstallerStatus InstallerAddTemporaryPath(const std::string& path);
// Files first, then the (empty) folders in list order; the list is emptied.
void InstallerDeleteTemporaryPaths();
// A file, or a folder with its whole content (a folder's entries before
// the folder), onto the temporary paths. Slash form.
void InstallerAddTemporaryTree(const std::string& root);
// Moves the extraction folder and its content onto the temporary paths and
// resets it (the end of a run).
void InstallerRetireTempDataFolder();

// The bundle folder, then (unless `status` is an error) the extraction
// folder, each with the bundle language first; the name unchanged when none
// holds it. Slash form.
std::string FindInstallerDataFile(const std::string& name, const InstallerStatus& status);

class InstallMediaIndex {
public:
    // Built from the preload archive; rebuilt when the product code, the
    // locale code or the language changes.
    static const InstallMediaIndex& Get();
    // The name relative to the deepest index prefix (or the extraction
    // folder) it starts with, in backslash form, ".wav" as ".ogg".
    std::string GetOutputName(const std::string& name) const;
    const std::vector<std::string>& Prefixes() const { return m_prefixes; }
    // Builds from an open archive (empty when 0).
    void Build(HKArchive archive);

private:
    void Scan(HKArchive archive, const std::string& base);
    bool Try(HKArchive archive, const std::string& prefix);

    std::vector<std::string> m_prefixes;
};

// The archive-internal path of a media file, "" when the archive holds none.
std::string ResolveInstallMediaPath(HKArchive archive, const std::string& name);

// "English", "de_DE", "frFR"... to a four-letter code; "enUS" otherwise.
std::string InstallerLanguageToLocale(const char* text);
std::string InstallerGetSystemLocale();
std::string InstallerGetBundleLanguage();
// The first of `available` that the user's languages ask for ($LANGUAGE,
// $LC_ALL, $LC_MESSAGES, $LANG, in that order), else the first available.
// Names are locale codes ("deDE"), "de_DE" forms or language names.
std::string PreferredLocalization(const std::vector<std::string>& available);

// Argument 17 joined to the data folder when it has no root, with a trailing
// backslash; "" when the slot is empty.
std::string InstallerStartupInstallPath();

}  // namespace Installer
}  // namespace Agent
