// The sentences the player sees for the Agent's error codes and the
// install checks, looked up in the translation catalog when asked for.
#pragma once

#include <QString>

namespace AurelisCommon {
QString LauncherName();
}  // namespace AurelisCommon

namespace AgentErrors {

QString DiskError();
QString FileManagementError();
QString ReadFileFailed();
QString WriteFileFailed();
QString ChangePermissionsFailed();
QString LaunchFailed();
QString FileLocked();
QString FolderLocked();
QString RegistryError();
QString RegistryReadFailed();
QString RegistryWriteFailed();
QString DecryptionError();
QString ThreadingError();
QString CreateThreadFailed();
QString NoPrivileges();
QString NoInternetConnection();
QString FileDownloadFailed();
QString DownloadNotAuthorized();
QString UpdateFilesFailed();
QString StreamingError();
QString StreamingStartFailed();
QString CommunicationError();
QString JsonCommunicationError();
QString AgentFailure();
QString UnrecognizedProduct();
QString RegistryInfoNotFound();
QString RegistryInfoNotUnderstood();
QString RegistryInfoMissingOrBad();
QString BackupDownloadFailed();
QString HandleResourceFailed();
QString AddChildResourceFailed();
QString FindTaskFailed();
QString CreateResourceFailed();
QString SystemError();
QString InstallFailed();
QString FolderCannotBeUsed();
QString InsufficientSpace();
QString UpdateDownloadFailed();
QString NoFolderPermission();
QString DiscEjected(const QString& argument);
QString FolderExists(const QString& argument);
QString InstallDataMissing(const QString& argument);
QString PathTooLong(const QString& argument);
QString InstallNotStarted(const QString& argument);
QString InstallFileDownloadFailed(const QString& argument);

// The text for an Agent error code; only kTaskFailed passes the Agent's own
// message through.
QString TextForCode(int code, const QString& agentMessage);

}  // namespace AgentErrors
