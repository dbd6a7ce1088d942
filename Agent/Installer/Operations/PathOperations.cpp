/*
 * Turns the opening and closing elements of a file list into writes to three shared strings of the
 * installer state: sourcePath, targetPath and basePath. A Create function builds the operation and
 * parses its attributes; the phases then call the operation in list order. For source and target,
 * a location keyword becomes a code at parse time, and that code becomes a folder in each phase
 * that applies it. Other operations read these strings while the same phase walks on, so an
 * opening element has to stand before the operations that depend on it.
 */
#include "Agent/Installer/Operations/PathOperations.h"

#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/KeywordTable.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

namespace {

const KeywordTable& Locations() {
    // Built once, on first use. The null pointer closes the list of keyword and code pairs, so a
    // new pair goes before it.
    static const KeywordTable table = [] {
        KeywordTable t;
        t.Init("root", kLocationRoot, "user", kLocationUser, "uninstall", kLocationUninstall, "desktop",
               kLocationDesktop, "start_menu", kLocationStartMenu, "start_menu_user", kLocationStartMenuUser,
               "start_menu_user_root", kLocationStartMenuUserRoot, "my_documents_user", kLocationMyDocumentsUser,
               "appdata_user", kLocationAppDataUser, "appdata_common", kLocationAppDataCommon,
               static_cast<const char*>(nullptr));
        return t;
    }();
    return table;
}

}  // namespace

// An unknown keyword leaves m_location as it was and fails the parse; a null keyword is reported
// as empty text.
InstallerStatus OpenSourceOrTargetPath::SetLocation(const char* keyword) {
    int code = 0;
    if (!Locations().Lookup(keyword, code)) {
        return InstallerStatus::Error(MakeFormattedString(
            "Unrecognized location \"%s\". (OpenSourceOrTargetPath::SetLocation)", keyword ? keyword : ""));
    }
    m_location = code;
    return InstallerStatus();
}

// Both attribute names feed the same setter, so an element may use either. The operation is put in
// out before parsing, so the caller also receives it when an attribute fails.
InstallerStatus OpenSourceOrTargetPath::Make(OpenSourceOrTargetPath* op, FileOperation*& out, const char** attributes) {
    static const AttributeParser<OpenSourceOrTargetPath> table{
        {"location", [](OpenSourceOrTargetPath& o, const char* v) { return o.SetLocation(v); }},
        {"destination", [](OpenSourceOrTargetPath& o, const char* v) { return o.SetLocation(v); }},
    };
    out = op;
    return table.ParseAll(*op, attributes);
}

// Code 0 means that no location attribute was parsed. Otherwise the folder is set here as well, so
// operations validated later in the list already see it.
InstallerStatus OpenSourceOrTargetPath::Validate() {
    if (m_location == 0) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Location not specified. {ContactTechSupport} (OpenSourceOrTargetPath::Validate)"));
    }
    return InternalExecute();
}

// Looks the folder up anew at each call instead of keeping it. When the lookup fails, the current
// path stays unchanged.
InstallerStatus OpenSourceOrTargetPath::InternalExecute() {
    std::string folder;
    if (!InstallerGetLocationFolder(m_location, folder)) {
        return InstallerStatus::Error("Unknown target location. (OpenSourceOrTargetPath::InternalExecute)");
    }
    SetPath(folder);
    return InstallerStatus();
}

InstallerStatus OpenSourcePath::Create(FileOperation*& out, const char** attributes) {
    return Make(new OpenSourcePath(), out, attributes);
}

void OpenSourcePath::SetPath(const std::string& folder) { GetInstallerState().sourcePath = folder; }

InstallerStatus OpenTargetPath::Create(FileOperation*& out, const char** attributes) {
    return Make(new OpenTargetPath(), out, attributes);
}

void OpenTargetPath::SetPath(const std::string& folder) { GetInstallerState().targetPath = folder; }

InstallerStatus CloseSourcePath::Create(FileOperation*& out, const char**) {
    out = new CloseSourcePath();
    return InstallerStatus();
}

InstallerStatus CloseSourcePath::ClearPath() {
    GetInstallerState().sourcePath.clear();
    return InstallerStatus();
}

InstallerStatus CloseTargetPath::Create(FileOperation*& out, const char**) {
    out = new CloseTargetPath();
    return InstallerStatus();
}

InstallerStatus CloseTargetPath::ClearPath() {
    GetInstallerState().targetPath.clear();
    return InstallerStatus();
}

InstallerStatus OpenBasePath::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<OpenBasePath> table{
        {"path",
         [](OpenBasePath& o, const char* v) {
             // Symbols are replaced while the list is parsed, so Apply sets the same text in each
             // phase, whatever the symbols hold by then.
             o.m_path = GetSymbols().Expand(v);
             return InstallerStatus();
         }},
    };
    auto* op = new OpenBasePath();
    out = op;
    return table.ParseAll(*op, attributes);
}

InstallerStatus OpenBasePath::Apply() {
    GetInstallerState().basePath = m_path;
    return InstallerStatus();
}

InstallerStatus CloseBasePath::Create(FileOperation*& out, const char**) {
    out = new CloseBasePath();
    return InstallerStatus();
}

InstallerStatus CloseBasePath::Apply() {
    GetInstallerState().basePath.clear();
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
