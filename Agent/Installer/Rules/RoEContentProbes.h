// What an installed copy of the third game holds, told by its characteristic
// files: expansion archives, locale and speech archives, cinematics. The
// folder arguments end with a separator (the archive tests add one), paths
// are the engine's backslash form. Names are looked up the case-insensitive
// way the game's data were written for: an exact miss scans the folder.
#pragma once

#include <string>

namespace Agent {
namespace Installer {
namespace RoEProbes {

bool HasExpansion1Archives(const std::string& folder);
bool HasExpansion2Archives(const std::string& folder);
bool HasExpansion3Archive(const std::string& folder);
bool HasExpansion4Archive(const std::string& folder);
bool HasAlternateArchive(const std::string& folder);

bool HasLocaleArchive(const std::string& locale, const std::string& folder);
bool HasExpansion1Speech(const std::string& locale, const std::string& folder);
bool HasExpansion2Speech(const std::string& locale, const std::string& folder);
bool HasExpansion3Speech(const std::string& locale, const std::string& folder);
bool HasExpansion4Speech(const std::string& locale, const std::string& folder);

enum MovieSet {
    kClassicLow,
    kClassicHigh,
    kExpansion1Low,
    kExpansion1High,
    kExpansion2Low,
    kExpansion2High,
    kExpansion2At1280,
    kExpansion2Patched,
    kExpansion3,
};
bool HasMovieSet(MovieSet set, const std::string& locale, const std::string& folder);
bool HasClassicMovies(const std::string& locale, const std::string& folder);
bool HasExpansion1Movies(const std::string& locale, const std::string& folder);
bool HasExpansion2Movies(const std::string& locale, const std::string& folder);
bool HasPatchedExpansion2Movies(const std::string& locale, const std::string& folder);
bool HasExpansion3Movies(const std::string& locale, const std::string& folder);

}  // namespace RoEProbes
}  // namespace Installer
}  // namespace Agent
