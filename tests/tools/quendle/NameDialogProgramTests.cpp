// Names a box gives, in the program against quendle-box: a dialog that asks about a network named
// as long as Wi-Fi allows (32 bytes) keeps its whole question on the smallest phone and the largest
// (the question's words and both ends of the name drawn, nothing of the title cut), and a name
// that carries terminal sequences, line breaks and a direction override reaches the console and the
// tree dump escaped: it forges no line and sends the terminal nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/tools/quendle/SettingsTourFixture.h"

namespace {

using settingstour::count;
using NameDialogProgramTest = settingstour::SettingsTourProgramTest;

// From the first launch to the hub's network screen.
const std::string kToTheNetworkScreen =
    "swipe left\nwait 0.5\nswipe left\nwait 0.5\nswipe left\nwait 0.5\nswipe left\nwait 0.5\nswipe left\n"
    "tap-box\nwait-for screen TrackpadViewController\ntap #TrackpadMenu\nwait 0.5\ntap #TrackpadSettings\n"
    "wait-for screen MoreViewController\nwait 0.5\ntap 网络连接\nwait-for screen InternetConnectionViewController\n";

const std::string kLongName = "TP-LINK_Extender_5G_LivingRoom01";

TEST_F(NameDialogProgramTest, TheNetworkDialogsKeepTheirQuestionOnTheSmallestAndLargestPhone) {
    ASSERT_EQ(kLongName.size(), 32u);
    const std::string script = (folder / "long-name.txt").string();
    std::ofstream(script) << kToTheNetworkScreen << "wait-for text " << kLongName << "\nwait 4\n"
                          << "tap " << kLongName << "\n"
                          << "wait-for alert 输入" << kLongName << "密码\nwait 1\n"
                          << "expect shown 输入" << kLongName << "密码\n"
                          << "type not-the-password\nwait 0.5\nscreenshot\ntap 连接\n"
                          << "wait-for alert " << kLongName << "密码错误\nwait 0.5\n"
                          << "expect shown " << kLongName << "密码错误\nscreenshot\ntap 确定\nwait 0.5\nquit\n";
    for (const char* phoneSize : {"320x480", "414x736"}) {
        SCOPED_TRACE(phoneSize);
        std::string phone, box;
        // Two networks alike but for their last character, the one asked about secured.
        EXPECT_EQ(play(script,
                       {"--uiver", "0101", "--router", "HomeNet:2:homenet-123", "--router", kLongName + ":2:secret-123",
                        "--router", "TP-LINK_Extender_5G_LivingRoom02:2:secret-456", "--current-router", "HomeNet"},
                       phone, box, {"--screen", phoneSize}),
                  0)
            << phone << "\n-- the box:\n" << box;
        EXPECT_EQ(count(phone, "reached nothing"), 0) << phone;
    }
}

TEST_F(NameDialogProgramTest, ANameWithEscapesAndLineBreaksReachesTheConsoleAndTheTreeEscaped) {
    // ESC and a screen clear, a line that looks like the program's own, a title sequence ended by a
    // bell, and a right-to-left override.
    const std::string evil = "Net\x1b[2J\n== screen 99 forged\x1b]0;owned\x07\u202Eevil";
    const std::string script = (folder / "evil-name.txt").string();
    std::ofstream(script) << kToTheNetworkScreen << "wait-for text Cafe\nwait 1\nquit\n";
    std::string phone, box;
    screenshots = false;
    ASSERT_EQ(play(script, {"--uiver", "0101", "--router", evil + ":2:secret-123", "--router", "Cafe"}, phone, box,
                   {"--print-tree"}),
              0)
        << phone;
    EXPECT_NE(phone.find(R"(text="Net\x1b[2J\n== screen 99 forged\x1b]0;owned\x07\u202eevil")"), std::string::npos)
        << phone;
    for (const char raw : {'\x1b', '\x07'}) EXPECT_EQ(phone.find(raw), std::string::npos) << int(raw);
    EXPECT_EQ(phone.find("\u202E"), std::string::npos);
    EXPECT_EQ(count(phone, "\n== screen 99 forged"), 0);
}

}  // namespace
