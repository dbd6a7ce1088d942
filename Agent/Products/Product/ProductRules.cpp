/*
 * Edits a product record through setters that also adjust the members depending on the changed
 * one. The record is borrowed by reference, so edits land in the caller's object, which has to
 * outlive the rules. The locale setters keep the locale lists, the data sets and the version
 * record's binary path in step. GetRequiredTags derives the needed tags from the current members,
 * and SetActiveDataSets refuses a list that lacks one. No lock is taken here.
 */
#include "Agent/Products/Product/ProductRules.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "Agent/Products/Product/ProductPaths.h"
#include "Agent/Service/App/AgentLog.h"

namespace Agent {

namespace {

bool Holds(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool EqualNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::vector<std::string> Strings(const json::Array& array) {
    std::vector<std::string> out;
    for (const json::UnknownElement& element : array) out.push_back(element.CastTo<json::String>().Value());
    return out;
}

}  // namespace

void ProductRules::SetPlayable(bool value) {
    m_record.playable = value;
    // everPlayable is set here but not cleared when value is false, so it records that the product
    // was playable at some time.
    if (value) m_record.everPlayable = true;
}

void ProductRules::SetInstallDir(const std::string& path) {
    m_record.installDir = StoredPath(path);
    SyncVersionPath();
}

// The path is computed from the members as they are now, so this has to run after a change to
// them, not before it.
void ProductRules::SyncVersionPath() {
    m_record.version.info.SetBinaryPath(ProductPaths(m_record).GetBinaryVersionPath());
}

bool ProductRules::NeedsRebase() const {
    std::string wanted = m_record.buildConfig.GetBaseline(kPlatformWord);
    return !wanted.empty() && wanted != m_record.version.baseline;
}

std::string ProductRules::GetOnDemandProductSpec() const {
    int variant = m_record.beta ? 3 : m_record.ptr ? 2 : 1;
    char text[1024];
    // snprintf cuts the text at 1023 characters plus the terminator. A ptr product abc with locale
    // enUS gives product=abc;region=enUS;productvariant=2.
    std::snprintf(text, sizeof text, "product=%s;region=%s;productvariant=%d", m_record.product.c_str(),
                  m_record.selectedLocale.c_str(), variant);
    return text;
}

std::vector<std::string> ProductRules::GetRequiredTags() const {
    std::vector<std::string> tags{"base"};
    if (!m_record.selectedLocale.empty()) tags.push_back(m_record.selectedLocale);
    if (!m_record.selectedLocaleAudio.empty() && !EqualNoCase(m_record.selectedLocaleAudio, m_record.selectedLocale))
        tags.push_back(m_record.selectedLocaleAudio);
    for (int32_t level = 1; level <= m_record.expansionLevel; ++level) tags.push_back("EXP" + std::to_string(level));
    tags.push_back(kPlatformWord);
    if (m_record.alternate) tags.push_back("ALT");
    return tags;
}

bool ProductRules::SetSelectedLocale(const std::string& locale) {
    if (!m_record.supportedLocales.empty() && !Holds(m_record.supportedLocales, locale)) return false;
    // A first choice keeps the download state; only a switch clears it, so going from enUS to deDE
    // marks the product as not downloaded, not patched and not playable.
    if (!m_record.selectedLocale.empty() && m_record.selectedLocale != locale) {
        m_record.playable = m_record.version.patchApplicationComplete = m_record.version.downloadComplete = false;
        m_record.version.baseBytes.clear();
    }
    if (!Holds(m_record.installedLocales, locale)) m_record.installedLocales.push_back(locale);
    if (!Holds(m_record.activeDataSets, locale)) m_record.activeDataSets.push_back(locale);
    m_record.selectedLocale = locale;
    SyncVersionPath();
    return true;
}

// The audio locale is a data set of its own; installed_locales lists the
// text locales the player chose, so it is not recorded there.
bool ProductRules::SetSelectedLocaleAudio(const std::string& locale) {
    if (!m_record.supportedLocales.empty() && !Holds(m_record.supportedLocales, locale)) return false;
    if (!m_record.selectedLocaleAudio.empty() && m_record.selectedLocaleAudio != locale) {
        m_record.playable = m_record.version.patchApplicationComplete = m_record.version.downloadComplete = false;
        m_record.version.baseBytes.clear();
    }
    if (!Holds(m_record.activeDataSets, locale)) m_record.activeDataSets.push_back(locale);
    m_record.selectedLocaleAudio = locale;
    SyncVersionPath();
    return true;
}

void ProductRules::SetInstalledLocales(const json::Array& locales) {
    m_record.installedLocales = Strings(locales);
    // A selected locale that is already set stays, even if the new list lacks it.
    // SetSelectedLocale may refuse the first entry; selectedLocale then stays empty and the audio
    // step below is passed over.
    if (m_record.selectedLocale.empty() && !m_record.installedLocales.empty())
        SetSelectedLocale(m_record.installedLocales.front());
    if (m_record.selectedLocaleAudio.empty() && !m_record.selectedLocale.empty())
        SetSelectedLocaleAudio(m_record.selectedLocale);
}

bool ProductRules::SetActiveDataSets(const json::Array& tags) {
    std::vector<std::string> wanted = Strings(tags);
    // The match is exact, letter case included, and the first missing tag ends the call before
    // activeDataSets is touched.
    for (const std::string& tag : GetRequiredTags()) {
        if (Holds(wanted, tag)) continue;
        AgentErrorLog("SetActiveDataSets: missing required tag %s\n", tag.c_str());
        return false;
    }
    m_record.activeDataSets = wanted;
    return true;
}

void ProductRules::SetExpansionLevel(int32_t level) {
    std::vector<std::string>& sets = m_record.activeDataSets;
    // Old EXP tags go first, in any letter case, so the tags appended below are not doubled: base,
    // exp1, enUS at level 2 becomes base, enUS, EXP1, EXP2.
    sets.erase(std::remove_if(sets.begin(), sets.end(),
                              [](const std::string& tag) { return strncasecmp(tag.c_str(), "EXP", 3) == 0; }),
               sets.end());
    m_record.expansionLevel = level;
    for (int32_t n = 1; n <= level; ++n) sets.push_back("EXP" + std::to_string(n));
}

void ProductRules::SetAlternate(bool flag) {
    std::vector<std::string>& sets = m_record.activeDataSets;
    sets.erase(std::remove_if(sets.begin(), sets.end(), [](const std::string& tag) { return EqualNoCase(tag, "ALT"); }),
               sets.end());
    m_record.alternate = flag;
    if (flag) sets.push_back("ALT");
}

void ProductRules::ApplyRemoteVersion(int32_t remoteBuild, int32_t installedBuild) {
    m_record.currentVersion = remoteBuild;
    // With remote build 120, an installed 110 clears playable, 120 sets both flags, and 130 leaves
    // them as they are.
    if (installedBuild < remoteBuild) m_record.playable = false;
    else if (installedBuild == remoteBuild) m_record.playable = m_record.everPlayable = true;
}

}  // namespace Agent
