/*
 * Turns the Agent's numeric error codes, and conditions found by the install checks, into
 * sentences in the player's language. A caller either asks for one sentence by its function or
 * hands a code to TextForCode, which settles two special cases first, then searches a table of
 * codes and functions, and ends with a general installation failure. The text is looked up at the
 * moment of the call and nothing is kept between calls, so a translator installed later takes
 * effect from the next call on. The English literal serves as both the lookup key and the text
 * shown when no translation is found.
 */
#include "Launcher/App/Common/AgentErrors.h"

#include <QCoreApplication>

#include "Launcher/App/Common/LauncherPaths.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace AurelisCommon {
// This name is translated under the context "AurelisCommon", while the error sentences use
// "AgentErrors". A catalog entry filed under the other context would not be found, and the English
// name would be returned.
QString LauncherName() { return QCoreApplication::translate("AurelisCommon", "Tarnwell Launcher"); }
}  // namespace AurelisCommon

namespace AgentErrors {

namespace {
// Gives the free functions below a tr() to call: the macro adds static translation functions whose
// context is "AgentErrors", and no object of the type is needed. Changing that context would cut
// the sentences off from their catalog entries without any compile error.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(AgentErrors)
};
}  // namespace

// The whole literal, including the two spaces between its sentences, is the catalog key. Altering
// even the spacing makes the lookup miss, and the player then sees English.
QString DiskError() { return Texts::tr("An unexpected disk error occurred.  Please contact Customer Support."); }
QString FileManagementError() {
    return Texts::tr("An unexpected file management error has occurred.  Please try again.");
}
// Adjacent literals are joined before tr() sees them, with nothing put in between, so each piece
// has to carry its own trailing space, as "anti-virus " does here before "software".
QString ReadFileFailed() {
    return Texts::tr(
        "Failed to read a required file.  Please close all other applications, temporarily deactivate your anti-virus "
        "software, and try again.");
}
QString WriteFileFailed() {
    return Texts::tr(
        "Failed to write to a required file.  Please close all other applications, temporarily deactivate your "
        "anti-virus software, and try again.");
}
QString ChangePermissionsFailed() {
    return Texts::tr(
        "Failed to change permissions on a critical file.  Please log in as an administrator and try again.");
}
QString LaunchFailed() {
    return Texts::tr(
        "Failed to launch a critical file.  Please close all other applications, temporarily deactivate your "
        "anti-virus software, and try again.  Alternatively, log in as an administrator and try again.");
}
QString FileLocked() {
    return Texts::tr(
        "A required file is locked by another application.  Please close all other applications, temporarily "
        "deactivate your anti-virus software, and try again.");
}
QString FolderLocked() {
    return Texts::tr(
        "A folder could not be accessed because it is locked by another application.  Please close all other "
        "applications, temporarily deactivate your anti-virus software, and try again.");
}
// The registry has separate sentences for a general fault, a failed read and a failed write. The
// table reaches them through kRegistryFailed, kNoPreferencesEntry and kRegistryUnwritable, in that
// order.
QString RegistryError() {
    return Texts::tr(
        "An unexpected error occurred in the Rallypoint Update Agent registry.  Please contact Customer Support.");
}
QString RegistryReadFailed() {
    return Texts::tr("Failed to read from the Rallypoint Update Agent registry. Please contact Customer Support.");
}
QString RegistryWriteFailed() {
    return Texts::tr("Failed to write to the Rallypoint Update Agent registry.  Please contact Customer Support.");
}
QString DecryptionError() {
    return Texts::tr("An unexpected decryption error occurred.  Please contact Customer Support.");
}
QString ThreadingError() {
    return Texts::tr("An unexpected threading error has occurred.  Please restart your computer and try again.");
}
QString CreateThreadFailed() {
    return Texts::tr("Failed to create thread.  Please restart your computer and try again.");
}
// The two line breaks are part of the catalog key and split the message into two paragraphs, so a
// translation has to carry them too if it is to keep that layout. The table selects it for
// kElevationCancelled.
QString NoPrivileges() {
    return Texts::tr(
        "You do not have permission to perform this action because you lack the necessary privileges. Please make sure "
        "you are running this program as an administrator and try again. If you are running Windows, select \"yes\" if "
        "a window pops up asking you to allow changes to your computer.\n\nIf this error reoccurs, please speak with "
        "your system administrator, or contact Customer Support.");
}
QString NoInternetConnection() {
    return Texts::tr("Failed to connect to the internet.  Please check your internet connection and try again.");
}
// Names no file, because the functions in the table take no argument. InstallFileDownloadFailed is
// the variant that names one, and it has to be called directly.
QString FileDownloadFailed() {
    return Texts::tr("Failed to download a required file.  Please check your internet connection and try again.");
}
QString DownloadNotAuthorized() {
    return Texts::tr("This download isn't authorized by the Tarnwell Tracker.  Please contact Customer Support.");
}
QString UpdateFilesFailed() {
    return Texts::tr("An unexpected error occurred while updating required files.  Please try again.");
}
QString StreamingError() {
    return Texts::tr("An unexpected streaming error occurred.  Please contact Customer Support.");
}
QString StreamingStartFailed() {
    return Texts::tr("Failed to start the streaming download. Please check your internet connection and try again.");
}
QString CommunicationError() {
    return Texts::tr("An unexpected communication error occurred.  Please try again or contact Customer Support.");
}
QString JsonCommunicationError() {
    return Texts::tr("An unexpected JSON communication error occurred.  Please contact Customer Support.");
}
QString AgentFailure() {
    return Texts::tr("An unexpected error occurred in the Rallypoint Update Agent.  Please contact Customer Support.");
}
QString UnrecognizedProduct() {
    return Texts::tr("This product or game identifier was not recognized. Please contact Customer Support.");
}
QString RegistryInfoNotFound() {
    return Texts::tr("Information needed for the Rallypoint Update Agent registry was not found.  Please try again.");
}
QString RegistryInfoNotUnderstood() {
    return Texts::tr(
        "Information needed for the Rallypoint Update Agent registry was not understood.  Please contact Customer "
        "Support.");
}
// Covers both cases that RegistryInfoNotFound and RegistryInfoNotUnderstood keep apart. The table
// uses it for kFolderFileUnreadable.
QString RegistryInfoMissingOrBad() {
    return Texts::tr(
        "Information needed for the Rallypoint Update Agent registry was not found or was not understood.  Please "
        "contact Customer Support.");
}
QString BackupDownloadFailed() {
    return Texts::tr("An unexpected error occurred while downloading a backup file.  Please contact Customer Support.");
}
QString HandleResourceFailed() {
    return Texts::tr("An unexpected error occurred while handling a resource. Please contact Customer Support.");
}
QString AddChildResourceFailed() {
    return Texts::tr("An unexpected error occurred while adding a child resource. Please contact Customer Support.");
}
QString FindTaskFailed() {
    return Texts::tr(
        "An unexpected error occurred while finding a task for this resource. Please contact Customer Support.");
}
QString CreateResourceFailed() {
    return Texts::tr("An unexpected error occurred while creating a resource. Please contact Customer Support.");
}
QString SystemError() { return Texts::tr("An unexpected system error occurred. Please contact customer support."); }
// The last resort of TextForCode, which is why the wording names no cause: it answers codes
// without a row and a kTaskFailed that came without a message.
QString InstallFailed() {
    return Texts::tr(
        "An unexpected error occurred while trying to install. Please try again or contact Customer Support.");
}
// No Agent code leads to this sentence or to the next three, up to NoFolderPermission; they are
// reached only by calling the function by name.
QString FolderCannotBeUsed() {
    return Texts::tr("The folder you selected cannot be used. Please select a different folder.");
}
QString InsufficientSpace() {
    return Texts::tr(
        "There is insufficient space on your hard drive. Please clear some space or select a different drive and try "
        "again.");
}
QString UpdateDownloadFailed() {
    return Texts::tr("Failed to download a required update. Please check your internet connection and try again.");
}
QString NoFolderPermission() {
    return Texts::tr(
        "You do not have permission to use this folder.  Please choose another folder, or make sure you are running "
        "this program as an administrator, and try again.");
}
// The argument goes in after the translation, so a translated text must keep the %1 marker;
// without it the argument is lost and Qt merely logs a warning. As arg() is called once, a percent
// sign inside the argument stays as it is.
QString DiscEjected(const QString& argument) {
    return Texts::tr(
               "If your installation disc has been ejected, please reinsert it and try again.  If not, or if you keep "
               "seeing this error, please log in to Rallypoint and install %1 digitally.")
        .arg(argument);
}
// Worded as a question about deleting files. The function only builds the text, so the caller has
// to get the answer before replacing anything.
QString FolderExists(const QString& argument) {
    return Texts::tr(
               "There is already a folder named %1 in this location.  The existing folder will be replaced and any "
               "files in it will be deleted.  Is this ok?")
        .arg(argument);
}
// The one sentence with an argument that TextForCode uses. Its signature does not fit the function
// pointers in the table, so kNoDataArchive is handled ahead of the search, with the current
// product's title as the argument.
QString InstallDataMissing(const QString& argument) {
    return Texts::tr(
               "Data required to install this game could not be found.  Please try again. If this error reoccurs, "
               "please try installing %1 as a digital download on Rallypoint.")
        .arg(argument);
}
// The argument is the length limit, already turned into text by the caller: "260" gives "exceeds
// the maximum size of 260."
QString PathTooLong(const QString& argument) {
    return Texts::tr(
               "The file path's length exceeds the maximum size of %1. Please try installing to a path with a shorter "
               "name.")
        .arg(argument);
}
QString InstallNotStarted(const QString& argument) {
    return Texts::tr(
               "Your installation could not be started.  Please try again. If this error reoccurs, please try "
               "installing %1 as a digital download on Rallypoint.")
        .arg(argument);
}
// The argument is the file and appears in parentheses: "data.bin" reads as "(data.bin)".
QString InstallFileDownloadFailed(const QString& argument) {
    return Texts::tr(
               "Failed to download a required installation file (%1).  Please check your internet connection and try "
               "again.")
        .arg(argument);
}

namespace {

using Agent::AgentError;

// The sentence for each Agent code that has one of its own; any other code
// reads as a failed installation.
const struct {
    // Compared as a plain integer through Agent::Code(), the form in which codes reach
    // TextForCode. The search stops at the first match, so a second row with the same code would
    // have no effect.
    AgentError code;
    // A function and not a finished QString: text stored here would be translated once while the
    // program starts, before a translator could be installed.
    QString (*text)();
} kCodeTexts[] = {
    {AgentError::kPatcherEnded, DiskError},
    {AgentError::kInstallerFailed, FileManagementError},
    {AgentError::kArchiveUnreadable, ReadFileFailed},
    {AgentError::kTempNames, WriteFileFailed},
    {AgentError::kPermissionsUnchanged, ChangePermissionsFailed},
    {AgentError::kCommandFailed, LaunchFailed},
    {AgentError::kFileLocked, FileLocked},
    {AgentError::kFolderLocked, FolderLocked},
    {AgentError::kRegistryFailed, RegistryError},
    {AgentError::kNoPreferencesEntry, RegistryReadFailed},
    {AgentError::kRegistryUnwritable, RegistryWriteFailed},
    {AgentError::kDataArchiveUnreadable, DecryptionError},
    {AgentError::kThreadFailed, ThreadingError},
    {AgentError::kThreadCreate, CreateThreadFailed},
    {AgentError::kElevationCancelled, NoPrivileges},
    {AgentError::kNoInternet, NoInternetConnection},
    {AgentError::kDownloadFailed, FileDownloadFailed},
    {AgentError::kTrackerRefused, DownloadNotAuthorized},
    {AgentError::kNoRemoteVersion, UpdateFilesFailed},
    {AgentError::kStreamingBroken, StreamingError},
    {AgentError::kStreamingFailed, StreamingStartFailed},
    {AgentError::kCommunication, CommunicationError},
    {AgentError::kJsonCommunication, JsonCommunicationError},
    {AgentError::kAgentFailed, AgentFailure},
    {AgentError::kNoProduct, UnrecognizedProduct},
    {AgentError::kRegistryInfoMissing, RegistryInfoNotFound},
    {AgentError::kRegistryInfoUnread, RegistryInfoNotUnderstood},
    {AgentError::kFolderFileUnreadable, RegistryInfoMissingOrBad},
    {AgentError::kBackupDownloadFailed, BackupDownloadFailed},
    {AgentError::kResourceFailed, HandleResourceFailed},
    {AgentError::kAddChildFailed, AddChildResourceFailed},
    {AgentError::kFindTaskFailed, FindTaskFailed},
    {AgentError::kCreateResourceFailed, CreateResourceFailed},
    {AgentError::kSystemFailed, SystemError},
};

}  // namespace

// Two codes are settled before the table. kNoDataArchive ignores agentMessage and names the
// current product. kTaskFailed returns the message exactly as it came, untranslated; if the
// message is empty, the search runs, finds no row for that code and ends in InstallFailed().
QString TextForCode(int code, const QString& agentMessage) {
    if (code == Agent::Code(AgentError::kNoDataArchive)) return InstallDataMissing(Aurelis::GetProductTitle());
    if (code == Agent::Code(AgentError::kTaskFailed) && !agentMessage.isEmpty()) return agentMessage;
    for (const auto& row : kCodeTexts) {
        if (Agent::Code(row.code) == code) return row.text();
    }
    return InstallFailed();
}

}  // namespace AgentErrors
