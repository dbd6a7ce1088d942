// The launcher's command line (--name and --name=value, names matched as a
// prefix and without regard to case) and the few launcher-wide values the
// start-up, the UI controller and the main window share.
#pragma once

#include <QString>

#include <string>

enum ApplicationMode { Launcher = 1, Installer = 2 };

namespace Aurelis {

bool HasOption(const std::string& name);
std::string GetOptionValue(const std::string& name, const char* defaultValue);
QString GetSystemFallbackLocale();
ApplicationMode GetRunMode();
// The start-up locale ("enUS"): the system's, or the one a product code
// ends with ("roe_enus") when that is a locale the launcher can show.
std::string StartupLocaleForGame(const std::string& game);

// The game code a running launcher answered; empty when none did.
QString& RunningInstanceGame();

}  // namespace Aurelis

unsigned char* GetRelaunchFlag();
void SetRelaunchFlag(unsigned char value);
