/*
 * Checks how the update addresses are built from built-in defaults, the client's locale and three
 * environment variables. ReadUpdateServiceSettings copies the environment into a record, and the
 * address functions then work from that record alone, so a later change to a variable shows only
 * after another read.
 */
#include "Agent/Service/App/UpdateServiceSettings.h"

#include <gtest/gtest.h>

#include "Support/TestSupport.h"

using namespace Agent;

namespace {

TEST(UpdateServiceSettings, DefaultsAreThePublishersWithTheLocaleAsHost) {
    TestSupport::ScopedEnv domain("TARNWELL_UPDATE_DOMAIN", nullptr);
    TestSupport::ScopedEnv url("TARNWELL_UPDATE_URL", nullptr);
    TestSupport::ScopedEnv beta("TARNWELL_BETA_UPDATE_URL", nullptr);
    const UpdateServiceSettings settings = ReadUpdateServiceSettings();
    struct Case {
        const char* locale;
        const char* address;
    } cases[] = {
        {"deDE", "https://dede.patch.tarnwell.com:1119/patch"},
        {"en/US@x.y", "https://enusxy.patch.tarnwell.com:1119/patch"},  // only letters and digits
        {"", "https://enus.patch.tarnwell.com:1119/patch"},
        {nullptr, "https://enus.patch.tarnwell.com:1119/patch"},
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateServiceUrlForLocale(settings, c.locale), c.address) << c.address;
    EXPECT_EQ(DefaultBetaUpdateUrl(settings), "https://patch.tarnwell.com/mockservice/coreldap/retail/coreldap.php");
}

TEST(UpdateServiceSettings, OverridesAreReadOnceIntoTheRecord) {
    UpdateServiceSettings settings;
    {
        TestSupport::ScopedEnv domain("TARNWELL_UPDATE_DOMAIN", "127.0.0.1");
        TestSupport::ScopedEnv url("TARNWELL_UPDATE_URL", nullptr);
        TestSupport::ScopedEnv beta("TARNWELL_BETA_UPDATE_URL", "http://127.0.0.1:9/beta");
        settings = ReadUpdateServiceSettings();
    }
    // The domain override replaces only the domain: the locale prefix, port and path are still put
    // around it.
    EXPECT_EQ(UpdateServiceUrlForLocale(settings, "frFR"), "https://frfr.127.0.0.1:1119/patch");
    EXPECT_EQ(DefaultBetaUpdateUrl(settings), "http://127.0.0.1:9/beta");

    TestSupport::ScopedEnv url("TARNWELL_UPDATE_URL", "http://127.0.0.1:9/patch");
    EXPECT_EQ(UpdateServiceUrlForLocale(settings, "frFR"), "https://frfr.127.0.0.1:1119/patch");
    // A full URL override is used as it stands, without the locale.
    EXPECT_EQ(UpdateServiceUrlForLocale(ReadUpdateServiceSettings(), "frFR"), "http://127.0.0.1:9/patch");
}

}  // namespace
