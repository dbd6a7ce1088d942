/*
 * Maps error ids to table rows and exceptions, turns the Agent's update codes into the setup's own
 * exceptions, and builds the help address. The two translators work by throwing, so a caller uses
 * their return value only when no translation took place.
 */
#include "Bootstrapper/Core/Errors.h"

#include "Bootstrapper/Core/SetupSettings.h"
#include "Bootstrapper/Core/StringTable.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Bootstrapper {
namespace {

// Adjacent literals join, so the name "Disk_Full" yields the keys "Err_Disk_Full_Title",
// "Err_Disk_Full_Body" and "Err_Disk_Full_URL".
#define TARNWELL_ROW(code, name) \
    { code, "Err_" name "_Title", "Err_" name "_Body", "Err_" name "_URL" }

// The position is the error id: id 16 finds "Disk_Full", and ThrowErrorById uses the same numbers.
// Inserting a row in the middle would shift the ids after it.
const BootstrapErrorInfo kRows[20] = {
    {"", "", "", ""},
    TARNWELL_ROW("TRWPTS00001", "Generic"),
    TARNWELL_ROW("TRWPTS00002", "Connection"),
    TARNWELL_ROW("TRWPTS00003", "Server"),
    TARNWELL_ROW("TRWPTS00004", "No_Agent"),
    TARNWELL_ROW("TRWPTS00005", "No_Client"),
    TARNWELL_ROW("TRWPTS00006", "Download"),
    TARNWELL_ROW("TRWPTS00007", "Agent_Launch"),
    TARNWELL_ROW("TRWPTS00008", "Extract_Failed"),
    TARNWELL_ROW("TRWPTS00009", "IO"),
    TARNWELL_ROW("TRWPTS0000A", "Dir_Create"),
    TARNWELL_ROW("TRWPTS0000B", "File_Create"),
    TARNWELL_ROW("TRWPTS0000C", "Client_Launch"),
    TARNWELL_ROW("TRWPTS0000D", "Client_Update"),
    TARNWELL_ROW("TRWPTS0000E", "File_Write"),
    TARNWELL_ROW("TRWPTS0000F", "File_Open"),
    TARNWELL_ROW("TRWPTS0000G", "Disk_Full"),
    TARNWELL_ROW("TRWPTS0000H", "Admin_Required"),
    TARNWELL_ROW("TRWPTS0000J", "Setup_Launch"),
    TARNWELL_ROW("TRWAPPBTS0000K", "SecondLogin_Disabled"),
};

#undef TARNWELL_ROW

}  // namespace

// An id outside 0 to 19 gets row 0, whose texts are all empty, so the reference is valid for any
// id.
const BootstrapErrorInfo& GetErrorRow(int errorId) { return errorId >= 0 && errorId < 20 ? kRows[errorId] : kRows[0]; }

std::string BootstrapperException::Localize(const char* key) const { return Bootstrapper::Localize(key ? key : ""); }

// The title's "%s" takes the carried text; it is filled in, never used as a
// format, so a translated text cannot read past the one argument.
std::string BootstrapperExceptionStr::GetTitle() const {
    const std::string format = Localize(GetErrorInfo().titleKey);
    const std::size_t at = format.find("%s");
    // Only the first "%s" is replaced, and a title without one is used as it is: "Cannot open %s"
    // with "a.txt" becomes "Cannot open a.txt".
    const std::string title = at == std::string::npos ? format : format.substr(0, at) + m_text + format.substr(at + 2);
    return title.substr(0, 1023);
}

// Does not return. Id 1 and ids without a case give the base exception; ids 9 to 11 carry an empty
// text, since a bare id has no path or detail to pass on.
void ThrowErrorById(int errorId) {
    switch (errorId) {
        case 2: throw BadConnectionException();
        case 3: throw ServerErrorException();
        case 4: throw AgentMissingException();
        case 5: throw ClientMissingException();
        case 6: throw DownloadFailedException();
        case 7: throw AgentLaunchFailedException();
        case 8: throw ExtractionFailedException();
        case 9: throw IOFailedException("");
        case 10: throw DirectoryCreationFailedException("");
        case 11: throw FileCreationFailedException("");
        case 12: throw ClientLaunchFailedException();
        case 13: throw ClientUpdateFailedException();
        case 14: throw WriteFileException();
        case 15: throw OpenFileException();
        case 16: throw InsufficientDiskException();
        case 17: throw FailedToElevateException();
        case 18: throw SetupLaunchFailedException();
        default: throw BootstrapperException();
    }
}

// Returns false for an exception of another type; an UpdateFailureException always leaves by a
// throw. The particular codes are tested before the general IsFailure, which would otherwise turn
// those it accepts into an IO failure.
bool TranslateUpdateFailure(const BootstrapperException& caught) {
    const auto* failure = dynamic_cast<const UpdateFailureException*>(&caught);
    if (!failure) return false;
    const int code = failure->GetNumber();
    if (code == Agent::Code(Agent::AgentError::kArchiveUnreadable) ||
        code == Agent::Code(Agent::AgentError::kDataWalkFailed))
        throw OpenFileException();
    if (code == Agent::Code(Agent::AgentError::kTempNames) || code == Agent::Code(Agent::AgentError::kTempFolder))
        throw WriteFileException();
    // Covers a block of 100 codes, from kNoInternet itself up to kNoInternet + 99.
    if (code >= Agent::Code(Agent::AgentError::kNoInternet) && code < Agent::Code(Agent::AgentError::kNoInternet) + 100)
        throw DownloadFailedException();
    if (Agent::IsFailure(code)) throw IOFailedException("");
    throw BootstrapperException();
}

// Has three outcomes: false for another exception type, a throw for a lost network or too little
// space, and true for any other impediment, which is left to the caller.
bool TranslateUpdateImpediment(const BootstrapperException& caught) {
    const auto* impeded = dynamic_cast<const UpdateImpededException*>(&caught);
    if (!impeded) return false;
    if (impeded->GetNumber() == Agent::Code(Agent::AgentError::kNetworkDown)) throw DownloadFailedException();
    if (impeded->GetNumber() == Agent::Code(Agent::AgentError::kNotEnoughSpace)) throw InsufficientDiskException();
    return true;
}

// The locale appears twice, as the host's first label and as a path segment. A null error code
// leaves the address ending in "error/".
std::string BuildErrorHelpUrl(const char* locale, const char* errorCode) {
    const std::string code = locale ? locale : "";
    return "http://" + code + "." + SetupSettings::Get().helpHost + "/RPNT/" + code + "/setup/error/" +
           (errorCode ? errorCode : "");
}

}  // namespace Bootstrapper
