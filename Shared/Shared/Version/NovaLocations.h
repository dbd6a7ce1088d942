// The second game's install locations: its installation folder comes from
// the preferences store, its program lives in numbered base folders
// ("Versions/Base17000") below it.
#pragma once

#include <string>
#include <vector>

#include "Shared/Shared/Version/ComponentLocator.h"

namespace Version {

// Sets the key the second game's registry path takes: "Nova Dominus
// Retail\<suffix>", cut to 79 characters. The descriptor takes it at its
// next use while it still has the default key, and keeps it from then on.
void SetNovaRegistryKeySuffix(const char* suffix);
// The process-wide descriptor: local machine, "Nova Dominus Retail",
// "InstallPath".
RegistryPath GetNovaRegistryPath();

// "Mods/Core.NDMMod/Base.NDMData" under the installation folder.
bool LocateNovaCoreData(std::string& path);

// The versions folders searched for base folders, in order.
std::vector<std::string> GetNovaVersionFolders(int selector);

// Tests a base folder must pass; the value is the locale where one is needed.
using NovaBaseFolderTest = bool (*)(const std::string& baseFolder, const char* value);
bool HasNovaApp(const std::string& baseFolder, const char* value);
bool HasNovaPatch(const std::string& baseFolder, const char* value);
bool HasNovaLocalePatch(const std::string& baseFolder, const char* locale);

// The newest base folder passing the test, relative to the installation
// folder ("Versions/Base200"); the first versions folder holding any decides.
// The highest number wins; the folder's own name is kept.
bool FindNovaBaseFolder(int selector, std::string& path, NovaBaseFolderTest test, const char* value);
struct NovaBaseFolder {
    int number;        // the digits after "Base", 0 without any
    std::string name;  // as it is on disk
};
// Adds a folder named Base<digits> (any letter case) that passes the test.
void CollectBaseFolder(const std::string& versionsFolder, const std::string& name, bool isDirectory,
                       NovaBaseFolderTest test, const char* value, std::vector<NovaBaseFolder>& found);
// "<newest base folder with NDM.app>/NDM.app", relative to the installation folder.
bool GetNovaAppPath(int selector, std::string& path);

}  // namespace Version
