/*
 * Writes the uninstall file of an installation, either from scratch or by copying the old one with
 * this run's changes. Both operations register their path in ConflictCheck, build the whole text
 * in memory during Execute, write it to the working file, and publish the uninstaller's path in
 * Postflight. The entries come from the conflict manager's change sets, so Execute must follow the
 * conflict checks of the operations it should list. For an update, the XML updater receives the
 * old file as parser events and adds the new entries just before the root element closes.
 */
#include "Agent/Installer/Operations/UninstallData.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint64_t kUninstallDiskSpace = 65536;
constexpr float kUninstallDuration = 262144.0f;

std::string Escaped(const std::string& text) { return InstallerEscapeXML(text); }

// No separator is added between the target path and the relative one.
std::string FullPath(const std::string& relative) { return GetInstallerState().targetPath + relative; }

// Both operations take a single path attribute, so they share this factory. Each T gets its own
// static table, and the object is handed out before parsing, so the caller holds it even on an
// error.
template <class T>
InstallerStatus MakeWithPath(FileOperation*& out, const char** attributes) {
    static const AttributeParser<T> table{
        {"path",
         [](T& op, const char* v) {
             op.path = GetSymbols().Expand(v);
             return InstallerStatus();
         }},
    };
    auto* op = new T();
    out = op;
    return table.ParseAll(*op, attributes);
}

// Succeeds for any non-empty path; the second argument only names the class in the error text.
InstallerStatus PathNotSpecified(const std::string& path, const char* where) {
    if (!path.empty()) return InstallerStatus();
    return InstallerStatus::Error(
        InstallerFormatLocalized("Path not specified. {ContactTechSupport} (%s::Validate)", where));
}

// Registers the uninstall file itself with the shared defer information, as a file that is not
// optional.
InstallerStatus Register(const std::string& path) {
    return GetConflictManager().AddFileOrWarn(GetInstallerState().passNumber, FullPath(path), DeferUninstallInfo(),
                                              ConflictResolution::SharedReplace(), false);
}

// The published name is fixed and does not depend on the path attribute, which names the data
// file.
void PublishUninstallPath() { GetStatusBoard().SetUninstallPath(GetInstallerState().targetPath + "Uninstall.exe"); }

// Added entries are inserted before replaced ones. A map insert keeps an existing key, so a path
// found in both sets keeps the information from the added one. The removed sets stay in sets for
// the updater.
void Collect(ChangeSets& sets, UninstallEntries& files, UninstallEntries& folders) {
    GetConflictManager().CheckBalance(true, sets);
    files.insert(sets.addedFiles.begin(), sets.addedFiles.end());
    files.insert(sets.replacedFiles.begin(), sets.replacedFiles.end());
    folders.insert(sets.addedFolders.begin(), sets.addedFolders.end());
    folders.insert(sets.replacedFolders.begin(), sets.replacedFolders.end());
}

}  // namespace

// A static object, so the pointer stays valid for as long as any map of entries holds it.
const UninstallInfo* DeferUninstallInfo() {
    static const UninstallInfo shared{kUninstallOption, std::string()};
    return &shared;
}

// Elements are written out as queued, one per line and without escaping, so each must already be
// complete, escaped XML.
std::vector<std::string>& ExtraUninstallElements() {
    static std::vector<std::string> elements;
    return elements;
}

// Gives the attributes without a leading space, and an empty string for an unlisted type. Only the
// plain recursive type carries a message; the forced one ignores it.
std::string UninstallAttributes(const UninstallInfo& info) {
    switch (info.type) {
        case kUninstallNever: return "type=\"skip\"";
        case kUninstallOption: return "type=\"defer\"";
        case kUninstallRecursive:
            if (info.message.empty()) return "type=\"recursive\"";
            return "type=\"recursive\" option_message=\"" + Escaped(info.message) + "\"";
        case kUninstallForceRecursive: return "type=\"force_recursive\"";
        default: return std::string();
    }
}

// Entries that are never uninstalled are left out altogether. The information pointers are
// followed without a test, so they must not be null.
std::string UninstallEntryLines(const UninstallEntries& files, const UninstallEntries& folders) {
    std::string out;
    for (const auto& e : files) {
        if (e.second->type == kUninstallNever) continue;
        std::string attributes = UninstallAttributes(*e.second);
        std::string path = Escaped(InstallerToSlashes(e.first));
        // A path containing ".lnk" in lower case is taken for a shortcut and marked optional:
        // "Menu\Game.lnk" gets optional="1", "Menu\Game.exe" does not.
        bool shortcut = e.first.find(".lnk") != std::string::npos && attributes.find("optional=") == std::string::npos;
        out += "<uninstall_file path=\"" + path + "\" " + attributes + (shortcut ? " optional=\"1\"" : "") + " />\r\n";
    }
    for (const auto& e : folders) {
        if (e.second->type == kUninstallNever) continue;
        out += "<uninstall_folder path=\"" + Escaped(InstallerToSlashes(e.first)) + "\" " +
               UninstallAttributes(*e.second) + " />\r\n";
    }
    return out;
}

// No create flag is passed, so the working file is expected to exist. Opening it also empties it,
// which is why callers finish the text first.
InstallerStatus InstallerWriteWorkingFile(const std::string& path, const std::string& text) {
    std::string disk = InstallerToSlashes(path);
    // The working file is reached beneath the run's folders, never through a link.
    int fd = ConflictDisk::OpenFile(GetConflictManager().Locate(disk), O_WRONLY | O_TRUNC);
    InstallerStatus failed = InstallerStatus::Error(
        InstallerFormatLocalized("{CouldntCreateFile%s} (InstallerWriteWorkingFile)", disk.c_str()), kDetailWrite);
    if (fd < 0) return failed;
    std::size_t done = 0;
    // A write may take only part of the text, so the loop goes on from the count done: after 4096
    // of 5000 bytes it offers the last 904. An interrupted call is repeated; any other failure
    // leaves the count short.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == text.size();
    // The close stands first in the condition so the descriptor is released even after a failed
    // write. A failing close also makes the whole write fail.
    ok = ::close(fd) == 0 && ok;
    return ok ? InstallerStatus() : failed;
}

InstallerStatus CreateUninstallData::Create(FileOperation*& out, const char** attributes) {
    return MakeWithPath<CreateUninstallData>(out, attributes);
}

InstallerStatus CreateUninstallData::Validate() { return PathNotSpecified(path, "CreateUninstallData"); }

InstallerStatus CreateUninstallData::CalculateDiskSpaceAndInstallDuration() {
    diskSpace = kUninstallDiskSpace;
    installDuration = kUninstallDuration;
    return InstallerStatus();
}

InstallerStatus CreateUninstallData::ConflictCheck() { return Register(path); }

// The working path is confined before anything is gathered, so a bad path costs no work. Values
// placed here are escaped, whereas the localization table and the queued elements go in as they
// come.
InstallerStatus CreateUninstallData::Execute() {
    std::string working;
    InstallerStatus s =
        GetConflictManager().GetConfinedWorkingPath(GetInstallerState().passNumber, FullPath(path), working);
    if (!s.IsOk()) return s;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    text += "<uninstall product=\"" + Escaped(GetInstallerProductData().Expand("{AddRemoveProgramsKey}")) + "\">\r\n";
    text += "<localization>\r\n" + GetInstallerLocalization().WriteTableText() + "</localization>\r\n";
    ChangeSets sets;
    UninstallEntries files, folders;
    Collect(sets, files, folders);
    text += UninstallEntryLines(files, folders);
    for (const std::string& e : ExtraUninstallElements()) text += e + "\r\n";
    text += "</uninstall>\r\n";
    return InstallerWriteWorkingFile(working, text);
}

InstallerStatus CreateUninstallData::Postflight() {
    PublishUninstallPath();
    return InstallerStatus();
}

InstallerStatus UpdateUninstallData::Create(FileOperation*& out, const char** attributes) {
    return MakeWithPath<UpdateUninstallData>(out, attributes);
}

InstallerStatus UpdateUninstallData::Validate() { return PathNotSpecified(path, "UpdateUninstallData"); }

InstallerStatus UpdateUninstallData::CalculateDiskSpaceAndInstallDuration() {
    diskSpace = kUninstallDiskSpace;
    installDuration = kUninstallDuration;
    return InstallerStatus();
}

InstallerStatus UpdateUninstallData::ConflictCheck() {
    // There is nothing to update without a target path or without a file left by an earlier pass.
    // Execute and Postflight go by this flag, so ConflictCheck must run before them.
    skipped = GetInstallerState().targetPath.empty() ||
              GetConflictManager().GetPriorObjectKind(GetInstallerState().passNumber, FullPath(path)) != kKindFile;
    return skipped ? InstallerStatus() : Register(path);
}

// Reads the copy from the previous pass and writes the working file of this one. The write waits
// for a successful parse, so a damaged old file does not empty the working file.
InstallerStatus UpdateUninstallData::Execute() {
    if (skipped) return InstallerStatus();
    ConflictManager& manager = GetConflictManager();
    int pass = GetInstallerState().passNumber;
    std::string working;
    InstallerStatus s = manager.GetConfinedWorkingPath(pass, FullPath(path), working);
    std::string old = manager.GetPreviousPassPath(pass, FullPath(path));
    if (s.IsOk()) {
        UninstallXMLUpdater updater;
        s = updater.LoadFromFile(InstallerToSlashes(old).c_str());
        if (s.IsOk()) s = InstallerWriteWorkingFile(working, updater.Text());
    }
    // A damaged or missing uninstall file never stops the install.
    if (s.Code() > kWarning) s = InstallerStatus(kWarning, s.Message());
    return s;
}

InstallerStatus UpdateUninstallData::Postflight() {
    if (!skipped) PublishUninstallPath();
    return InstallerStatus();
}

// Takes the change sets once, at construction, so every conflict check must be done by then. A
// path that was both added and replaced stays in the list to append.
UninstallXMLUpdater::UninstallXMLUpdater() {
    Collect(m_sets, m_files, m_folders);
    // Only added ones are appended; replaced ones the old file lacks stay out.
    for (const auto& e : m_sets.replacedFiles) {
        if (m_sets.addedFiles.count(e.first) == 0) m_files.erase(e.first);
    }
    for (const auto& e : m_sets.replacedFolders) {
        if (m_sets.addedFolders.count(e.first) == 0) m_folders.erase(e.first);
    }
}

// A start tag is written without its closing bracket until the next event shows whether the
// element has content. That lets an empty element end in the short form.
void UninstallXMLUpdater::ClosePending(const char* with) {
    if (!m_pending) return;
    m_pending = false;
    m_text += with;
}

InstallerStatus UninstallXMLUpdater::StartDocument() {
    m_text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    return InstallerStatus();
}

// Closes the parent's tag, decides whether this element is dropped, then copies it if it is not.
// Attributes arrive as name and value pointers in turn, ended by a null name.
InstallerStatus UninstallXMLUpdater::StartElement(const char* name, const char** attributes) {
    ClosePending(">");
    std::string element = name ? name : "";
    bool isFile = element == "uninstall_file", isFolder = element == "uninstall_folder";
    if (isFile || isFolder || element == "uninstall") {
        std::string value;
        for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
            std::string key = a[0];
            if (key == "path") {
                // Entries are written with forward slashes while the change sets are searched with
                // backslashes, so "Data/a.bin" must become "Data\a.bin" to match.
                value = InstallerToBackslashes(a[1] ? a[1] : "");
                break;
            }
            if (key == "product") {
                value = a[1] ? a[1] : "";
                break;
            }
        }
        if (!value.empty() && isFile) {
            // Skipping starts at this element's own depth, and only when no outer skip is active,
            // so a nested entry cannot move the mark. With the mark at 1, depths 1 and deeper are
            // not written. Without a skip the mark is -1, which Writing compares as the largest
            // unsigned number, so everything is written.
            if (m_sets.removedFiles.count(value) != 0 && Writing()) m_skipDepth = m_depth;
            // The old file already lists this path, so it must not be appended again at the end.
            m_files.erase(value);
        }
        if (!value.empty() && isFolder) {
            if (m_sets.removedFolders.count(value) != 0 && Writing()) m_skipDepth = m_depth;
            m_folders.erase(value);
        }
    }
    if (Writing()) {
        m_text += "<" + element;
        std::string product = GetInstallerProductData().Expand("{ProductName}");
        for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
            // Every attribute of the root uninstall element is given the current product name;
            // other elements keep their own values.
            std::string value = element == "uninstall" ? product : std::string(a[1] ? a[1] : "");
            m_text += std::string(" ") + a[0] + "=\"" + Escaped(value) + "\"";
        }
        m_pending = true;
    }
    // Depth is counted for skipped elements too, or the end of the skip could not be found.
    ++m_depth;
    return InstallerStatus();
}

InstallerStatus UninstallXMLUpdater::CharacterData(const char* text, int length) {
    if (!Writing()) return InstallerStatus();
    ClosePending(">");
    // The parser's text comes with a length, so exactly that many characters are taken. It arrives
    // decoded and has to be escaped again.
    m_text += Escaped(std::string(text, static_cast<std::size_t>(length)));
    return InstallerStatus();
}

InstallerStatus UninstallXMLUpdater::EndElement(const char* name) {
    // Lowered first, so the depth here equals the one StartElement saw for the same element.
    --m_depth;
    if (Writing()) {
        // Depth 0 is the root. The remaining entries go in before its end tag, and a root without
        // content has its start tag closed first so they land inside it.
        if (m_depth == 0) {
            ClosePending(">\r\n");
            m_text += UninstallEntryLines(m_files, m_folders);
            m_text += std::string("</") + name + ">";
        } else if (m_pending) {
            ClosePending(" />");
        } else {
            m_text += std::string("</") + name + ">";
        }
    }
    // Cleared only after the Writing test above, so the end tag of a dropped element is left out
    // as well and copying resumes with whatever follows it.
    if (m_depth == m_skipDepth) m_skipDepth = -1;
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
