/*
 * Decides whether a data set is installed by sorting its tag words into one level, one locale and
 * plain conditions, then checking the level and locale against the user's choices in the shared
 * conditions.
 */
#include "Agent/Installer/Rules/DatasetSelection.h"

#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

namespace Agent {
namespace Installer {

namespace {

// Takes a word of `table` into `value`/`chosen`; false when another of its words came first.
bool TakeWord(const std::map<std::string, int>::const_iterator& found, const std::string& word, int& value,
              std::string& chosen) {
    if (value == 0) {
        value = found->second;
        chosen = word;
        return true;
    }
    return found->second == value;
}

}  // namespace

// With levels {"Exp1": 1}, locales {"base": 1, "enUS": 2} and common locale 1, the words "Exp1"
// and "enUS" need both "Install-Exp1" and "Install-enUS" set, while "Exp1" and "base" need only
// the first. Adding "base" to a set that already has "enUS" rejects it.
bool IsTaggedDatasetSelected(const std::vector<std::string>& words, const std::map<std::string, int>& levels,
                             const std::map<std::string, int>& locales, int commonLocale) {
    int level = 0;
    int locale = 0;
    std::string levelWord;
    std::string localeWord;
    Conditions& conditions = GetConditions();
    for (const std::string& word : words) {
        auto l = levels.find(word);
        auto c = locales.find(word);
        if (l != levels.end()) {
            if (!TakeWord(l, word, level, levelWord)) return false;
        } else if (c != locales.end()) {
            if (!TakeWord(c, word, locale, localeWord)) return false;
        } else if (!conditions.IsSet(word)) {
            return false;
        }
    }
    if (level != 0 && !conditions.IsSet("Install-" + levelWord)) return false;
    if (locale != 0 && locale != commonLocale && !conditions.IsSet("Install-" + localeWord)) return false;
    return true;
}

}  // namespace Installer
}  // namespace Agent
