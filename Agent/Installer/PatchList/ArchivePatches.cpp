// The "user" target's archive part of the generated file list: the head of
// the backup archives, and per locale one or more patch archive containers
// with delete markers, whole-file copy patches and binary patches of files
// taken from the installed archives. With splitting on, a locale's first
// container takes every other block of 100 entries.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <set>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kSplitBlock = 100;

std::string X(const std::string& text) { return InstallerEscapeXML(text); }

// Compares at most the first four characters and minds case: "enUS" matches "enUSx" but not
// "enus".
bool SameTag(const std::string& a, const std::string& b) { return std::strncmp(a.c_str(), b.c_str(), 4) == 0; }

// Advances the counter; true when the entry waits for the next container.
bool SkippedBySplit(bool split) {
    if (!split) return false;
    std::uint32_t before = PatchSplitCounter()++;
    // Blocks alternate by the counter's value before the step. Entries 0 to 99 wait, 100 to 199
    // are taken, 200 to 299 wait again. Without splitting the counter does not move at all.
    return (before / kSplitBlock) % 2 == 0;
}

// Holds references to the caller's locals, so it must not outlive the loop pass that made it. The
// status is shared too: an error from any line written here is seen by WriteContainer and its
// caller.
struct ContainerContext {
    PatcherSpecific& patcher;
    LineWriter& writer;
    const PatchCommand& command;
    const std::string& locale;
    const std::string& container;
    bool split;
    InstallerStatus& status;

    void Line(const std::string& text) { WriteListLine(writer, status, text); }
    // Writes a line only when the extension differs from the last one, which the calling loop
    // keeps, so a run of files of one kind gets a single message.
    void Progress(const std::string& key, std::string& lastExtension) {
        std::string text;
        if (MakeProgressText(false, PatchKeyExtension(key), lastExtension, container, text)) {
            Line(MakeFormattedString("      <progress message=\"%s\" />", text.c_str()));
        }
    }
};

void WriteKvrCopyRepacks(ContainerContext& c) { c.Line("     <!-- migrate previous files -->"); }

void WriteCopyPatchRepacks(ContainerContext& c, PatchMap& copies) {
    c.Line("     <!-- apply copypatches -->");
    std::string lastExtension = "<none>";
    for (auto it = copies.begin(); it != copies.end();) {
        const PatchEntry& entry = it->second;
        // The split test stands last because it moves the counter; entries of other locales and HD
        // files must not use up places in a block.
        if (!SameTag(entry.localeTag, c.locale) || entry.isHDFile || SkippedBySplit(c.split)) {
            ++it;
            continue;
        }
        c.Progress(it->first, lastExtension);
        c.Line(MakeFormattedString("     <repack type=\"copypatch\" input0_channel1=\"%s\" to=\"%s\" size=\"%u?\" />",
                                   X(entry.source).c_str(), X(it->first).c_str(), entry.sourceSize));
        // Erasing marks the entry as done and is what lets the container loop end. `entry` refers
        // into the erased node, so it must not be used after this.
        it = copies.erase(it);
    }
}

void OpenVersionArchives(ContainerContext& c, const std::string& view) {
    for (int i = 0; i < 4; ++i) {
        // The first archive has no number and the others start at 2: Patch, Patch-2, Patch-3,
        // Patch-4.
        std::string pattern = i == 0 ? std::string("Versions\\Base$\\Patch.NDMArchive")
                                     : MakeFormattedString("Versions\\Base$\\Patch-%d.NDMArchive", i + 1);
        std::string path;
        c.patcher.ExpandLocalePattern(path, pattern, c.locale, c.command.destBaseBuild);
        // Only opens the elements. WritePatchRepacks closes them after the entries nested inside.
        c.Line(MakeFormattedString("     <archive origin=\"target\" channel=\"0\" path=\"%s\"%s optional=\"1\">",
                                   X(InstallerStripTrailingSeparators(path)).c_str(), view.c_str()));
    }
}

void WritePatchRepacks(ContainerContext& c, PatchMap& patches, const std::set<std::string>& archives) {
    for (const std::string& archive : archives) {
        bool opened = false;
        bool versions = false;
        std::string lastExtension = "<none>";
        for (auto it = patches.begin(); it != patches.end();) {
            const PatchEntry& entry = it->second;
            if (!SameTag(entry.localeTag, c.locale) || entry.isHDFile || entry.isCopy || SkippedBySplit(c.split) ||
                entry.sourceData == nullptr || archive != entry.sourceData) {
                ++it;
                continue;
            }
            // Opened at the first entry that is really written, so an archive whose entries all
            // wait or belong elsewhere leaves no empty element.
            if (!opened) {
                std::string view;
                // The first entry written decides the view for the whole archive element;
                // subfolders of later entries are not looked at.
                if (!entry.subfolder.empty() && c.command.patchIndex > 0) {
                    view = MakeFormattedString(" view=\"%s\"", X(entry.subfolder).c_str());
                }
                c.Line(MakeFormattedString("     <!-- apply patches to data from %s -->", X(archive).c_str()));
                c.Line(MakeFormattedString("     <archive origin=\"target\" channel=\"0\" path=\"%s\">",
                                           X(archive).c_str()));
                if (!view.empty()) OpenVersionArchives(c, view);
                opened = true;
                // Remembered outside the block because `view` is gone when the closing tags are
                // written.
                versions = !view.empty();
            }
            c.Progress(it->first, lastExtension);
            c.Line(MakeFormattedString(
                "      <repack type=\"patch\" input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" />",
                X(entry.foundAsTarget ? entry.target : entry.listedTarget).c_str(), X(entry.source).c_str(),
                X(it->first).c_str(), entry.sourceSize));
            it = patches.erase(it);
        }
        if (opened) c.Line("     </archive>");
        // Must match the four elements opened by OpenVersionArchives; a change to one count needs
        // the other.
        for (int i = 0; versions && i < 4; ++i) c.Line("     </archive>");
    }
}

// One container of a locale; false when a writer failed.
bool WriteContainer(ContainerContext& c, PatchMap& patches, PatchMap& copies) {
    c.Line("");
    c.Line(SeparatorLine(4, true));
    c.Line(MakeFormattedString("    <!-- Write patches to %s -->", X(c.container).c_str()));
    c.Line(SeparatorLine(4, true));
    c.Line(MakeFormattedString(
        "    <repack_into type=\"kvr\" options=\"type_and_creator/R!kvRoE!\" conflict=\"replace\" container=\"%s\">",
        X(c.container).c_str()));
    WriteDeleteMarkers(c.writer, patches, c.locale, c.status);
    if (c.status.IsError()) return false;
    WriteKvrCopyRepacks(c);
    if (c.status.IsError()) return false;
    c.Line("     <!-- ========== apply patches ========== -->");
    std::set<std::string> archives;
    // Has to run before both writers: `copies` starts empty for each locale and nothing else here
    // can fill it, and `archives` drives the outer loop of the patch writer. The set gives each
    // archive once, in sorted order.
    CollectLocaleEntries(patches, copies, archives, c.locale);
    WriteCopyPatchRepacks(c, copies);
    if (c.status.IsError()) return false;
    WritePatchRepacks(c, patches, archives);
    if (c.status.IsError()) return false;
    c.Line("    </repack_into>");
    return true;
}

// Whether the locale still has entries for a container, in either map.
bool HasWork(const PatchMap& patches, const PatchMap& copies, const std::string& locale) {
    // Both maps count, for copy patches held back by splitting also need a further container.
    return PatcherSpecific::HasNonHDEntryForLocale(patches, locale) ||
           PatcherSpecific::HasNonHDEntryForLocale(copies, locale);
}

}  // namespace

std::uint32_t& PatchSplitCounter() {
    // Starts at 0 and is not reset between locales, so a locale after one that counted 150 entries
    // begins in the middle of a block.
    static std::uint32_t counter = 0;
    return counter;
}

bool MakeProgressText(bool migrating, const std::string& extension, std::string& lastExtension,
                      const std::string& containerPath, std::string& text) {
    // Letter case is ignored, and `text` is left alone when the extension has not changed.
    if (strcasecmp(extension.c_str(), lastExtension.c_str()) == 0) return false;
    lastExtension = extension;
    // An extension "ogg" looks up "MeaningOfExtensionOGG"; an extension without an entry falls
    // back to a general text.
    std::string key = "MeaningOfExtension" + InstallerToUpper(extension);
    if (!GetInstallerLocalization().Has(key.c_str())) key = "UnknownExtension";
    std::string meaning = Format::ExpandChecked(GetInstallerLocalization(), ("{" + key + "}").c_str());
    // Either kind of slash counts, so "Data\enUS\patch.KVR" shows as "patch.KVR"; a path without
    // one is kept whole.
    std::size_t cut = containerPath.find_last_of("/\\");
    std::string file = cut == std::string::npos ? containerPath : containerPath.substr(cut + 1);
    text = migrating ? InstallerFormatLocalized("{Migrating%sInto%s}", meaning.c_str(), file.c_str())
                     : InstallerFormatLocalized("{Installing%sInto%s}", meaning.c_str(), file.c_str());
    // Already escaped for XML here, so Progress puts it into the attribute as it is; escaping
    // again would double the entities.
    text = X(text);
    return true;
}

InstallerStatus WriteBackupRebuild(PatcherSpecific& patcher, LineWriter& writer, const LocaleList& locales,
                                   const PatchCommand& command) {
    InstallerStatus status;
    WriteListLine(writer, status, "");
    WriteListLine(writer, status, SeparatorLine(4));
    WriteListLine(writer, status, "    <!-- Update (rebuild) backup.KVR archives -->");
    WriteListLine(writer, status, SeparatorLine(4));
    if (patcher.ignoreBackupKvr) return status;
    // An empty locale ends the list, and one without a base archive is passed over. The first with
    // a base archive ends the loop.
    for (std::size_t i = 0; i < locales.size() && i < static_cast<std::size_t>(kMaxLocales); ++i) {
        if (locales[i].empty()) break;
        if (!patcher.HasBaseArchive(locales[i])) continue;
        // No product rebuilds a backup archive: an empty name ends the section.
        patcher.GetBackupArchivePath(locales[i], command.destBaseBuild, command.patchType);
        break;
    }
    return status;
}

InstallerStatus WriteArchivePatches(PatcherSpecific& patcher, LineWriter& writer, const std::string&,
                                    const LocaleList& locales, const PatchCommand& command, PatchMap& patches) {
    InstallerStatus status;
    WriteListLine(writer, status, "");
    WriteListLine(writer, status, SeparatorLine(4));
    WriteListLine(writer, status, "    <!-- Update patch.KVR archives -->");
    WriteListLine(writer, status, SeparatorLine(4));
    for (std::size_t i = 0; i < locales.size() && i < static_cast<std::size_t>(kMaxLocales); ++i) {
        const std::string& locale = locales[i];
        if (locale.empty() || patches.empty()) break;
        // Numbering starts again from the command's index for each locale and rises by one per
        // container.
        int index = command.patchIndex;
        bool first = true;
        // Lives outside the container loop so that copy patches held back from the first container
        // reach the next one.
        PatchMap copies;
        // With splitting, 250 copy patches and a counter at 0, the first container takes entries
        // 100 to 199. The second no longer splits and takes 0 to 99 and 200 to 249, which empties
        // the map.
        while (HasWork(patches, copies, locale)) {
            const char* name = patcher.GetPatchArchiveName(strcasecmp(locale.c_str(), "base") == 0, index, locale,
                                                           command.destBaseBuild, command.patchType);
            // No name for a further container ends this locale, and its remaining entries stay in
            // `patches`.
            if (name == nullptr || name[0] == '\0') break;
            // Copied into a local string because the context keeps only a reference to it.
            std::string container = name;
            // Only a locale's first container may split. If later ones did too, entries could be
            // held back again and again.
            ContainerContext c{patcher, writer, command, locale, container, first && patcher.allowPatchSplitting,
                               status};
            if (!WriteContainer(c, patches, copies)) return status;
            ++index;
            first = false;
        }
    }
    return status;
}

}  // namespace Installer
}  // namespace Agent
