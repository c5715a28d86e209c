// The simulated box's line commands: what each line means, and the lines refused.
#include <gtest/gtest.h>

#include <string>

#include "tools/quendle-box/BoxCommands.h"

namespace quendle_box {
namespace {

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
    c = parseBoxCommand("text-update {}", &error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, BoxCommand::Kind::TextUpdate);
    c = parseBoxCommand("motion hide\r", &error);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->show);
    c = parseBoxCommand("push 10119", &error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->identifier, 10119u);

    for (const char* bad : {"sleep", "sleep -1", "sleep nan", "sleep 1e9", "text-entry [1]", "text-entry {",
                            "motion sideways", "push 10120", "push 10119x", "wait-link now", "reboot"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(parseBoxCommand(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace quendle_box
