// Which data sets of a game's file list are installed, by the words that
// tag them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Agent {
namespace Installer {

// A data set's words: at most one word of `levels` and one of `locales`
// (repeating only itself), every other word a set condition; a level word,
// and a locale other than `commonLocale`, must also be chosen ("Install-<word>").
bool IsTaggedDatasetSelected(const std::vector<std::string>& words, const std::map<std::string, int>& levels,
                             const std::map<std::string, int>& locales, int commonLocale);

}  // namespace Installer
}  // namespace Agent
