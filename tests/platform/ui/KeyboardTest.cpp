// The keyboard follows text-taking first responders.
#include <gtest/gtest.h>

#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

// A minimal text-taking view (the real fields come with the controls).
class Field : public View, public TextInput {
public:
    using View::View;
    std::string text;
    // Set in mid-test to make the field hold on to focus; another view's becomeFirstResponder()
    // then has to fail.
    bool refuseResign = false;
    bool canBecomeFirstResponder() const override { return true; }
    bool canResignFirstResponder() const override { return !refuseResign; }
    // Answering with itself is what marks the view as text-taking. Plain below also accepts focus
    // but leaves this hook alone, so the two differ only in what the keyboard does.
    TextInput* textInput() override { return this; }
    void insertText(std::string_view t) override { text += t; }
    void deleteBackward() override {
        // pop_back() on an empty string is undefined, hence the guard. It drops one byte, which is
        // one character for the ASCII the test types.
        if (!text.empty()) text.pop_back();
    }
    bool hasText() const override { return !text.empty(); }
};

class Plain : public View {
public:
    using View::View;
    bool canBecomeFirstResponder() const override { return true; }
};

class KeyboardTest : public testing::UITestFixture {
protected:
    void SetUp() override {
        window = makeWindow();
        a = View::create<Field>(Rect{0, 100, 200, 30});
        b = View::create<Field>(Rect{0, 140, 200, 30});
        window->addSubview(a);
        window->addSubview(b);
        // The four observers share two vectors. Each posting adds its name to seen and its details
        // to infos, so the same index in both describes the same notification.
        for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                 kKeyboardWillHideNotification, kKeyboardDidHideNotification}) {
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const Notification& n) {
                    seen.push_back(n.name());
                    infos.push_back(n.userInfo());
                }));
        }
    }
    void TearDown() override {
        // The observer blocks capture this, so they have to go before the fixture is destroyed; a
        // later test's keyboard would otherwise write into a dead object.
        for (auto& t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
        UITestFixture::TearDown();
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Field> a, b;
    std::vector<std::shared_ptr<NotificationObserver>> tokens;
    std::vector<std::string> seen;
    std::vector<Value::Dictionary> infos;
};

TEST_F(KeyboardTest, ShowMoveFocusAndHide) {
    ASSERT_TRUE(a->becomeFirstResponder());
    // Exactly one entry: will-show is posted inside becomeFirstResponder(), while did-show waits
    // for the clock.
    ASSERT_EQ(seen, std::vector<std::string>{kKeyboardWillShowNotification});
    // 375x667 screen: the keyboard comes up from below to the bottom 216 points.
    EXPECT_EQ(rectFromValue(infos[0][kKeyboardFrameBeginUserInfoKey]), (Rect{0, 667, 375, 216}));
    // The top edge is the screen height less the keyboard's: 667 - 216 = 451.
    EXPECT_EQ(rectFromValue(infos[0][kKeyboardFrameEndUserInfoKey]), (Rect{0, 451, 375, 216}));
    EXPECT_EQ(infos[0][kKeyboardAnimationDurationUserInfoKey].asDouble(), 0.25);
    EXPECT_EQ(infos[0][kKeyboardAnimationCurveUserInfoKey].asInt64(), 7);
    env.advance(0.25);
    EXPECT_EQ(seen.back(), kKeyboardDidShowNotification);

    // Focus moves to the other field: will-show again, on screen to on screen; no hide between.
    ASSERT_TRUE(b->becomeFirstResponder());
    // Nobody asked a to resign; b taking focus did that.
    EXPECT_FALSE(a->isFirstResponder());
    EXPECT_EQ(seen.back(), kKeyboardWillShowNotification);
    // The keyboard is already up, so this frame begins at 451 and not at 667 as the first one did.
    EXPECT_EQ(rectFromValue(infos.back()[kKeyboardFrameBeginUserInfoKey]), (Rect{0, 451, 375, 216}));
    env.advance(0.25);

    ASSERT_TRUE(b->resignFirstResponder());
    env.advance(0.25);
    EXPECT_EQ(seen, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                              kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                              kKeyboardWillHideNotification, kKeyboardDidHideNotification}));
    EXPECT_FALSE(Keyboard::isVisible());
}

TEST_F(KeyboardTest, NonTextResponderHidesAndRefusalsKeepFocus) {
    auto plain = View::create<Plain>(Rect{0, 200, 10, 10});
    window->addSubview(plain);
    ASSERT_TRUE(a->becomeFirstResponder());
    a->refuseResign = true;
    // The current holder is asked first, and its refusal makes the whole request fail. No
    // notification comes of it either, as the full list at the end shows.
    EXPECT_FALSE(b->becomeFirstResponder());
    EXPECT_TRUE(a->isFirstResponder());
    a->refuseResign = false;
    ASSERT_TRUE(plain->becomeFirstResponder());
    EXPECT_EQ(seen.back(), kKeyboardWillHideNotification);
    // The clock has stood still since a took focus, so the hide began before the show's 0.25
    // seconds were over.
    env.advance(0.25);
    // A did-show overtaken by a hide is not posted late.
    EXPECT_EQ(seen, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardWillHideNotification,
                                              kKeyboardDidHideNotification}));
}

TEST_F(KeyboardTest, RemovingTheFocusedFieldResignsIt) {
    ASSERT_TRUE(a->becomeFirstResponder());
    EXPECT_TRUE(user.type("hi"));
    EXPECT_TRUE(user.deleteBackward());
    EXPECT_EQ(a->text, "h");
    a->removeFromSuperview();
    EXPECT_EQ(window->firstResponder(), nullptr);
    // Visibility ends when the hide starts, not when it finishes: the clock has not moved since
    // the removal.
    EXPECT_FALSE(Keyboard::isVisible());
    EXPECT_FALSE(user.type("x")) << "no text responder left";
    // Runs out the hide's 0.25 seconds so that its delayed work does not outlive the test.
    env.advance(0.25);
}

}  // namespace
}  // namespace platform::ui
