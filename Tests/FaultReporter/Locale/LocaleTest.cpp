// Texts, the forced language, the preferences and the UUID text.
#include <cstring>

#include "FaultReporter/Locale/Localization.h"
#include "FaultReporter/Locale/Preferences.h"
#include "FaultReporter/ReporterTestSupport.h"

using namespace FaultReporter;

namespace {

// A bundle's resources with the given localisations and their texts.
class Bundle {
public:
    using Files = std::vector<std::pair<std::string, std::string>>;
    // The environment variables are set in the initialiser list, so LANGUAGE and LANG are in place
    // before the body writes the files and SetResourcesFolder names the folder.
    explicit Bundle(const Files& localizations, const char* language = "en")
        : m_language("LANGUAGE", language), m_lang("LANG", "C") {
        for (const auto& l : localizations) {
            mkdir((m_dir / (l.first + ".lproj")).c_str(), 0755);
            ReporterTest::WriteFile(m_dir / (l.first + ".lproj/TarnwellError.strings"), l.second);
        }
        SetResourcesFolder(m_dir.Path());
    }
    // The destructor's body runs before the members go, so the resources folder is given up while
    // m_dir still exists.
    ~Bundle() { SetResourcesFolder(""); }

private:
    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnv m_language, m_lang;
};

}  // namespace

TEST(Localization, ExpandsKeysInTextsAndStopsAtLoops) {
    Bundle bundle(
        Bundle::Files{{"en",
                       "/* texts */\n\"SEND_BUTTON_NAME\" = \"Send\";\n\"NESTED\" = \"[@{SEND_BUTTON_NAME}]\";\n"
                       "\"LOOP\" = \"again @{LOOP}\";\n\"QUOTED\" = \"a \\\"b\\\"\\nc\";\n"}});
    // NESTED takes two steps: its text "[@{SEND_BUTTON_NAME}]" is expanded again to "[Send]". LOOP
    // is expanded once, and the reference to itself inside stays as written. An unknown key leaves
    // its bare name, while an unclosed, spaced or empty reference is copied unchanged.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"@{SEND_BUTTON_NAME}", "Send"},
        {"x @{NESTED} y", "x [Send] y"},
        {"@{SEND_BUTTON_NAME", "@{SEND_BUTTON_NAME"},
        {"@ {SEND_BUTTON_NAME} @{} @{a b}", "@ {SEND_BUTTON_NAME} @{} @{a b}"},
        {"@{LOOP}", "again @{LOOP}"},
        {"@{UNKNOWN}", "UNKNOWN"},
        {"@{QUOTED}", "a \"b\"\nc"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandLocalizedString(c.in), c.out) << c.in;
    CStrT<16> text;
    GetString(text, kSendButtonName);
    EXPECT_STREQ(text.c_str(), "Send");
}

// Each localisation names itself in its OK button; "en" is the system's.
TEST(Localization, ForcedLanguageByLanguageAndRegion) {
    // With zhTW both zh-Hans and zh-Hant share the language, and zh-Hans is expected; once zh-TW
    // is there, the exact region wins. An unmatched or empty code leaves the system's "en".
    struct Case {
        std::vector<std::string> localizations;
        const char* code;
        const char* chosen;
    } cases[] = {
        {{"en", "zh-Hans", "zh-Hant"}, "zhTW", "zh-Hans"},
        {{"en", "zh-Hans", "zh-Hant", "zh-TW"}, "zhTW", "zh-TW"},
        {{"en", "fr"}, "frFR", "fr"},
        {{"en", "fr"}, "xx", "en"},
        {{"en", "fr"}, "", "en"},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& l : c.localizations) files.emplace_back(l, "\"OK_BUTTON_NAME\" = \"" + l + "\";\n");
        Bundle bundle(files);
        // The code is set after the bundle is made, because naming a new resources folder drops a
        // forced language.
        SetLocale(c.code);
        EXPECT_EQ(GetString(kOkButtonName), c.chosen) << c.code;
    }
}

TEST(Localization, AForcedLanguageWithoutTheKeyFallsBackToTheBundlesOwn) {
    const Bundle::Files files{{"de", "\"OK_BUTTON_NAME\" = \"OK (de)\";\n"},
                              {"en", "\"OK_BUTTON_NAME\" = \"OK\";\n\"RETRY_BUTTON_NAME\" = \"Retry\";\n"}};
    {
        // The blocks end one bundle before the next begins. The resources folder is one shared
        // setting, so a destructor that ran later would clear the folder of the bundle after it.
        Bundle bundle(files);
        EXPECT_EQ(GetString(kOkButtonName), "OK");
        SetLocale("deAT");
        EXPECT_EQ(GetString(kOkButtonName), "OK (de)");
        // The "de" texts have no RETRY_BUTTON_NAME, so this one key comes from "en" while the OK
        // button stays German.
        EXPECT_EQ(GetString(kRetryButtonName), "Retry");
    }
    {
        Bundle bundle(files);
        EXPECT_EQ(GetString(kOkButtonName), "OK") << "another bundle dropped the forced language";
    }
    // No language is forced here: the first entry of LANGUAGE, de_DE, finds the "de" folder
    // although the region is not in its name.
    Bundle bundle(files, "de_DE:en");
    EXPECT_EQ(GetString(kOkButtonName), "OK (de)");  // the system's language
}

TEST(Localization, EveryShippedLanguageHasEveryKey) {
    std::vector<std::string> keys;
    for (int id = 0; id < kStringIdCount; ++id) keys.push_back(StringKey(static_cast<STRING_ID>(id)));
    keys.push_back("ADD_ATTACHMENT");
    keys.push_back("SUMMARY_VALIDATION_FAILED");
    // The two keys added by hand have no STRING_ID, which leaves 20 ids. A new id fails here until
    // the number is raised.
    ASSERT_EQ(keys.size(), 22u);
    SetResourcesFolder(std::string(TARNWELL_SOURCE_DIR) + "/FaultReporter/Resources");
    std::vector<std::string> languages = Localizations();
    // The list is compared whole and in order, so a new .lproj folder must be added here too.
    EXPECT_EQ(languages, (std::vector<std::string>{"de", "en", "fr"}));
    for (const std::string& language : languages) {
        std::string text = TestSupport::ReadText(std::string(TARNWELL_SOURCE_DIR) + "/FaultReporter/Resources/" +
                                                 language + ".lproj/TarnwellError.strings");
        // The search is for the literal text "KEY" = ", so the shipped files need exactly one
        // space on each side of the equals sign.
        for (const std::string& key : keys)
            EXPECT_NE(text.find("\"" + key + "\" = \""), std::string::npos) << language << key;
    }
    // No Bundle resets the folder in this test, so it is done by hand; the ASSERT above comes
    // before the folder is set and can leave nothing behind.
    SetResourcesFolder("");
}

TEST(Preferences, RetrieveNeedsRoomForTheTextAndItsEnd) {
    ReporterTest::ReporterHome home;
    char buffer[64];
    std::size_t length = sizeof buffer;
    EXPECT_FALSE(RegistryRetrieveString("UserUUID", buffer, &length, 0));
    // 36 characters of UUID text and the terminating zero.
    char uuid[37];
    GenerateUUIDString(uuid, sizeof uuid);
    ASSERT_TRUE(RegistryStoreString("UserUUID", uuid, 0));
    EXPECT_TRUE(RegistryRetrieveString("UserUUID", buffer, &length, 0));
    EXPECT_STREQ(buffer, uuid);
    char small[8];
    length = sizeof small;
    EXPECT_FALSE(RegistryRetrieveString("UserUUID", small, &length, 0));
    // A failed call for lack of room reports the size it needs, with the terminating zero: 36 + 1.
    EXPECT_EQ(length, 37u);
    ASSERT_TRUE(RegistryStoreString("EnteredBy", "zoë", 2));
    // The length is both input and output, so it must be set to the buffer's size again before the
    // next call.
    length = sizeof buffer;
    EXPECT_TRUE(RegistryRetrieveString("EnteredBy", buffer, &length, 2));
    EXPECT_STREQ(buffer, "zoë");
    // The last argument is part of where a value is kept: a name stored with 2 is not found with
    // 0.
    EXPECT_FALSE(RegistryRetrieveString("EnteredBy", buffer, &length, 0));
    EXPECT_EQ(access((home / ".config/Tarnwell/com.tarnwell.faultreporter.ini").c_str(), R_OK), 0);
}

TEST(Preferences, UuidText) {
    char uuid[40] = "untouched";
    // One byte short of the 37 needed, so the buffer must not be touched at all, not even cut to
    // fit.
    GenerateUUIDString(uuid, 36);
    EXPECT_STREQ(uuid, "untouched");
    GenerateUUIDString(uuid, sizeof uuid);
    // This has to stop the test on failure: the loop reads 36 characters, and strchr would also
    // accept a terminating zero as a match.
    ASSERT_EQ(strlen(uuid), 36u);
    for (int i = 0; i < 36; ++i) {
        // The groups have 8, 4, 4, 4 and 12 digits, so the hyphens stand at 8, 8+1+4 = 13, 18 and
        // 23.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(hyphen ? uuid[i] == '-' : strchr("0123456789ABCDEF", uuid[i]) != nullptr) << uuid;
    }
    // The first digit of the third group is the UUID's version; 4 is the random kind.
    EXPECT_EQ(uuid[14], '4');
    char other[40];
    GenerateUUIDString(other, sizeof other);
    EXPECT_STRNE(uuid, other);
}
