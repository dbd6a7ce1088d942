/*
 * Finds, for the entries of a patch map, the installed archive that holds the old file, and
 * records that archive's name and the file's size in the entry. For each locale of the run the
 * matching archives are opened and tagged with their names, then the entries are looked up in them
 * and the tag is read back from the file found. The archive objects last for one locale only, but
 * the names are pooled and outlive them. An entry resolved once is marked and skipped from then
 * on, so the first find counts.
 */
#include "Agent/Installer/PatchList/PatchInventory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"

namespace Agent {
namespace Installer {

namespace {

// Rule number k opens its archive with priority 10000 + k, so the third rule gets 10002 even if
// the first two were skipped.
constexpr std::int32_t kInventoryPriority = 10000;

// Pass 0 takes only revert entries and pass 1 only the others. An empty locale matches every
// entry; otherwise the first four characters of the tags must agree.
bool Skips(const PatchEntry& entry, const std::string& locale, int pass) {
    if (entry.isCopyOrMarker || entry.isHDFile || entry.isRevert != (pass == 0)) return true;
    return !locale.empty() && entry.localeTag.compare(0, 4, locale, 0, 4) != 0;
}

// An entry without a subfolder is looked up by its listed name alone. One with a subfolder is
// tried by its full target first, then by its listed name inside the archive open under that
// folder. The caller closes the returned handle; null means not found.
HKFile OpenSource(const PatchEntry& entry, const std::string& installFolder, bool& asTarget) {
    HKFile file = nullptr;
    asTarget = false;
    if (entry.subfolder.empty()) {
        // A file not found leaves the handle null, which is the answer.
        (void)KFileOpenFileInArchive(0, InstallerToBackslashes(entry.listedTarget).c_str(), 0, &file);
        return file;
    }
    if (KFileOpenFileInArchive(0, InstallerToBackslashes(entry.target).c_str(), 0, &file)) {
        asTarget = true;
        return file;
    }
    // "C:/G/" and "deDE\" give "C:/G/deDE", the form in which the open archive is looked up.
    std::string folder = InstallerToSlashes(InstallerStripTrailingSeparators(installFolder + entry.subfolder));
    HKArchive archive = KFileFindOpenArchive(folder.c_str());
    if (archive == 0) return nullptr;
    (void)KFileOpenFileInArchive(archive, InstallerToBackslashes(entry.listedTarget).c_str(), 0, &file);  // as above
    return file;
}

}  // namespace

InstallerStatus ResolvePatchSources(const std::string& locale, const std::string& installFolder, PatchMap& patches,
                                    int pass) {
    for (auto& item : patches) {
        PatchEntry& entry = item.second;
        if (Skips(entry, locale, pass)) continue;
        bool asTarget = false;
        HKFile file = OpenSource(entry, installFolder, asTarget);
        if (file == nullptr) continue;
        if (asTarget) entry.foundAsTarget = true;
        HKArchive archive = 0;
        // The archive and size are asked for while the file is still open; the tag stays usable
        // after closing because it is a pooled name.
        const char* tag = KFileGetFileArchive(file, &archive) ? KFileGetArchiveTag(archive) : nullptr;
        std::int64_t size = KFileGetFileSize(file);
        KFileCloseUnwritten(file);
        // Only the archives this inventory opened carry a tag.
        if (tag == nullptr) continue;
        std::uint32_t found = static_cast<std::uint32_t>(size);
        // Keeps the larger size: a recorded 500 grows to 800 if the file found has 800, but stays
        // 500 if it has 300.
        if (found > entry.sourceSize) entry.sourceSize = found;
        entry.sourceData = tag;
        // Skips tests this flag, so a later pass or locale does not replace the archive found
        // here.
        entry.isCopyOrMarker = true;
    }
    return InstallerStatus();
}

InstallerStatus OpenLocaleArchives(PatcherSpecific& patcher, const std::string& locale,
                                   const std::string& installFolder, PatchMap& patches, const PatchCommand& command) {
    int layout = InstallerGetDataLayoutVersion(installFolder);
    std::vector<ArchiveRule>& rules =
        patcher.GetArchiveRules(installFolder, std::atoi(command.sourceBaseBuild.c_str()), command.patchType);
    std::vector<std::unique_ptr<KVRArchive>> opened;
    for (std::size_t k = 0; k < rules.size(); ++k) {
        const ArchiveRule& rule = rules[k];
        const char key[2] = {rule.datasetFirst, rule.datasetSecond};
        // Both ends of the layout range are included: a rule for 2 to 4 applies to layouts 2, 3
        // and 4.
        if (layout < rule.lowestLayout || layout > rule.highestLayout ||
            !PatcherSpecific::MatchesDataset(key, locale)) {
            continue;
        }
        std::string name;
        patcher.ExpandLocalePattern(name, rule.namePattern, locale, command.destBaseBuild);
        std::string path = InstallerToSlashes(installFolder + name);
        // Has to run before the archive is opened below.
        if (patcher.fixFonts && rule.fixFonts) PatcherSpecific::WipeFontFiles(path);
        auto archive = std::make_unique<KVRArchive>();
        // An archive that does not open is passed over unless its rule requires it; the error then
        // shows just the file name, "x.kvr" for "C:/G/Data/x.kvr".
        if (archive->Open(path.c_str(), kInventoryPriority + static_cast<std::int32_t>(k), 0).IsOk()) {
            (void)KFileSetArchiveTag(archive->Handle(), patcher.InternName(name));  // the archive just opened
            opened.push_back(std::move(archive));
        } else if (rule.required) {
            std::size_t cut = path.find_last_of('/');
            return InstallerStatus::Error(
                InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport}", path.substr(cut + 1).c_str()),
                kDetailOpen);
        }
    }
    // Revert entries are resolved first. For a universal patch it ends there, and the other
    // entries keep no source archive.
    InstallerStatus status = ResolvePatchSources(locale, installFolder, patches, 0);
    if (status.IsError() || command.universal) return status;
    return ResolvePatchSources(locale, installFolder, patches, 1);
}

InstallerStatus InventoryPatchSources(PatcherSpecific& patcher, const std::string& installFolder, PatchMap& patches,
                                      const PatchCommand& command) {
    LocaleList locales;
    InstallerStatus status = patcher.SelectPatchLocales(locales, installFolder, patches);
    if (status.IsError()) return status;
    for (std::size_t i = 0; i < locales.size() && i < static_cast<std::size_t>(kMaxLocales); ++i) {
        // An empty entry ends the list, even if more tags follow.
        if (locales[i].empty()) break;
        InstallerStatus opened = OpenLocaleArchives(patcher, locales[i], installFolder, patches, command);
        if (opened.IsError()) return opened;
    }
    return status;
}

}  // namespace Installer
}  // namespace Agent
