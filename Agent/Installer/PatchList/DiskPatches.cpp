// The "root" target of the generated file list: loose files patched on the
// disk, whole files copied from the patch archive, and reverted files
// patched from the game's base archive.
#include <set>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/Script/InstallerStrings.h"
#include "Agent/Installer/Script/LineFiles.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

std::string X(const std::string& text) { return InstallerEscapeXML(text); }

class DiskPatchWriter {
public:
    DiskPatchWriter(PatcherSpecific& patcher, LineWriter& writer, const std::string& installFolder,
                    const LocaleList& locales, PatchMap& patches)
        : patcher_(patcher), writer_(writer), installFolder_(installFolder), locales_(locales), patches_(patches) {
        for (std::size_t i = 0; i < locales.size() && i < static_cast<std::size_t>(kMaxLocales); ++i) {
            if (locales[i].empty()) break;
            count_ = i + 1;
        }
    }

    void Line(const std::string& text) { WriteListLine(writer_, status_, text); }
    InstallerStatus& Status() { return status_; }
    void HardDrivePatches();
    void CopyPatches();
    void BaseArchivePatches(const PatchCommand& command);

private:
    std::string EntryFolder(const PatchEntry& entry) const {
        return entry.isUninstallerFile ? patcher_.uninstallFolder : installFolder_;
    }
    static std::string WrittenName(const PatchMap::value_type& item) {
        return item.second.extra.empty() ? item.first : item.second.extra;
    }
    static bool Matches(const PatchEntry& entry, const std::string& locale) {
        return entry.localeTag == "base" || entry.localeTag == locale;
    }
    bool SkipsUninstaller(const PatchEntry& entry) const {
        return entry.isUninstallerFile && patcher_.uninstallFolder.empty();
    }
    bool Any(bool revert) const {
        for (const auto& item : patches_) {
            if (item.second.isHDFile && item.second.isRevert == revert) return true;
        }
        return false;
    }
    void PatchLine(const char* indent, const std::string& input0, const PatchMap::value_type& item);
    bool BaseArchivePatchesFor(std::size_t index, const PatchCommand& command, std::set<const PatchEntry*>& written);

    PatcherSpecific& patcher_;
    LineWriter& writer_;
    const std::string& installFolder_;
    const LocaleList& locales_;
    PatchMap& patches_;
    std::size_t count_ = 0;
    InstallerStatus status_;
};

void DiskPatchWriter::PatchLine(const char* indent, const std::string& input0, const PatchMap::value_type& item) {
    const PatchEntry& entry = item.second;
    Line(MakeFormattedString(
        "%s%s<repack_into type=\"file\" conflict=\"replace\"%s><repack type=\"patch\" "
        "input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" /></repack_into>%s",
        indent, "", entry.isRunOnce ? " uninstall=\"skip\"" : "", X(input0).c_str(), X(entry.source).c_str(),
        X(EntryFolder(entry) + WrittenName(item)).c_str(), entry.sourceSize, ""));
}

void DiskPatchWriter::HardDrivePatches() {
    for (std::size_t i = 0; i < count_; ++i) {
        const std::string& locale = locales_[i];
        Line(MakeFormattedString("    <!-- patching HD files for %s from the hard drive -->", X(locale).c_str()));
        for (auto it = patches_.begin(); it != patches_.end();) {
            const PatchEntry& entry = it->second;
            if (!Matches(entry, locale) || !entry.isHDFile || entry.isRevert) {
                ++it;
                continue;
            }
            if (!SkipsUninstaller(entry)) PatchLine("    ", EntryFolder(entry) + entry.target, *it);
            it = patches_.erase(it);
        }
    }
}

void DiskPatchWriter::CopyPatches() {
    if (!Any(false)) return;
    Line("    <!-- copy patching HD files -->");
    Line("\t  <repack_into type=\"file\" conflict=\"replace\">");
    for (auto it = patches_.begin(); it != patches_.end();) {
        const PatchEntry& entry = it->second;
        if (!PatcherSpecific::IsLocaleListed(entry.localeTag, locales_) || !entry.isHDFile || entry.isRevert ||
            entry.sourceData != nullptr) {
            ++it;
            continue;
        }
        Line(MakeFormattedString("\t\t\t<repack type=\"copypatch\" input0_channel1=\"%s\" to=\"%s\" size=\"%u?\" />",
                                 X(entry.source).c_str(), X(EntryFolder(entry) + it->first).c_str(), entry.sourceSize));
        it = patches_.erase(it);
    }
    Line("\t  </repack_into>");
}

bool DiskPatchWriter::BaseArchivePatchesFor(std::size_t index, const PatchCommand&,
                                            std::set<const PatchEntry*>& written) {
    const std::string& locale = locales_[index];
    std::string name = patcher_.GetBaseArchivePath(locale);
    std::string base = installFolder_ + name;
    bool withArchive = patcher_.RequiresArchiveFile(locale, patcher_.toolsPatch ? true : patcher_.standalonePatch);
    if (patcher_.IsStreamingPatch() && withArchive && !name.empty() &&
        !Tarnwell::File::IsRegularFile(InstallerToSlashes(base).c_str())) {
        status_.Fold(InstallerStatus::Error(
            InstallerFormatLocalized("{File%sNotFound} {ContactTechSupport}", name.c_str()), kDetailOpen));
        return false;
    }
    Line("    <!-- patching HD files from base.KVR -->");
    if (withArchive) {
        Line(MakeFormattedString("    <archive origin=\"root\" channel=\"0\" path=\"%s\">", X(base).c_str()));
    }
    bool laterLocale = index + 1 < count_;
    for (auto it = patches_.begin(); it != patches_.end();) {
        const PatchEntry& entry = it->second;
        if (!Matches(entry, locale) || !entry.isHDFile) {
            ++it;
            continue;
        }
        bool isBase = entry.localeTag == "base";
        if (!SkipsUninstaller(entry) && !(isBase && written.count(&entry) != 0)) {
            PatchLine("     ", entry.target, *it);
            if (isBase) written.insert(&entry);
        }
        if (isBase && laterLocale) {
            ++it;
        } else {
            it = patches_.erase(it);
        }
    }
    if (withArchive) Line("    </archive>");
    return true;
}

void DiskPatchWriter::BaseArchivePatches(const PatchCommand& command) {
    if (!Any(true)) return;
    std::set<const PatchEntry*> written;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!patcher_.PatchesHDFilesFrom(installFolder_, locales_[i])) continue;
        if (!BaseArchivePatchesFor(i, command, written)) return;
    }
}

}  // namespace

InstallerStatus WritePatchedDiskFiles(PatcherSpecific& patcher, LineWriter& writer, const std::string& installFolder,
                                      const LocaleList& locales, PatchMap& patches, const PatchCommand& command) {
    DiskPatchWriter disk(patcher, writer, installFolder, locales, patches);
    disk.Line("");
    disk.Line(SeparatorLine(3));
    disk.Line("   <!-- Patching to files on disk -->");
    disk.Line(SeparatorLine(3));
    disk.Line("   <target location=\"root\">");
    if (!command.universal) disk.HardDrivePatches();
    if (disk.Status().IsError()) return disk.Status();
    disk.CopyPatches();
    disk.BaseArchivePatches(command);
    if (disk.Status().IsError()) return disk.Status();
    disk.Line("   </target>");
    return disk.Status();
}

}  // namespace Installer
}  // namespace Agent
