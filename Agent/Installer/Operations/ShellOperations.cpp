/*
 * Builds the shell operations of a file list from their attributes, so that a list holding them
 * parses and validates. Their data mostly stays in the operation's own fields. The exception is
 * the games explorer guid, which passes through the installer state from the registering element
 * to the tasks created after it. Task names and files use a wider text expansion than the other
 * attributes.
 */
#include "Agent/Installer/Operations/ShellOperations.h"

#include "Agent/Installer/Script/AttributeHandlers.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

namespace {

template <class T>
using Table = AttributeParser<T>;

// Makes a handler for task names and files, which may come from the product data or the page texts
// as well as from symbols.
template <class T>
typename Table<T>::Handler TaskText(std::string T::*field) {
    return [field](T& op, const char* v) {
        op.*field = ExpandTaskText(v);
        return InstallerStatus();
    };
}

// Shared by both task types. Without the attribute, the field keeps its default of true.
template <class T>
InstallerStatus AllUsers(T& op, const char* v) {
    op.allUsers = AttributeFlag(GetSymbols().Expand(v).c_str());
    return InstallerStatus();
}

}  // namespace

std::string ExpandTaskText(const char* text) {
    std::string given = text ? text : "";
    // Each fallback starts again from the given text, not from the previous result. When the
    // symbols change the text to something non-empty, that result stands. When they turn it into
    // empty text, the product data is skipped, since the text did change, and the page texts are
    // tried. Null counts as empty text.
    std::string r = GetSymbols().Expand(given);
    if (r == given) r = GetInstallerProductData().Expand(given);
    if (r.empty()) r = GetPageLocalization().Expand(given);
    return r;
}

// Copies the guid at construction, so the registering element must be parsed before the task is
// created. A guid set later does not reach existing tasks.
GamesExplorerTask::GamesExplorerTask() : guid(GetInstallerState().gamesExplorerGuid) {}

InstallerStatus RegisterInGamesExplorer::Create(FileOperation*& out, const char** attributes) {
    static const Table<RegisterInGamesExplorer> table{
        {"guid",
         [](RegisterInGamesExplorer&, const char* v) {
             // Written to the shared state during parsing, not in a phase, because the task
             // constructor reads it from there. The operation itself keeps no guid.
             GetInstallerState().gamesExplorerGuid = GetSymbols().Expand(v);
             return InstallerStatus();
         }},
        {"executable", ExpandedText(&RegisterInGamesExplorer::executable)},
    };
    return MakeOperation(table, out, attributes);
}

InstallerStatus GamesExplorerPlayTask::Create(FileOperation*& out, const char** attributes) {
    static const Table<GamesExplorerPlayTask> table{
        {"name", TaskText<GamesExplorerPlayTask>(&GamesExplorerPlayTask::name)},
        {"file", TaskText<GamesExplorerPlayTask>(&GamesExplorerPlayTask::file)},
        {"args", ExpandedText(&GamesExplorerPlayTask::arguments)},
        {"working_dir", ExpandedText(&GamesExplorerPlayTask::workingFolder)},
        {"all_users", &AllUsers<GamesExplorerPlayTask>},
    };
    return MakeOperation(table, out, attributes);
}

InstallerStatus GamesExplorerSupportTask::Create(FileOperation*& out, const char** attributes) {
    // Takes no arguments or working folder, unlike the play task.
    static const Table<GamesExplorerSupportTask> table{
        {"name", TaskText<GamesExplorerSupportTask>(&GamesExplorerSupportTask::name)},
        {"file", TaskText<GamesExplorerSupportTask>(&GamesExplorerSupportTask::file)},
        {"all_users", &AllUsers<GamesExplorerSupportTask>},
    };
    return MakeOperation(table, out, attributes);
}

InstallerStatus RegisterFileAssociation::Create(FileOperation*& out, const char** attributes) {
    static const Table<RegisterFileAssociation> table{
        {"extension", ExpandedText(&RegisterFileAssociation::extension)},
        {"file_type", ExpandedText(&RegisterFileAssociation::fileType)},
        {"executable", ExpandedText(&RegisterFileAssociation::executable)},
        {"icon_index", ExpandedText(&RegisterFileAssociation::iconIndex)},
    };
    return MakeOperation(table, out, attributes);
}

InstallerStatus WindowsFirewallAddApp::Create(FileOperation*& out, const char** attributes) {
    static const Table<WindowsFirewallAddApp> table{
        {"display_name", ExpandedText(&WindowsFirewallAddApp::displayName)},
        {"executable", ExpandedText(&WindowsFirewallAddApp::executable)},
    };
    return MakeOperation(table, out, attributes);
}

// Replaces the base check, which accepts everything. The executable is tested first, so an element
// missing both texts reports the executable.
InstallerStatus WindowsFirewallAddApp::Validate() {
    if (executable.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Executable left unspecified. {ContactTechSupport} (WindowsFirewallAddApp::Validate)"));
    }
    if (displayName.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Display name left unspecified. {ContactTechSupport} (WindowsFirewallAddApp::Validate)"));
    }
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
