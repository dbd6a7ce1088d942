// The Agent's error texts as the player reads them (translation context
// "AgentErrors"). The application layer shares these once it has them.
#pragma once

#include <QString>

namespace AgentErrors {

QString FolderNoPermission();
QString FolderUnusable();
QString FolderUnusableForInstall();
QString UpdateDownloadFailed();
QString InsufficientSpace();
QString FolderExists(const QString& name);
QString DiscEjected(const QString& productTitle);
QString PathTooLong(int length);
QString InstallDataMissing(const QString& productTitle);

}  // namespace AgentErrors
