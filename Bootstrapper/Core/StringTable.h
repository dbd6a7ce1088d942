// The setup's texts in sixteen locales: one map from key to text per
// locale, filled once from the key table compiled into the program, and the
// selected locale. A missing key shows as the key in braces.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "Tarnwell/Sys/Using/Using.h"

namespace Bootstrapper {

class StringTable {
public:
    // The text columns of the key table, in order.
    enum Locale {
        kEnUS,
        kCsCZ,
        kDeDE,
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
        kTrTR,
        kZhCN,
        kZhTW,
        kLocaleCount
    };

    // `table`: blocks of 17 NUL-terminated strings laid end to end (the key,
    // then the texts in column order), ended by an empty key. A key met
    // twice keeps its last texts. Starts in the system's preferred locale.
    explicit StringTable(const char* table);
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    std::string GetText(const std::string& key) const;
    // enUS first; then the locale a name stands for ("German", "deDE",
    // "de_DE", any case). A null or unknown name stays on enUS.
    void SetLocale(const char* name);
    Locale GetLocale() const { return Locale(m_current.load(std::memory_order_acquire)); }

    // The locale code of the user's preferred language among those the
    // setup knows (the environment's LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
    static std::string DetectSystemLocale();
    // The column of a four-letter code, kLocaleCount for none.
    static Locale FindLocale(const char* code);

    // The process-wide table.
    static StringTable& Get();

private:
    void Load(const char* table);

    // The table holds a use of the core library for its lifetime.
    Tarnwell::Using::ScopedUse m_globalUse{"Tarnwell::Using::GlobalUse"};
    std::map<std::string, std::string> m_texts[kLocaleCount];
    // One value names map and code together, so a reader on another thread
    // never sees one locale's code with another's texts.
    std::atomic<int> m_current{kEnUS};
};

// The key table of this program.
extern const char kSetupStringTable[];

// The current locale's text of the process-wide table.
std::string Localize(const std::string& key);

}  // namespace Bootstrapper
