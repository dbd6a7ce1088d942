// The string table, the build's identity and the error model.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "Bootstrapper/Core/BuildConfig.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/StringTable.h"
#include "Support/TestSupport.h"

namespace {

using namespace Bootstrapper;

// Checks the setup's text lookup, the identity derived from the bundle name, and the error classes
// with their numbers, codes and messages. The string tests mostly use a table object of their own,
// while the identity and message tests work on process-wide state: DetectReleaseChannel stores a
// channel that the getters then read, and StringTable::Get holds the current locale. A test that
// depends on such state sets it first. The error tests run each throw through Caught, which turns
// it into a number and a class name to compare.
TEST(SetupStrings, LocaleNamesAndFallbacks) {
    StringTable table(kSetupStringTable);
    const struct {
        const char* name;
        const char* locale;
    } cases[] = {
        {"german", "deDE"}, {"de_DE", "deDE"}, {"de-DE", "enUS"}, {nullptr, "enUS"},   {"enTW", "zhTW"},
        {"enCN", "zhCN"},   {"PT_pt", "ptPT"}, {"trTR", "trTR"},  {"Klingon", "enUS"}, {"es_MX", "esMX"},
    };
    for (const auto& c : cases) {
        // Starting from German shows that an unknown name, such as "de-DE" with a hyphen, or a
        // null really moves the table to enUS and does not just leave the old locale in place.
        table.SetLocale("deDE");
        table.SetLocale(c.name);
        EXPECT_EQ(table.GetLocale(), StringTable::FindLocale(c.locale)) << (c.name ? c.name : "null");
    }
    table.SetLocale("German");
    EXPECT_EQ(table.GetText("ErrorCode"), "Fehlercode: %s");
    table.SetLocale("zhTW");
    EXPECT_EQ(table.GetText("ErrorCode"), "錯誤代碼：%s");
    // A key without an entry comes back in braces, so a missing text is visible and not empty.
    EXPECT_EQ(table.GetText("Err_Generic_Body"), "{Err_Generic_Body}");
}

// Walks the raw table as well as the lookup. Each record is a key followed by one text for each
// locale, all ended by a zero byte, and an empty key ends the table.
TEST(SetupStrings, EveryKeyInEveryColumnAndEnglishWhereNoTranslation) {
    // The locale codes in the order of the table's columns.
    const char* const columns[StringTable::kLocaleCount] = {
        "enUS", "csCZ", "deDE", "esES", "esMX", "frFR", "itIT", "jaJP",
        "koKR", "plPL", "ptBR", "ptPT", "ruRU", "trTR", "zhCN", "zhTW",
    };
    // The walk below uses the column number as the locale, so the order has to be proved first; a
    // mismatch stops the test.
    for (int column = 0; column < StringTable::kLocaleCount; ++column)
        ASSERT_EQ(StringTable::FindLocale(columns[column]), StringTable::Locale(column)) << columns[column];
    StringTable table(kSetupStringTable);
    table.SetLocale("enUS");
    EXPECT_EQ(table.GetText("Err_Generic_Title"), "An unexpected error has occurred. Please try again.");
    EXPECT_EQ(table.GetText("Error"),
              "%s\n\nPlease click the link below for more information or contact Customer "
              "Support if the problem persists.");
    int keys = 0;
    for (const char* at = kSetupStringTable; *at; ++keys) {
        const std::string key = at;
        at += key.size() + 1;
        // The pointer is not moved on here, because the English text is also column 0 of the loop
        // that follows.
        const std::string english = at;
        for (int column = 0; column < StringTable::kLocaleCount; ++column) {
            table.SetLocale(columns[column]);
            const std::string text = table.GetText(key);
            EXPECT_FALSE(text.empty()) << key << " in column " << column;
            // For these two locales the lookup is expected to give the English text for each key.
            if (column == StringTable::kCsCZ || column == StringTable::kJaJP) {
                EXPECT_EQ(text, english) << key;
            }
            // A translation keeps the placeholders the callers fill in.
            EXPECT_EQ(text.find("%s") != std::string::npos, english.find("%s") != std::string::npos) << key;
            // Steps over the text and its zero byte. An empty column still takes one byte, so the
            // walk stays in step.
            at += std::strlen(at) + 1;
        }
    }
    // Adding or removing a key means changing this number.
    EXPECT_EQ(keys, 41);
}

TEST(SetupStrings, SystemLanguageChoosesTheLocale) {
    const struct {
        const char* language;
        const char* locale;
    } cases[] = {
        {"be_BY.UTF-8", "ruRU"}, {"pt_PT.UTF-8", "ptBR"}, {"zh", "zhTW"}, {"zh_CN.UTF-8", "zhCN"},
        {"es_MX", "esMX"},       {"es_ES", "esES"},       {"C", "enUS"},  {"sv_SE:de_DE", "deDE"},
    };
    // With these set to null for the whole test, LANGUAGE alone decides the outcome.
    TestSupport::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", nullptr);
    for (const auto& c : cases) {
        TestSupport::ScopedEnv language("LANGUAGE", c.language);
        EXPECT_EQ(StringTable::DetectSystemLocale(), c.locale) << c.language;
    }
}

TEST(SetupIdentity, ChannelFromTheBundleName) {
    const struct {
        const char* bundle;
        int channel;
        const char* code;
        const char* uid;
        const char* app;
    } cases[] = {
        {"Ashen Vale Beta Setup.app", kBeta, "TAVB", "ashvale_beta", "Ashen Vale Beta Setup.app"},
        {"Ashen Vale Public Test Setup.app", kPublicTest, "TAVT", "ashvale_ptr", "Ashen Vale Public Test Setup.app"},
        {"Ashen Vale Test Setup.app", kRetail, "TAVR", "ashvale", "Ashen Vale Setup.app"},
        {"ashen vale beta setup.app", kRetail, "TAVR", "ashvale", "Ashen Vale Setup.app"},
        {"Public Beta Test.app", kBeta, "TAVB", "ashvale_beta", "Ashen Vale Beta Setup.app"},
    };
    for (const auto& c : cases) {
        DetectReleaseChannel(c.bundle);
        EXPECT_EQ(GetReleaseChannel(), c.channel) << c.bundle;
        EXPECT_EQ(GetProductCode(), c.code) << c.bundle;
        EXPECT_EQ(GetProductUid(), c.uid) << c.bundle;
        EXPECT_EQ(GetSetupAppName(), c.app) << c.bundle;
    }
}

TEST(SetupIdentity, PatchServiceHostByChannelAndLocale) {
    DetectReleaseChannel("Ashen Vale Setup.app");
    // Retail puts the locale in front of the host. The beta channel uses the test host for frFR
    // without a locale, and a "cn." prefix for Chinese names, whether written "zhcn" or "enCN".
    EXPECT_EQ(GetPatchServiceUrl("deDE"), "https://deDE.patch.tarnwell.com:1119/patch");
    DetectReleaseChannel("Ashen Vale Beta Setup.app");
    EXPECT_EQ(GetPatchServiceUrl("zhcn"), "https://cn.test.patch.tarnwell.com:1119/patch");
    EXPECT_EQ(GetPatchServiceUrl("enCN"), "https://cn.test.patch.tarnwell.com:1119/patch");
    EXPECT_EQ(GetPatchServiceUrl("frFR"), "https://test.patch.tarnwell.com:1119/patch");
    // The channel outlives this test, so it is put back to retail.
    DetectReleaseChannel("Ashen Vale Setup.app");
}

// The kind that a throw produced, as its error number and class.
template <typename Thrower>
std::pair<int, std::string> Caught(Thrower thrower) {
    // Catching by reference keeps the thrown object whole, so typeid names its real class and not
    // the base. If nothing is thrown the result is -1, which is no error number; exceptions of
    // other types pass through.
    try {
        thrower();
    } catch (const BootstrapperException& failure) {
        std::pair<int, std::string> out(failure.GetErrorId(), typeid(failure).name());
        return out;
    }
    return {-1, "nothing"};
}

TEST(SetupErrors, NumbersGivenOnTheCommandLine) {
    EXPECT_EQ(Caught([] { ThrowErrorById(19); }).second, typeid(BootstrapperException).name());
    // Numbers outside the table, here 0 and 20 on either side of it, become the generic error 1.
    EXPECT_EQ(Caught([] { ThrowErrorById(0); }).first, 1);
    EXPECT_EQ(Caught([] { ThrowErrorById(20); }).first, 1);
    for (int id = 2; id <= 18; ++id) EXPECT_EQ(Caught([id] { ThrowErrorById(id); }).first, id);
    EXPECT_STREQ(GetErrorRow(19).code, "TRWAPPBTS0000K");
    EXPECT_STREQ(GetErrorRow(10).code, "TRWPTS0000A");
    EXPECT_STREQ(GetErrorRow(18).code, "TRWPTS0000J");
}

TEST(SetupErrors, UpdateFailuresAndImpediments) {
    const struct {
        int code;
        const char* kind;
    } failures[] = {
        {2111, typeid(OpenFileException).name()},       {2121, typeid(OpenFileException).name()},
        {2122, typeid(WriteFileException).name()},      {2199, typeid(IOFailedException).name()},
        {2299, typeid(DownloadFailedException).name()}, {2700, typeid(IOFailedException).name()},
        {2701, typeid(BootstrapperException).name()},   {1999, typeid(BootstrapperException).name()},
    };
    for (const auto& f : failures) {
        UpdateFailureException caught(f.code);
        EXPECT_EQ(Caught([&] { TranslateUpdateFailure(caught); }).second, f.kind) << f.code;
    }
    // The class of the exception counts before its number: 2111 in an impediment is not
    // translated, and the call returns false without throwing.
    UpdateImpededException notAFailure(2111);
    EXPECT_FALSE(TranslateUpdateFailure(notAFailure));

    UpdateImpededException other(802), full(801), download(803);
    // A return of true means the impediment was recognised but raises no error of its own; 801 and
    // 803 throw instead, as errors 16 and 6.
    EXPECT_TRUE(TranslateUpdateImpediment(other));
    EXPECT_EQ(Caught([&] { TranslateUpdateImpediment(full); }).first, 16);
    EXPECT_EQ(Caught([&] { TranslateUpdateImpediment(download); }).first, 6);
    UpdateFailureException failure(2111);
    EXPECT_FALSE(TranslateUpdateImpediment(failure));
}

TEST(SetupErrors, AFailureHandedOnKeepsItsKindAndText) {
    const DirectoryCreationFailedException folder("/srv/Rallypoint/Agent");
    const UpdateImpededException impeded(801);
    const ClientConflictException conflict;
    for (const BootstrapperException* failure :
         std::initializer_list<const BootstrapperException*>{&folder, &impeded, &conflict}) {
        // Rethrow is called through a base pointer, yet the dynamic class has to come out again. A
        // plain copy of the base part would lose both the class and the text or number checked
        // below.
        EXPECT_EQ(Caught([&] { failure->Rethrow(); }),
                  std::make_pair(failure->GetErrorId(), std::string(typeid(*failure).name())));
    }
    try {
        folder.Rethrow();
    } catch (const BootstrapperExceptionStr& again) {
        EXPECT_EQ(again.Text(), "/srv/Rallypoint/Agent");
    }
    try {
        impeded.Rethrow();
    } catch (const UpdateImpededException& again) {
        EXPECT_EQ(again.GetNumber(), 801);
    }
}

TEST(SetupErrors, MessagesAndHelpPage) {
    // Titles are taken from the shared table, so its locale must be fixed before any text is
    // compared.
    StringTable::Get().SetLocale("enUS");
    DirectoryCreationFailedException folder("/srv/Rallypoint/Agent");
    EXPECT_EQ(folder.GetTitle(),
              "Failed to create a required directory(\"/srv/Rallypoint/Agent\"). Please make sure "
              "you are running this program as an administrator and try again.");
    FileCreationFailedException file("/x/y");
    EXPECT_EQ(file.GetTitle().find("/x/y"), std::string::npos) << "row 11 holds no placeholder";
    ClientConflictException conflict;
    UpdateImpededException impeded(5);
    // Both classes share the generic row 1, and its body key has no text in the table, hence the
    // key in braces below.
    EXPECT_STREQ(conflict.GetErrorInfo().code, "TRWPTS00001");
    EXPECT_STREQ(impeded.GetErrorInfo().code, "TRWPTS00001");
    EXPECT_EQ(conflict.GetBody(), "{Err_Generic_Body}");
    // The locale is used twice, in the host name and in the path.
    EXPECT_EQ(BuildErrorHelpUrl("frFR", "TRWPTS00006"),
              "http://frFR.help.tarnwell.com/RPNT/frFR/setup/error/TRWPTS00006");
}

}  // namespace
