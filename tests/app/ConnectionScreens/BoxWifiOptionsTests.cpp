// The box program's Wi-Fi options: networks given on the command line, the box without an access
// point, and what reaches the box's state and discovery profile.
#include <gtest/gtest.h>

#include "sim/box/BoxProfile.h"
#include "sim/boxcontrol/BoxWifiOptions.h"

namespace sim {
namespace {

// The text is a name, then optionally a security number and a password, split at the first two
// colons only: "Home:2:pass word:8" keeps "pass word:8" whole. Without a number the network is
// open, with security 0.
TEST(BoxWifiOptions, RoutersParseWithTheirSecurityAndPassword) {
    struct Case {
        const char* text;
        bool ok;
        const char* ssid;
        int64_t security;
        const char* password;
    } cases[] = {
        {"Cafe", true, "Cafe", 0, ""},
        {"Home:2:pass word:8", true, "Home", 2, "pass word:8"},
        {"Quendle-Lab:1:abcde", true, "Quendle-Lab", 1, "abcde"},
        {"Open:0", true, "Open", 0, ""},
        {":2:x", false, "", 0, ""},
        {"Home:two:x", false, "", 0, ""},
        {"Home:2", false, "", 0, ""},  // secured without a password
    };
    for (const auto& c : cases) {
        std::string error;
        const auto router = parseRouterOption(c.text, 3, error);
        EXPECT_EQ(router.has_value(), c.ok) << c.text;
        if (!router) {
            EXPECT_FALSE(error.empty()) << c.text;
            // A refused text has no router to look into, so the field checks below are for
            // accepted ones.
            continue;
        }
        EXPECT_EQ(router->ssid, c.ssid);
        EXPECT_EQ(router->security, c.security);
        EXPECT_EQ(router->password, c.password);
        // The 3 passed to parseRouterOption comes back as the last byte, 03.
        EXPECT_EQ(router->mac, "A0:63:91:2C:20:03");
        // The message must not repeat the password. Searching for an empty string would match at
        // position 0 and fail the check, so rows without a password search for a character that
        // does not occur.
        EXPECT_EQ(error.find(c.password[0] ? c.password : "\x01"), std::string::npos);
    }
}

TEST(BoxWifiOptions, ReplaceTheNetworksAndDropTheAccessPoint) {
    BoxWifiOptions options;
    std::vector<std::string> args = {
        "--ap-name",          "none",     "--router", "quendle_0003:2:12345678", "--router",
        "QUENDLE:2:12345678", "--router", "Cafe",     "--current-router",        "Cafe"};
    // The value callback moves i on to the option's value and the loop then steps to the next
    // option, so i takes 0, 2, 4, 6 and 8. The following argument is also passed for looking ahead
    // without being consumed, and is empty at the end.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string error;
        auto value = [&] { return args[++i]; };
        ASSERT_TRUE(
            parseBoxWifiOption(args[i], value, i + 1 < args.size() ? args[i + 1] : "", options, error))
            << args[i];
        EXPECT_TRUE(error.empty()) << error;
    }
    std::string error;
    auto value = [] { return std::string("quendle_0009"); };
    // Only "none" is taken by this parser; for a real name it returns false and leaves the option
    // to its caller.
    EXPECT_FALSE(parseBoxWifiOption("--ap-name", value, "quendle_0009", options, error))
        << "a name is the program's";

    BoxProfile profile;
    applyBoxWifiOptions(options, profile);
    EXPECT_TRUE(profile.omittedKeys.count("apName") && profile.omittedKeys.count("apPassword"));
    BoxState state = BoxState::defaults();
    applyBoxWifiOptions(options, state);
    // The three networks given replace the default list and keep the order of the command line.
    ASSERT_EQ(state.routers.size(), 3u);
    EXPECT_EQ(state.routers[1].ssid, "QUENDLE");
    EXPECT_EQ(state.currentSsid, "Cafe");
    EXPECT_TRUE(state.routers[2].saved) << "the network the box is on is one it keeps";
    EXPECT_FALSE(state.routers[1].saved);
    // A wrong password gives the state 0 with "message" 1 on the network's entry.
    const auto outcome =
        answerWifi(state, kWifiConnect,
                   platform::Value(platform::Value::Dictionary{
                       {"ssid", "QUENDLE"}, {"mac", state.routers[1].mac}, {"pwd", "wrong"}}));
    EXPECT_EQ(outcome.reply["state"].asInt64(), 0);
    EXPECT_EQ(networkState(state)["device"]["message"].asInt64(), 1);
}

// The index is added to the trailing number with its width kept, so 0009 and index 2 give 0011. A
// name without a trailing number gets the index plus one as a suffix, and index 0 leaves the name
// as it is.
TEST(BoxWifiOptions, SeveralBoxesGetNumberedAccessPoints) {
    EXPECT_EQ(accessPointNameForBox("quendle_0001", 0), "quendle_0001");
    EXPECT_EQ(accessPointNameForBox("quendle_0001", 1), "quendle_0002");
    EXPECT_EQ(accessPointNameForBox("quendle_0009", 2), "quendle_0011");
    EXPECT_EQ(accessPointNameForBox("quendle-lab", 1), "quendle-lab_2");
}

}  // namespace
}  // namespace sim
