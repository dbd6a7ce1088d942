// What may reach a log of outside input: tokens masked wherever they stand,
// bodies cut to a few KiB with their length; and the token registry, which
// a client may fill no faster than its own processes allow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "Agent/Service/Auth/AuthorizedProcessRegistry.h"
#include "Agent/Service/Tree/LogMask.h"

using namespace Agent;

namespace {

std::string Digits(const uint8_t token[kAuthTokenSize]) {
    char text[kAuthTokenSize * 2 + 1];
    FormatAuthToken(token, text, sizeof text);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(LogBoundsTest, TokensAreMaskedWhereverTheyStand) {
    std::array<uint8_t, 16> token;
    ASSERT_TRUE(MakeRandomToken(token.data()));
    const std::string digits = Digits(token.data());
    const std::string stars(32, '*');
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"{\"note\": \"" + digits + "\"}", "{\"note\": \"" + stars + "\"}"},
        {"token=" + Lower(digits) + "&x=1", "token=" + stars + "&x=1"},
        {"ab" + digits + "cd", "ab" + stars + "cd"},  // inside a longer run of digits
        {digits + " " + digits, stars + " " + stars},
        {digits.substr(0, 31), digits.substr(0, 31)},  // too short to be the token
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, MaskTokens(c.text, {token})) << c.text;
    EXPECT_EQ("ab" + digits, MaskTokens("ab" + digits, {}));
}

TEST(LogBoundsTest, ALoggedBodyIsCutAndKeepsItsLength) {
    uint8_t token[kAuthTokenSize];
    ASSERT_TRUE(MakeRandomToken(token));
    const std::string digits = Digits(token);
    // The token straddles the cut: none of its digits may show.
    std::string body = std::string(kLoggedBodyLimit - 10, 'x') + digits + std::string(100000, 'y');
    std::string logged = BodyForLog(body.c_str(), token);
    EXPECT_EQ(std::string::npos, logged.find(digits.substr(0, 10)));
    EXPECT_LT(logged.size(), kLoggedBodyLimit + 64);
    EXPECT_NE(std::string::npos, logged.find(std::to_string(body.size()) + " bytes"));
    EXPECT_EQ("{\"authorization\": \"********\"}", BodyForLog("{\"authorization\": \"abc\"}", nullptr));
}

TEST(LogBoundsTest, AProcessHoldsABoundedNumberOfTokens) {
    AuthorizedProcessRegistry registry;
    uint8_t first[kAuthTokenSize];
    ASSERT_TRUE(registry.IssueAuthToken("client", first, getpid()));
    registry.AddUriInterest(first, "/game/1");
    uint8_t last[kAuthTokenSize];
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(registry.IssueAuthToken("client", last, getpid()));
    std::vector<AuthorizedProcess> entries = registry.Entries();
    EXPECT_EQ(AuthorizedProcessRegistry::kMaxTokensPerProcess, entries.size());
    EXPECT_TRUE(registry.CheckAuthToken(last));
    EXPECT_FALSE(registry.CheckAuthToken(first));
    // The interest of the retired token lives on in a newer one.
    size_t listing = 0;
    for (const AuthorizedProcess& entry : entries) listing += entry.urisOfInterest.size();
    EXPECT_EQ(1u, listing);
}

}  // namespace
