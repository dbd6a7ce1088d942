// Texts in sixteen locales: one map from key to the key's texts in a table
// compiled into the program, and the selected locale.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "Tarnwell/Sys/Using/Using.h"

namespace Tarnwell {

class StringTable {
public:
    // Locales in the column order of the compiled table.
    enum Locale {
        kEnUS,
        kCsCZ,
        kDeDE,
        kEnGB,
        kEsES,
        kEsMX,
        kFrFR,
        kItIT,
        kJaJP,
        kKoKR,
        kPlPL,
        kPtBR,
        kPtPT,
        kRuRU,
        kZhCN,
        kZhTW,
        kLocaleCount
    };

    // `table`: pointers to entries of 17 NUL-terminated strings stored back
    // to back (the key, then the texts in column order), ended by a pointer
    // to an empty string. A key listed twice keeps its last texts. The table
    // is read in place, so it lives as long as the program.
    explicit StringTable(const char* const* table);
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // The current locale's text; a missing key comes back in braces.
    std::string GetText(const char* key) const;

    // Selects the locale a name stands for ("German", "deDE", "de_DE", any
    // case); enUS for null or an unknown name. Marks the locale as chosen.
    // Offered to a caller that localises the table; no program here does,
    // so the table speaks English.
    void SetLocale(const char* name);
    // enUS again; whether a locale was chosen stays.
    void ResetLocale();

    // The four letters packed most significant first (enUS is 0x656E5553).
    uint32_t GetLocaleCode() const { return m_code; }
    bool IsLocaleChosen() const { return m_chosen != 0; }

private:
    void Load(const char* const* table);
    void Select(Locale locale);

    // The table holds a use of the library for its lifetime, so the layers
    // it relies on outlive it at exit.
    Using::ScopedUse m_globalUse{"Tarnwell::Using::GlobalUse"};
    // Key to its first text; the others follow it in column order.
    std::map<std::string_view, const char*> m_texts;
    int m_column = 0;
    uint32_t m_code = 0;
    uint8_t m_chosen = 0;
};

}  // namespace Tarnwell
