// The "root" target of the generated file list: loose files patched on the
// disk, whole files copied from the patch archive, and reverted files
// patched from the game's base archive.
#include <set>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

std::string X(const std::string& text) { return InstallerEscapeXML(text); }

// Writes the "root" target in up to three passes over one shared PatchMap. A pass erases the
// entries it has dealt with, so the map always holds what is still unwritten and the order of the
// passes decides which one gets an entry. The folder, locale list and map are held by reference
// and must outlive the writer.
class DiskPatchWriter {
public:
    DiskPatchWriter(PatcherSpecific& patcher, LineWriter& writer, const std::string& installFolder,
                    const LocaleList& locales, PatchMap& patches)
        : m_patcher(patcher), m_writer(writer), m_installFolder(installFolder), m_locales(locales), m_patches(patches) {
        // The list ends at the first empty locale or at kMaxLocales. {"enUS", "deDE", ""} gives
        // m_count 2, and the loops over locales run to m_count, not to the size of the list.
        for (std::size_t i = 0; i < locales.size() && i < static_cast<std::size_t>(kMaxLocales); ++i) {
            if (locales[i].empty()) break;
            m_count = i + 1;
        }
    }

    void Line(const std::string& text) { WriteListLine(m_writer, m_status, text); }
    InstallerStatus& Status() { return m_status; }
    void HardDrivePatches();
    void CopyPatches();
    void BaseArchivePatches(const PatchCommand& command);

private:
    std::string EntryFolder(const PatchEntry& entry) const {
        return entry.isUninstallerFile ? m_patcher.uninstallFolder : m_installFolder;
    }
    // A non-empty extra replaces the map key as the name of the output file. CopyPatches does not
    // go through here and writes to the key itself.
    static std::string WrittenName(const PatchMap::value_type& item) {
        return item.second.extra.empty() ? item.first : item.second.extra;
    }
    // Entries tagged "base" match whatever the locale, so a loop over several locales meets them
    // again unless they are erased or remembered.
    static bool Matches(const PatchEntry& entry, const std::string& locale) {
        return entry.localeTag == "base" || entry.localeTag == locale;
    }
    // Without an uninstall folder, EntryFolder would return an empty string and the line would
    // name a path with no folder in front.
    bool SkipsUninstaller(const PatchEntry& entry) const {
        return entry.isUninstallerFile && m_patcher.uninstallFolder.empty();
    }
    bool Any(bool revert) const {
        for (const auto& item : m_patches) {
            if (item.second.isHDFile && item.second.isRevert == revert) return true;
        }
        return false;
    }
    void PatchLine(const char* indent, const std::string& input0, const PatchMap::value_type& item);
    bool BaseArchivePatchesFor(std::size_t index, const PatchCommand& command, std::set<const PatchEntry*>& written);

    PatcherSpecific& m_patcher;
    LineWriter& m_writer;
    const std::string& m_installFolder;
    const LocaleList& m_locales;
    PatchMap& m_patches;
    std::size_t m_count = 0;
    InstallerStatus m_status;
};

// Both patch passes come through here and differ in input0: HardDrivePatches passes the full path
// of the installed file, BaseArchivePatchesFor the bare target name. input1 is the patch data, and
// run-once entries are marked to be skipped on uninstall.
void DiskPatchWriter::PatchLine(const char* indent, const std::string& input0, const PatchMap::value_type& item) {
    const PatchEntry& entry = item.second;
    Line(MakeFormattedString(
        "%s%s<repack_into type=\"file\" conflict=\"replace\"%s><repack type=\"patch\" "
        "input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" /></repack_into>%s",
        indent, "", entry.isRunOnce ? " uninstall=\"skip\"" : "", X(input0).c_str(), X(entry.source).c_str(),
        X(EntryFolder(entry) + WrittenName(item)).c_str(), entry.sourceSize, ""));
}

// Reverted entries are left for BaseArchivePatches. A "base" entry is written under the first
// locale and erased at once, so later locales do not repeat it.
void DiskPatchWriter::HardDrivePatches() {
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::string& locale = m_locales[i];
        Line(MakeFormattedString("    <!-- patching HD files for %s from the hard drive -->", X(locale).c_str()));
        for (auto it = m_patches.begin(); it != m_patches.end();) {
            const PatchEntry& entry = it->second;
            if (!Matches(entry, locale) || !entry.isHDFile || entry.isRevert) {
                ++it;
                continue;
            }
            // An uninstaller entry with nowhere to go is erased without a line, or the later
            // passes would pick it up. The line must be written before the erase, since entry
            // refers into the map.
            if (!SkipsUninstaller(entry)) PatchLine("    ", EntryFolder(entry) + entry.target, *it);
            it = m_patches.erase(it);
        }
    }
}

void DiskPatchWriter::CopyPatches() {
    if (!Any(false)) return;
    Line("    <!-- copy patching HD files -->");
    Line("\t  <repack_into type=\"file\" conflict=\"replace\">");
    for (auto it = m_patches.begin(); it != m_patches.end();) {
        const PatchEntry& entry = it->second;
        // An entry with sourceData is not a plain whole-file copy, so it stays in the map.
        if (!PatcherSpecific::IsLocaleListed(entry.localeTag, m_locales) || !entry.isHDFile || entry.isRevert ||
            entry.sourceData != nullptr) {
            ++it;
            continue;
        }
        Line(MakeFormattedString("\t\t\t<repack type=\"copypatch\" input0_channel1=\"%s\" to=\"%s\" size=\"%u?\" />",
                                 X(entry.source).c_str(), X(EntryFolder(entry) + it->first).c_str(), entry.sourceSize));
        it = m_patches.erase(it);
    }
    Line("\t  </repack_into>");
}

// Writes the patches of one locale whose input is the base archive. Returns false when that
// archive is missing, with the error already in m_status.
bool DiskPatchWriter::BaseArchivePatchesFor(std::size_t index, const PatchCommand&,
                                            std::set<const PatchEntry*>& written) {
    const std::string& locale = m_locales[index];
    std::string name = m_patcher.GetBaseArchivePath(locale);
    std::string base = m_installFolder + name;
    bool withArchive = m_patcher.RequiresArchiveFile(locale, m_patcher.toolsPatch ? true : m_patcher.standalonePatch);
    // Only a streaming patch looks for the archive up front; other patches write the list without
    // this test.
    if (m_patcher.IsStreamingPatch() && withArchive && !name.empty() &&
        !Tarnwell::File::IsRegularFile(InstallerToSlashes(base).c_str())) {
        m_status.Fold(InstallerStatus::Error(
            InstallerFormatLocalized("{File%sNotFound} {ContactTechSupport}", name.c_str()), kDetailOpen));
        return false;
    }
    Line("    <!-- patching HD files from base.KVR -->");
    if (withArchive) {
        Line(MakeFormattedString("    <archive origin=\"root\" channel=\"0\" path=\"%s\">", X(base).c_str()));
    }
    // A "base" entry must survive until the last locale. With enUS and deDE it is written and
    // remembered at index 0 and kept, then matched again at index 1, found in written, not
    // repeated, and erased. A deDE entry is met at index 1 alone and erased there.
    bool laterLocale = index + 1 < m_count;
    for (auto it = m_patches.begin(); it != m_patches.end();) {
        const PatchEntry& entry = it->second;
        // isRevert is not tested. In a universal patch HardDrivePatches has not run, so ordinary
        // disk patches still in the map are written from the base archive too.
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
            it = m_patches.erase(it);
        }
    }
    if (withArchive) Line("    </archive>");
    return true;
}

// The written set lives across all locales, which is what keeps a "base" entry from being patched
// twice.
void DiskPatchWriter::BaseArchivePatches(const PatchCommand& command) {
    if (!Any(true)) return;
    std::set<const PatchEntry*> written;
    for (std::size_t i = 0; i < m_count; ++i) {
        if (!m_patcher.PatchesHDFilesFrom(m_installFolder, m_locales[i])) continue;
        if (!BaseArchivePatchesFor(i, command, written)) return;
    }
}

}  // namespace

// The order matters: hard drive patches take their entries first, then whole-file copies, then the
// base archive gets the rest. On an error the function returns before the closing target tag, so
// the list is incomplete and the caller must go by the status.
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
