/*
 * Builds the operations that report text and those that frame an installation. Flunk, Warn and Log
 * share one creation template: parsing stores a ready-made status of the matching severity, and
 * validation later returns it. ProgressMessage keeps its text until Execute passes it to the
 * status board. BeginInstall writes its log line in Preflight, while FinishInstall records the log
 * file in ConflictCheck and gives the success message in Postflight.
 */
#include "Agent/Installer/Operations/MessageOperations.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

// Numeric text only: "1" and "-1" count as set, while "0", null and words such as "true", which
// atoi reads as 0, do not.
bool AttributeFlag(const char* value) { return value != nullptr && std::atoi(value) != 0; }

// A null list and an empty one both pass; a single name is enough to refuse. The factory name is
// joined into the format before expansion, so it must not contain format characters of its own.
InstallerStatus RefuseAttributes(const char** attributes, const char* factory) {
    if (attributes == nullptr || attributes[0] == nullptr) return InstallerStatus();
    std::string format = std::string("Unrecognized attribute. {ContactTechSupport} (") + factory + ")";
    return InstallerStatus::Error(Format::ExpandChecked(GetInstallerLocalization(), format.c_str()));
}

namespace {

// The table is written for the base class and calls the virtual SetMessage, so the concrete type T
// alone decides the severity.
template <class T>
InstallerStatus CreateMessage(FileOperation*& out, const char** attributes) {
    static const AttributeParser<Message> table{
        {"message", [](Message& m, const char* v) { return m.SetMessage(v); }},
    };
    auto* op = new T();
    // Handed out before parsing, so the caller holds the object even when an attribute is refused.
    out = op;
    return table.ParseAll(*op, attributes);
}

}  // namespace

InstallerStatus Flunk::Create(FileOperation*& out, const char** attributes) {
    return CreateMessage<Flunk>(out, attributes);
}

// Returns success although it stores an error: the element itself parsed correctly, and the
// failure is meant to surface when Validate returns m_status. Warn and Log work the same way with
// their own severity.
InstallerStatus Flunk::SetMessage(const char* text) {
    m_status.Assign(InstallerStatus::Error(GetSymbols().Expand(text)));
    return InstallerStatus();
}

InstallerStatus Warn::Create(FileOperation*& out, const char** attributes) {
    return CreateMessage<Warn>(out, attributes);
}

InstallerStatus Warn::SetMessage(const char* text) {
    m_status.Assign(InstallerStatus::Warning(GetSymbols().Expand(text)));
    return InstallerStatus();
}

InstallerStatus Log::Create(FileOperation*& out, const char** attributes) {
    return CreateMessage<Log>(out, attributes);
}

InstallerStatus Log::SetMessage(const char* text) {
    m_status.Assign(InstallerStatus(kMessage, GetSymbols().Expand(text)));
    return InstallerStatus();
}

InstallerStatus ProgressMessage::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<ProgressMessage> table{
        {"message",
         [](ProgressMessage& p, const char* v) {
             p.m_text = GetSymbols().Expand(v);
             return InstallerStatus();
         }},
    };
    auto* op = new ProgressMessage();
    out = op;
    return table.ParseAll(*op, attributes);
}

InstallerStatus ProgressMessage::Execute() {
    GetStatusBoard().SetProgressMessageText(m_text);
    return InstallerStatus();
}

InstallerStatus BeginInstall::Create(FileOperation*& out, const char** attributes) {
    InstallerStatus refused = RefuseAttributes(attributes, "BeginInstall::Create");
    if (!refused.IsOk()) return refused;
    out = new BeginInstall();
    return InstallerStatus();
}

InstallerStatus BeginInstall::Preflight() {
    std::time_t now = std::time(nullptr);
    char date[256] = {};
    ctime_r(&now, date);
    // ctime_r ends its text with a line feed, which would otherwise break the log entry in two.
    if (char* lf = std::strchr(date, '\n')) *lf = '\0';
    const char* kind = "";
    Conditions& c = GetConditions();
    // The first condition that is set wins, so the order matters when several are; with none set
    // the product name stands without a suffix.
    if (c.IsSet("MigrationInstallHC")) {
        kind = " - 2.x.x Migration Installer";
    } else if (c.IsSet("24xMigrationInstallHC")) {
        kind = " - 2.4.x Migration Installer";
    } else if (c.IsSet("FullInstallHC")) {
        kind = " - Full Installer";
    }
    std::string name = GetInstallerProductData().Expand("{DisplayProductName}") + kind;
    std::string folder = InstallerToSlashes(GetInstallerEngine().installFolder);
    GetInstallLog().AddEntry(InstallerFormatLocalized("{Installing%sTo%sOn%s}", name.c_str(), folder.c_str(), date));
    return InstallerStatus();
}

// Unlike BeginInstall, this ignores its attributes instead of refusing them.
InstallerStatus FinishInstall::Create(FileOperation*& out, const char**) {
    out = new FinishInstall();
    return InstallerStatus();
}

// The install log is tracked, undone and uninstalled like every file the run writes.
InstallerStatus FinishInstall::ConflictCheck() {
    std::string path = InstallerToBackslashes(InstallLogPath());
    // Without a log path there is no file to record, and that is not an error.
    if (path.empty()) return InstallerStatus();
    InstallerStatus s = GetConflictManager().AddFileOrWarn(
        GetInstallerState().passNumber, path, UninstallInfo::Default(), ConflictResolution::SharedReplace(), true);
    return s.IsOk() ? InstallerStatus() : s;
}

InstallerStatus FinishInstall::Postflight() {
    // The message severity rather than plain success marks this as text to report.
    return InstallerStatus(kMessage, InstallerFormatLocalized("{InstallSuccessful}"));
}

}  // namespace Installer
}  // namespace Agent
