// The simulated box's line commands: what each line means, and the lines refused.
#include <gtest/gtest.h>

#include <string>

#include "tools/quendle-box/BoxCommands.h"

namespace quendle_box {
namespace {

// Feeds single lines to parseBoxCommand and checks the command that comes back or the refusal. A
// blank or comment line also yields no command but leaves the error empty, so a caller needs the
// error text to tell it from a refused line. A parsed command carries its kind and the fields that
// kind uses; for messenger pushes these are the finished bytes, checked by offset. Each test ends
// with a table of lines that must be refused with a reason.
TEST(BoxCommands, LinesAndRefusals) {
    std::string error;
    EXPECT_FALSE(parseBoxCommand("", &error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(parseBoxCommand("  # a comment", &error));
    EXPECT_TRUE(error.empty());

    auto c = parseBoxCommand("wait-link", &error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, BoxCommand::Kind::WaitLink);
    c = parseBoxCommand("sleep 0.5", &error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->seconds, 0.5);
    c = parseBoxCommand(R"(text-entry {"inputType": 129, "hintText": "PIN"})", &error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, BoxCommand::Kind::TextEntry);
    EXPECT_EQ(c->json["hintText"].stringOr(), "PIN");
    // An empty object is enough here, while the table below shows that an array or broken JSON
    // after text-entry is refused.
    c = parseBoxCommand("text-update {}", &error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, BoxCommand::Kind::TextUpdate);
    // A trailing carriage return is dropped, so lines from a file with CRLF endings parse too.
    c = parseBoxCommand("motion hide\r", &error);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->show);
    c = parseBoxCommand("push 10119", &error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->identifier, 10119u);

    // The sleep lines show that the time must be given, be a number, not be negative and stay
    // under a limit. Extra words after a complete command are refused too, as in "wait-link now".
    for (const char* bad : {"sleep", "sleep -1", "sleep nan", "sleep 1e9", "text-entry [1]", "text-entry {",
                            "motion sideways", "push 10120", "push 10119x", "wait-link now", "reboot"}) {
        SCOPED_TRACE(bad);
        // Cleared for each line, or the reason left by the line before would satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(parseBoxCommand(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(BoxCommands, MessengerPushesSpellTheirContents) {
    std::string error;
    // A line that fails to parse is reported with its error and gives an empty vector, so the size
    // check on the QR push stops the test before it reads by offset.
    const auto bytesOf = [&](const std::string& line) {
        auto c = parseBoxCommand(line, &error);
        EXPECT_TRUE(c) << line << ": " << error;
        return c ? c->bytes : std::vector<uint8_t>{};
    };
    // Identifier word, then the payload's first length and bytes.
    const auto qr = bytesOf("push qr 10125 3");
    // 16 bytes up to the payload, 4 for the length and 1 for the digit "3" make 21.
    ASSERT_EQ(qr.size(), 16u + 4 + 1);
    // 10125 is 0x278D, so its low byte 0x8D stands at offset 11.
    EXPECT_EQ(qr[11], 10125 & 0xFF);
    EXPECT_EQ(qr.back(), '3');
    const auto gift = bytesOf(R"(push gift {"mod": "2"})");
    // The text starts at 20, after the 16 bytes and the 4-byte length. The space after the colon
    // is gone because the JSON is parsed and written out again, not copied from the line.
    EXPECT_EQ(std::string(gift.begin() + 20, gift.end()), R"({"mod":"2"})");
    const auto share = bytesOf(R"(push share 1 http://127.0.0.1/?a&cflag=MQ& none {"title": "T"})");
    // The target takes bytes 16 to 19 with its low byte last, so target 1 shows up at offset 19.
    EXPECT_EQ(share[19], 1);
    const auto bare = bytesOf("push share 2 - none none");
    EXPECT_EQ(bare.size(), 16u + 4 * 4);  // target and three empty lengths
    // Offset 20 is where a share's first length begins, after the target. With 0x7F as its top
    // byte the length claims at least 0x7F000000 bytes.
    EXPECT_EQ(bytesOf("push share-malformed")[20], 0x7F);

    for (const char* bad : {"push qr 10131 1", "push qr 10114", "push gift [1]", "push share 1 u",
                            "push share x u none none", "push share 0 u /no/such/picture none",
                            "push share 0 u none [1]", "push share-malformed now", "push nonsense"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(parseBoxCommand(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(BoxCommands, BoxStateLines) {
    using Kind = BoxCommand::Kind;
    // Each row lists all the fields, with false, 0 or None where the kind has no use for one, so a
    // command that sets a field it should not also fails.
    struct Case {
        const char* line;
        Kind kind;
        bool on;
        int64_t count;
        sim::BoxNetwork network;
    };
    const Case cases[] = {
        {"mirror on", Kind::Mirror, true, 0, sim::BoxNetwork::None},
        {"mirror off", Kind::Mirror, false, 0, sim::BoxNetwork::None},
        {"silent on", Kind::Silent, true, 0, sim::BoxNetwork::None},
        {"auth no", Kind::Auth, false, 0, sim::BoxNetwork::None},
        {"auth yes", Kind::Auth, true, 0, sim::BoxNetwork::None},
        {"seats 8", Kind::Seats, false, 8, sim::BoxNetwork::None},
        {"network ethernet", Kind::Network, false, 0, sim::BoxNetwork::Ethernet},
        {"network wifi", Kind::Network, false, 0, sim::BoxNetwork::Wifi},
        {"network none", Kind::Network, false, 0, sim::BoxNetwork::None},
        {"wait-unlink", Kind::WaitUnlink, false, 0, sim::BoxNetwork::None},
        {"wait-connect", Kind::WaitConnect, false, 0, sim::BoxNetwork::None},
        {"wait-keys 8", Kind::WaitKeys, false, 8, sim::BoxNetwork::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        auto command = parseBoxCommand(c.line, &error);
        ASSERT_TRUE(command) << error;
        EXPECT_EQ(command->kind, c.kind);
        EXPECT_EQ(command->on, c.on);
        EXPECT_EQ(command->count, c.count);
        EXPECT_EQ(command->network, c.network);
    }

    std::string error;
    auto app = parseBoxCommand("app 7 com.kavrin.game 2 1", &error);
    // Both levels are checked: "app none" below is a valid command whose inner app is empty.
    ASSERT_TRUE(app && app->app);
    EXPECT_EQ(app->app->id, 7);
    EXPECT_EQ(app->app->name, "com.kavrin.game");
    EXPECT_EQ(app->app->mode, 2);
    EXPECT_EQ(app->app->type, 1);
    // The lowest 32-bit id is accepted, and 2147483648, one above the highest, is refused below. A
    // mode of -1 stays a number, while "none" leaves the type empty.
    app = parseBoxCommand("app -2147483648 com.android.settings -1 none", &error);
    ASSERT_TRUE(app && app->app);
    EXPECT_EQ(app->app->mode, -1);
    EXPECT_FALSE(app->app->type);
    app = parseBoxCommand("app none", &error);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->kind, Kind::App);
    EXPECT_FALSE(app->app);

    // The switch words are not interchangeable: mirror takes on or off, auth takes yes or no.
    // Seats refuses -1 and 256, and an app line must spell out its type, if only as "none".
    for (const char* bad : {"mirror yes", "auth on", "silent", "seats", "seats -1", "seats 256", "seats 2x",
                            "network cable", "wait-unlink now", "app", "app 7 game 2", "app 7 game 2 1 extra",
                            "app x game 2 1", "app 2147483648 game 2 1", "app 7 game two 1", "app 7 game 2 multi"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(parseBoxCommand(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace quendle_box
