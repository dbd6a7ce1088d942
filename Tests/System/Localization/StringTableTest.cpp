/*
 * Checks text lookup by key in a table whose entries are a key followed by one text per locale,
 * separated by NULs. SetLocale picks the column that later GetText calls read, and before any
 * choice the enUS column is used. The table built here holds one key twice, to show which entry
 * counts.
 */
#include <gtest/gtest.h>

#include "Tarnwell/Sys/Localization/StringTable.h"

using Tarnwell::StringTable;

namespace {

// Columns: enUS csCZ deDE enGB esES esMX frFR itIT jaJP koKR plPL ptBR ptPT ruRU zhCN zhTW.
const char kHours[] =
    "AboutXHours\0About %d hours\0About %d hours\0Ca. %d Stunden\0About %d hours (GB)\0"
    "Unas %d horas\0Unas %d horas (MX)\0Environ %d heures\0Circa %d ore\0ja\0ko\0pl\0ptBR\0ptPT\0ru\0zhCN\0zhTW";
// Each column says "old", so a lookup that stopped at the first entry for the key would show in
// any locale.
const char kBytesOld[] = "Bytes\0old\0old\0old\0old\0old\0old\0old\0old\0old\0old\0old\0old\0old\0old\0old\0old";
const char kBytes[] =
    "Bytes\0%s bytes\0%s bytes\0%s Bytes\0%s bytes\0%s bytes\0%s bytes\0%s octets\0%s byte\0ja\0ko\0pl\0ptBR\0"
    "ptPT\0ru\0zhCN\0zhTW";
const char kEnd[] = "";
const char* const kTable[] = {kHours, kBytesOld, kBytes, kEnd};

}  // namespace

TEST(StringTable, TextsOfTheSelectedLocale) {
    StringTable table(kTable);
    // The four letters of the locale packed into one word, first letter highest: 0x65 'e', 0x6E
    // 'n', 0x55 'U', 0x53 'S'.
    EXPECT_EQ(0x656E5553u, table.GetLocaleCode());
    EXPECT_FALSE(table.IsLocaleChosen());
    EXPECT_EQ("About %d hours", table.GetText("AboutXHours"));
    EXPECT_EQ("%s bytes", table.GetText("Bytes"));  // the later entry of a key wins
    EXPECT_EQ("{NoSuchKey}", table.GetText("NoSuchKey"));
    // A missing key comes back in braces, in at most 1023 characters. 1021 letters plus two braces
    // just fit; the 2000-letter key below is cut.
    EXPECT_EQ("{" + std::string(1021, 'k') + "}", table.GetText(std::string(1021, 'k').c_str()));
    EXPECT_EQ(1023u, table.GetText(std::string(2000, 'k').c_str()).size());

    table.SetLocale("de_DE");
    EXPECT_EQ("Ca. %d Stunden", table.GetText("AboutXHours"));
    EXPECT_EQ("%s Bytes", table.GetText("Bytes"));
    EXPECT_EQ(0x64654445u, table.GetLocaleCode());

    table.ResetLocale();
    EXPECT_EQ("About %d hours", table.GetText("AboutXHours"));
    // Resetting goes back to the enUS texts but still counts as a choice, unlike a new table.
    EXPECT_TRUE(table.IsLocaleChosen());
}

// Names match in any letter case, as a language or as a code with or without an underscore. A
// hyphen, an empty name and null all end at the English text.
TEST(StringTable, LocaleNames) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"german", "Ca. %d Stunden"},
        {"DEDE", "Ca. %d Stunden"},
        {"de_de", "Ca. %d Stunden"},
        {"de-DE", "About %d hours"},
        {"", "About %d hours"},
        {nullptr, "About %d hours"},
        {"French", "Environ %d heures"},
        {"es_MX", "Unas %d horas (MX)"},
        {"Spanish", "Unas %d horas"},
        {"enTW", "zhTW"},
        {"zh_CN", "zhCN"},
        {"en_GB", "About %d hours (GB)"},
        {"RUSSIAN", "ru"},
        {"csCZ", "About %d hours"},
        {"it_IT", "Circa %d ore"},
        {"ja_JP", "ja"},
        {"koKR", "ko"},
        {"pl_PL", "pl"},
        {"pt_BR", "ptBR"},
        {"ptPT", "ptPT"},
        {"English", "About %d hours"},
    };
    for (const auto& c : cases) {
        // A new table for each name, so a name that isn't recognised can't pass on the locale of
        // the case before.
        StringTable table(kTable);
        table.SetLocale(c.name);
        EXPECT_TRUE(table.IsLocaleChosen());
        EXPECT_EQ(c.text, table.GetText("AboutXHours")) << (c.name ? c.name : "(null)");
    }
}
