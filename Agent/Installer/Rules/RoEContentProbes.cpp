/*
 * Answers yes-or-no questions about a game folder by testing whether particular files exist; no
 * file is opened and no state is kept. Archive, speech and cinematic tests each build a relative
 * path under "Data\" and pass it to one lookup that ignores case. Archives and speech files may go
 * by either of two names, while a movie set counts as present only when its whole list of files is
 * there. The broader movie tests combine several sets.
 */
#include "Agent/Installer/Rules/RoEContentProbes.h"

#include <initializer_list>

#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {
namespace RoEProbes {

namespace {

bool Exists(const std::string& folder, const std::string& relative) {
    return InstallerIsRegularFileIgnoringCase(folder, relative);
}

// The first name present wins; the second is asked only when the first is missing.
bool EitherArchive(const std::string& folder, const char* first, const char* second) {
    // The null test guards the string building as well as the lookup, since constructing a
    // std::string from a null pointer is undefined. Expansions with a single archive name pass
    // null as the second.
    std::string f = InstallerEnsureTrailingChar(folder, '\\');
    return Exists(f, std::string("Data\\") + first) || (second != nullptr && Exists(f, std::string("Data\\") + second));
}

// An empty locale or folder answers false without a disk lookup. Locale "deDE" with name
// "expansion3-speech" looks for "Data\deDE\expansion3-speech-deDE.KVR".
bool LocaleFile(const std::string& locale, const std::string& folder, const std::string& name) {
    if (locale.empty() || folder.empty()) return false;
    return Exists(folder, "Data\\" + locale + "\\" + name + "-" + locale + ".KVR");
}

struct Set {
    MovieSet set;
    // Holds no copy of the names: the list refers to an array that lives as long as the kMovieSets
    // entry it was written in. A Set copied out of a shorter-lived one would dangle.
    std::initializer_list<const char*> files;
};

// Each MovieSet value needs an entry here, or HasMovieSet answers false for it. Spelling varies in
// case, as in "RoE3x" and "RoE3X", which the lookup tolerates.
const Set kMovieSets[] = {
    {kClassicLow, {"Logo_800.avi", "ROE_Intro_800.avi"}},
    {kClassicHigh, {"Logo_1024.avi", "ROE_Intro_1024.avi"}},
    {kExpansion1Low, {"ROE_Intro_GT_800.avi"}},
    {kExpansion1High, {"ROE_Intro_GT_1024.avi"}},
    {kExpansion2Low, {"ROE_Intro_HC_800.avi", "ROE_Thornpass_800.avi"}},
    {kExpansion2High, {"ROE_Intro_HC_1024.avi", "ROE_Thornpass_1024.avi"}},
    {kExpansion2At1280, {"ROE_Intro_HC_1280.avi", "ROE_Thornpass_1280.avi"}},
    {kExpansion2Patched, {"ROE_EndHC_800.avi", "ROE_EndHC_1024.avi"}},
    {kExpansion3,
     {"RoE3x_Intro_800.avi", "RoE3X_Intro_1280.avi", "RoE3x_Intro.sbt", "RoE3x_Intro.mp3", "Goblin_800.avi",
      "Goblin_1280.avi", "Goblin.sbt", "Goblin.mp3", "Howler_800.avi", "Howler_1280.avi", "Howler.sbt", "Howler.mp3"}},
};

}  // namespace

bool HasExpansion1Archives(const std::string& folder) {
    return EitherArchive(folder, "expansion.KVR", "expansion1.KVR");
}

bool HasExpansion2Archives(const std::string& folder) {
    return EitherArchive(folder, "hollowcrown.KVR", "expansion2.KVR");
}

bool HasExpansion3Archive(const std::string& folder) { return EitherArchive(folder, "expansion3.KVR", nullptr); }

bool HasExpansion4Archive(const std::string& folder) { return EitherArchive(folder, "expansion4.KVR", nullptr); }

// Tests for an empty folder itself because it does not go through EitherArchive, and for the same
// reason it adds no separator.
bool HasAlternateArchive(const std::string& folder) { return !folder.empty() && Exists(folder, "Data\\alternate.KVR"); }

bool HasLocaleArchive(const std::string& locale, const std::string& folder) {
    return LocaleFile(locale, folder, "locale");
}

bool HasExpansion1Speech(const std::string& locale, const std::string& folder) {
    return LocaleFile(locale, folder, "expansion-speech") || LocaleFile(locale, folder, "expansion1-speech");
}

// The first name uses "-locale" where the other uses "-speech", so for frFR either
// "hollowcrown-locale-frFR.KVR" or "expansion2-speech-frFR.KVR" is enough.
bool HasExpansion2Speech(const std::string& locale, const std::string& folder) {
    return LocaleFile(locale, folder, "hollowcrown-locale") || LocaleFile(locale, folder, "expansion2-speech");
}

bool HasExpansion3Speech(const std::string& locale, const std::string& folder) {
    return LocaleFile(locale, folder, "expansion3-speech");
}

bool HasExpansion4Speech(const std::string& locale, const std::string& folder) {
    return LocaleFile(locale, folder, "expansion4-speech");
}

// One missing file makes the whole set absent: with "Logo_800.avi" present but "ROE_Intro_800.avi"
// gone, kClassicLow is false.
bool HasMovieSet(MovieSet set, const std::string& locale, const std::string& folder) {
    std::string cinematics = "Data\\" + locale + "\\Interface\\Cinematics\\";
    for (const Set& s : kMovieSets) {
        if (s.set != set) continue;
        for (const char* file : s.files) {
            if (!Exists(folder, cinematics + file)) return false;
        }
        return true;
    }
    return false;
}

bool HasClassicMovies(const std::string& locale, const std::string& folder) {
    return HasMovieSet(kClassicLow, locale, folder) && HasMovieSet(kClassicHigh, locale, folder);
}

bool HasExpansion1Movies(const std::string& locale, const std::string& folder) {
    return HasMovieSet(kExpansion1Low, locale, folder) && HasMovieSet(kExpansion1High, locale, folder);
}

// The 800 files are required either way, joined by the 1024 or the 1280 files. A copy with 800 and
// 1280 but no 1024 therefore passes.
bool HasExpansion2Movies(const std::string& locale, const std::string& folder) {
    return (HasMovieSet(kExpansion2Low, locale, folder) && HasMovieSet(kExpansion2High, locale, folder)) ||
           (HasMovieSet(kExpansion2Low, locale, folder) && HasMovieSet(kExpansion2At1280, locale, folder));
}

bool HasPatchedExpansion2Movies(const std::string& locale, const std::string& folder) {
    return HasMovieSet(kExpansion2Patched, locale, folder);
}

bool HasExpansion3Movies(const std::string& locale, const std::string& folder) {
    return HasMovieSet(kExpansion3, locale, folder);
}

}  // namespace RoEProbes
}  // namespace Installer
}  // namespace Agent
