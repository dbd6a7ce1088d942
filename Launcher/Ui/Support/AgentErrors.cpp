/*
 * Builds the error and question texts shown to the player, each translated when it is asked for
 * rather than held in a constant. They all go through Tr, which looks them up under one shared
 * context; a name, title or number is put in afterwards with arg().
 */
#include "Launcher/Ui/Support/AgentErrors.h"

#include <QCoreApplication>

namespace AgentErrors {

namespace {
// The English source text is the lookup key, double spaces included, so editing it loses its
// translations; a text with no translation comes back in English.
QString Tr(const char* text) { return QCoreApplication::translate("AgentErrors", text); }
}  // namespace

QString FolderNoPermission() {
    return Tr("You do not have permission to use this folder.  Please choose another folder, or make sure you are "
              "running this program as an administrator, and try again.");
}
QString FolderUnusable() { return Tr("The folder you selected cannot be used. Please select a different folder."); }
QString FolderUnusableForInstall() { return FolderUnusable(); }
QString UpdateDownloadFailed() {
    return Tr("Failed to download a required update. Please check your internet connection and try again.");
}
QString InsufficientSpace() {
    return Tr("There is insufficient space on your hard drive. Please clear some space or select a different drive "
              "and try again.");
}
QString FolderExists(const QString& name) {
    // %1 is filled in after translation, so a translated text has to keep the marker.
    return Tr("There is already a folder named %1 in this location.  The existing folder will be replaced and any "
              "files in it will be deleted.  Is this ok?")
        .arg(name);
}
QString DiscEjected(const QString& productTitle) {
    return Tr("If your installation disc has been ejected, please reinsert it and try again.  If not, or if you keep "
              "seeing this error, please log in to Rallypoint and install %1 digitally.")
        .arg(productTitle);
}
QString PathTooLong(int length) {
    // length is the limit, not the length of the player's path: 260 reads "exceeds the maximum
    // size of 260".
    return Tr("The file path's length exceeds the maximum size of %1. Please try installing to a path with a shorter "
              "name.")
        .arg(length);
}
QString InstallDataMissing(const QString& productTitle) {
    return Tr("Data required to install this game could not be found.  Please try again. If this error reoccurs, "
              "please try installing %1 as a digital download on Rallypoint.")
        .arg(productTitle);
}

}  // namespace AgentErrors
