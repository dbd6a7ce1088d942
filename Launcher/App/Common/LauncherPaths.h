// The launcher's own places (its log, the service folder, the shared and
// the game's launcher bundles), the current product's links and texts,
// relaunching, crash reporting and a small text helper.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace Aurelis {

// The launcher's patch URL and launch path as the Agent told them.
struct ClientInfoRecord {
    std::string patchUrl;
    std::string launchPath;
};
ClientInfoRecord& GetClientInfoRecord();

const char* GetLogFilePath();
const char* GetServiceFolder();
const char* GetClientAppPath();
const char* GetProductLauncherPath();
// The user's application-support folder ($XDG_DATA_HOME), made when missing;
// "" when there is none.
std::string ApplicationSupportFolder();

QString GetProductUrl(int index);
QString GetProductTitle();
QString GetMinimumSpecText(const QString& key);
QString GetProductTitleForCodeText(const QString& code);
// The launcher bundle to start for `bundle`: the bundle of its newest version
// folder beside it ("Tarnwell Launcher.2/Tarnwell Launcher.app", where the
// launcher's own update puts a new build) when that one is newer, else the
// bundle itself. `channels` are the release channel bits a folder may carry.
std::string NewestLauncherBundle(const std::string& bundle, int channels);
// Starts the newest build of the shared launcher.
void RelaunchLauncher(const QStringList& arguments);
std::string ToStdString(const QString& text);
void RegisterLauncherCrashHandler();

// One line on the launcher's main log (channel 4).
void LauncherLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Aurelis
