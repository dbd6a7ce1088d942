/*
 * Holds the localised texts and picks the language to show them in. Construction detects the
 * system locale from the environment, falls back to enUS, and then splits the packed key table
 * into one map per locale. Lookups read the selected locale from an atomic and search that
 * locale's map, so SetLocale can switch languages without touching the maps, which are not changed
 * after construction.
 */
#include "Bootstrapper/Core/StringTable.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Bootstrapper {
namespace {

// The position in this list is the Locale value that FindLocale returns, so the order must match
// the enum.
const char* const kLocaleNames[StringTable::kLocaleCount] = {
    "enUS", "csCZ", "deDE", "esES", "esMX", "frFR", "itIT", "jaJP",
    "koKR", "plPL", "ptBR", "ptPT", "ruRU", "trTR", "zhCN", "zhTW",
};

struct NamedLocale {
    const char* name;
    StringTable::Locale locale;
};

// Tried in this order; the first name equal without regard to case wins.
const NamedLocale kNames[] = {
    {"English", StringTable::kEnUS}, {"enUS", StringTable::kEnUS},  {"en_US", StringTable::kEnUS},
    {"Korean", StringTable::kKoKR},  {"koKR", StringTable::kKoKR},  {"ko_KR", StringTable::kKoKR},
    {"French", StringTable::kFrFR},  {"frFR", StringTable::kFrFR},  {"fr_FR", StringTable::kFrFR},
    {"German", StringTable::kDeDE},  {"deDE", StringTable::kDeDE},  {"de_DE", StringTable::kDeDE},
    {"Spanish", StringTable::kEsES}, {"esES", StringTable::kEsES},  {"es_ES", StringTable::kEsES},
    {"zh_TW", StringTable::kZhTW},   {"zhTW", StringTable::kZhTW},  {"enTW", StringTable::kZhTW},
    {"zh_CN", StringTable::kZhCN},   {"zhCN", StringTable::kZhCN},  {"enCN", StringTable::kZhCN},
    {"es_MX", StringTable::kEsMX},   {"esMX", StringTable::kEsMX},  {"ru_RU", StringTable::kRuRU},
    {"ruRU", StringTable::kRuRU},    {"tr_TR", StringTable::kTrTR}, {"trTR", StringTable::kTrTR},
    {"cs_CZ", StringTable::kCsCZ},   {"csCZ", StringTable::kCsCZ},  {"it_IT", StringTable::kItIT},
    {"itIT", StringTable::kItIT},    {"ja_JP", StringTable::kJaJP}, {"jaJP", StringTable::kJaJP},
    {"pl_PL", StringTable::kPlPL},   {"plPL", StringTable::kPlPL},  {"pt_BR", StringTable::kPtBR},
    {"ptBR", StringTable::kPtBR},    {"pt_PT", StringTable::kPtPT}, {"ptPT", StringTable::kPtPT},
};

// The localisations the setup offers, and the locale each one stands for.
struct Offered {
    const char* name;
    const char* code;
};
// Names here are unique, and DetectSystemLocale uses them to get back to the code. A bare "zh"
// stands for zhTW.
const Offered kOffered[] = {
    {"cs", "csCZ"}, {"de", "deDE"},      {"en", "enUS"},      {"fr", "frFR"}, {"it", "itIT"},    {"ja", "jaJP"},
    {"ko", "koKR"}, {"pl", "plPL"},      {"ru", "ruRU"},      {"tr", "trTR"}, {"es-ES", "esES"}, {"es-419", "esMX"},
    {"pt", "ptBR"}, {"zh-Hans", "zhCN"}, {"zh-Hant", "zhTW"}, {"zh", "zhTW"}, {"be", "ruRU"},
};

// A POSIX locale name ("de_DE.UTF-8", "zh_TW", "es_MX@euro") as the
// localisation it prefers, empty when it names none of the offered ones.
std::string PreferredLocalisation(const std::string& posix) {
    // "de_DE.UTF-8" is cut to "de_DE", then split into language "de" and region "DE". Without '_'
    // the region is empty.
    const std::string base = posix.substr(0, posix.find_first_of(".@"));
    const std::string language = base.substr(0, base.find('_'));
    const std::string region = base.size() > language.size() ? base.substr(language.size() + 1) : "";
    std::string wanted = language;
    // Spanish without a region or from ES is European; other regions share one entry, so "es_MX"
    // becomes "es-419" and in the end esMX.
    if (language == "es") wanted = (region.empty() || region == "ES") ? "es-ES" : "es-419";
    // CN, SG and Hans select simplified script and other regions traditional, so "zh_HK" leads to
    // zhTW.
    if (language == "zh" && !region.empty())
        wanted = (region == "CN" || region == "SG" || region == "Hans") ? "zh-Hans" : "zh-Hant";
    for (const Offered& offered : kOffered)
        if (wanted == offered.name) return offered.name;
    return "";
}

}  // namespace

StringTable::StringTable(const char* table) {
    const std::string detected = DetectSystemLocale();
    const Locale locale = FindLocale(detected.c_str());
    m_current.store(locale == kLocaleCount ? kEnUS : locale, std::memory_order_release);
    Load(table);
}

void StringTable::Load(const char* table) {
    // Each round takes a key and its sixteen texts, stepping over the terminators. An empty text
    // is a valid column; only an empty key ends the table, so a block with too few texts would
    // shift everything after it.
    for (const char* at = table; at && *at;) {
        const std::string key = at;
        at += key.size() + 1;
        for (int column = 0; column < kLocaleCount; ++column) {
            const std::size_t length = std::strlen(at);
            m_texts[column][key] = std::string(at, length);
            at += length + 1;
        }
    }
}

std::string StringTable::GetText(const std::string& key) const {
    // The locale is read once, so a switch during the lookup cannot mix two languages.
    const auto& texts = m_texts[m_current.load(std::memory_order_acquire)];
    const auto found = texts.find(key);
    if (found != texts.end()) return found->second;
    char braced[1024];
    // A key too long for the buffer is cut to fit, and the closing brace is lost with it.
    std::snprintf(braced, sizeof braced, "{%s}", key.c_str());
    return braced;
}

void StringTable::SetLocale(const char* name) {
    // The choice is made in a local and stored once, so readers never see a passing enUS.
    Locale chosen = kEnUS;
    if (name) {
        for (const NamedLocale& entry : kNames) {
            if (strcasecmp(name, entry.name) == 0) {
                chosen = entry.locale;
                break;
            }
        }
    }
    m_current.store(chosen, std::memory_order_release);
}

std::string StringTable::DetectSystemLocale() {
    std::vector<std::string> preferences;
    // LANGUAGE is a colon-separated list in order of preference. Empty items are skipped: "de::fr"
    // gives "de" and "fr".
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string text = list;
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find(':', start), text.size());
            if (end > start) preferences.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    // Only the first of these that is not empty counts, and it ranks behind the LANGUAGE entries.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            preferences.push_back(value);
            break;
        }
    }
    for (const std::string& preference : preferences) {
        const std::string offered = PreferredLocalisation(preference);
        // A language that is not offered gives way to the next: "nl:de_DE" ends at deDE.
        if (offered.empty()) continue;
        for (const Offered& entry : kOffered)
            if (offered == entry.name) return entry.code;
    }
    return "enUS";
}

StringTable::Locale StringTable::FindLocale(const char* code) {
    // The comparison is exact, including case; a null code skips the loop and gives kLocaleCount.
    for (int i = 0; code && i < kLocaleCount; ++i)
        if (std::strcmp(code, kLocaleNames[i]) == 0) return Locale(i);
    return kLocaleCount;
}

StringTable& StringTable::Get() {
    static StringTable table(kSetupStringTable);
    return table;
}

std::string Localize(const std::string& key) { return StringTable::Get().GetText(key); }

}  // namespace Bootstrapper
