/*
 * Looks up display texts by key in the language chosen by name. Load indexes a table of packed
 * strings, SetLocale picks the column, and GetText walks to that column on each call, so a change
 * of locale needs no reload. The table's memory must outlive this object, because the texts are
 * pointed to and not copied.
 */
#include "Tarnwell/Sys/Localization/StringTable.h"

#include <cstdio>
#include <cstring>

#include "Tarnwell/Sys/Platform/Gestalt.h"
#include "Tarnwell/Sys/String/String.h"

namespace Tarnwell {

namespace {

const char kLocaleCodes[StringTable::kLocaleCount][5] = {
    "enUS", "csCZ", "deDE", "enGB", "esES", "esMX", "frFR", "itIT",
    "jaJP", "koKR", "plPL", "ptBR", "ptPT", "ruRU", "zhCN", "zhTW",
};

// The names each locale is known by, rows tried in this order.
const struct {
    StringTable::Locale locale;
    const char* names[3];
} kLocaleNames[] = {
    {StringTable::kEnUS, {"English", "enUS", "en_US"}}, {StringTable::kKoKR, {"Korean", "koKR", "ko_KR"}},
    {StringTable::kFrFR, {"French", "frFR", "fr_FR"}},  {StringTable::kDeDE, {"German", "deDE", "de_DE"}},
    {StringTable::kEsES, {"Spanish", "esES", "es_ES"}}, {StringTable::kZhTW, {"zh_TW", "zhTW", "enTW"}},
    {StringTable::kZhCN, {"zh_CN", "zhCN", "enCN"}},    {StringTable::kEnGB, {"en_GB", "enGB", nullptr}},
    {StringTable::kEsMX, {"es_MX", "esMX", nullptr}},   {StringTable::kRuRU, {"Russian", "ru_RU", "ruRU"}},
    {StringTable::kCsCZ, {"cs_CZ", "csCZ", nullptr}},   {StringTable::kItIT, {"it_IT", "itIT", nullptr}},
    {StringTable::kJaJP, {"ja_JP", "jaJP", nullptr}},   {StringTable::kPlPL, {"pl_PL", "plPL", nullptr}},
    {StringTable::kPtBR, {"pt_BR", "ptBR", nullptr}},   {StringTable::kPtPT, {"pt_PT", "ptPT", nullptr}},
};

}  // namespace

StringTable::StringTable(const char* const* table) {
    ResetLocale();
    Load(table);
}

StringTable::~StringTable() = default;

void StringTable::Load(const char* const* table) {
    if (!table) return;
    // A null pointer or an empty string ends the table. A key loaded again replaces the earlier
    // text.
    for (; *table && **table; ++table) {
        const std::string_view key(*table);
        // An entry is the key followed by its texts, each ended by a zero byte; for the key "Yes"
        // the first text starts at offset 4.
        m_texts[key] = key.data() + key.size() + 1;
    }
}

void StringTable::Select(Locale locale) {
    m_column = locale;
    m_code = Platform::FourCharCode(kLocaleCodes[locale]);
}

void StringTable::ResetLocale() { Select(kEnUS); }

void StringTable::SetLocale(const char* name) {
    m_chosen = 1;
    // English stays selected when the name is null or matches no row.
    Select(kEnUS);
    if (!name) return;
    for (const auto& row : kLocaleNames) {
        for (const char* known : row.names) {
            if (Tarnwell::String::EqualsNoCase(known, name)) {
                Select(row.locale);
                return;
            }
        }
    }
}

std::string StringTable::GetText(const char* key) const {
    if (key) {
        auto found = m_texts.find(key);
        if (found != m_texts.end()) {
            const char* text = found->second;
            // Steps over one text per column: in column 2 of "Yes", "Ano", "Ja" it skips two and
            // ends at "Ja". An entry must therefore hold a text for each column up to the selected
            // one.
            for (int column = 0; column < m_column; ++column) text += std::strlen(text) + 1;
            return text;
        }
    }
    char braced[1024];
    // An unknown key comes back in braces, cut to 1023 characters; a null key gives "{}".
    std::snprintf(braced, sizeof(braced), "{%s}", key ? key : "");
    return braced;
}

}  // namespace Tarnwell
