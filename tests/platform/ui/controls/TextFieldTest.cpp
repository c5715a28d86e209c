// Text fields: the edit flow under a delegate that limits the text to 16 UTF-8 bytes, whole-grapheme
// delete, one change announcement per edit, refused ranges, focus changes with the keyboard, the
// pasteboard edit actions and what dumps show of secure text.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "platform/console/Console.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/Pasteboard.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/controls/TextView.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

// The rename field's rule: the edited text may hold at most 16 bytes of UTF-8.
class ByteLimit : public TextFieldDelegate {
public:
    // Callback names in the order they arrive. Change requests and editing callbacks share the one
    // list, so a test can compare it as a whole or look at its last entry.
    std::vector<std::string> calls;
    bool textFieldShouldChangeCharactersInRange(TextField& field, Range range,
                                                const std::string& replacement) override {
        // Logged before the limit is worked out, so a refused edit leaves an entry as well.
        calls.push_back("change {" + std::to_string(range.location) + "," + std::to_string(range.length) +
                        "}");
        // The range counts UTF-16 units while size() counts UTF-8 bytes, so the text is cut by
        // index first and only the pieces are measured.
        auto head = substringToIndex(field.text(), range.location);
        auto tail = substringFromIndex(field.text(), range.location + range.length);
        // Head and tail are tested before they are dereferenced, so a range that cannot be cut is
        // refused. The replaced part is in neither piece and does not count: deleting {7,2} from
        // "hello中文😀" leaves 11 + 0 + 0 bytes.
        return head && tail && head->size() + replacement.size() + tail->size() <= 16;
    }
    bool textFieldShouldBeginEditing(TextField&) override { return record("shouldBegin"); }
    void textFieldDidBeginEditing(TextField&) override { record("didBegin"); }
    bool textFieldShouldEndEditing(TextField&) override { return record("shouldEnd"); }
    void textFieldDidEndEditing(TextField&) override { record("didEnd"); }
    bool textFieldShouldReturn(TextField&) override { return record("shouldReturn"); }

private:
    // Returns true so that the should-callbacks can pass it on as their permission; the
    // did-callbacks ignore it. Only the change request can say no.
    bool record(const char* what) {
        calls.push_back(what);
        return true;
    }
};

class TextFieldTest : public testing::UITestFixture {
protected:
    void SetUp() override {
        // mkdtemp writes the directory name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/quendle-pasteboards-XXXXXX";
        pasteboards = mkdtemp(pattern);
        // Exported before a test body touches the pasteboard. Each test gets a directory of its
        // own, which TearDown deletes again.
        setenv("QUENDLE_PASTEBOARDS", pasteboards.c_str(), 1);
        window = makeWindow();
        field = TextField::make({20, 100, 300, 30});
        field->setAccessibilityIdentifier("name");
        other = TextField::make({20, 150, 300, 30});
        window->addSubview(field);
        window->addSubview(other);
        // The fixture member limit owns the delegate, so it stays alive for the whole test without
        // help from the field.
        field->setDelegate(limit);
        // A second count beside the posted notifications: one edit has to reach both the control's
        // actions and the notification center exactly once.
        field->addAction([this](Control&, const Event*) { ++changedEvents; }, ControlEvents::EditingChanged);
        for (const char* name : {kTextFieldTextDidBeginEditingNotification,
                                 kTextFieldTextDidChangeNotification, kTextFieldTextDidEndEditingNotification,
                                 kKeyboardWillShowNotification, kKeyboardWillHideNotification}) {
            // Both text fields and the keyboard are heard through the same observers, which puts
            // everything into one list and lets a test check the order across senders.
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const Notification& n) {
                    // The suffix tells the two fields apart; any other sender gets none, which is
                    // why keyboard entries are the bare name.
                    std::string who = n.object() == field ? " field" : n.object() == other ? " other" : "";
                    posted.push_back(n.name() + who);
                }));
        }
        Console::setSink([this](const std::string& line) { logLines.push_back(line); });
    }
    // The sink and the observers capture this, so they are taken away before the fixture object
    // goes. The base class is torn down last.
    void TearDown() override {
        Console::setSink(nullptr);
        for (auto& t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
        unsetenv("QUENDLE_PASTEBOARDS");
        std::filesystem::remove_all(pasteboards);
        UITestFixture::TearDown();
    }
    // Matches the name together with the " field" suffix, so changes in the other field are not
    // counted.
    size_t changeNotifications() const {
        return std::count(posted.begin(), posted.end(),
                          std::string(kTextFieldTextDidChangeNotification) + " field");
    }

    std::string pasteboards;
    std::shared_ptr<Window> window;
    std::shared_ptr<TextField> field, other;
    std::shared_ptr<ByteLimit> limit = std::make_shared<ByteLimit>();
    // Kept only so that TearDown can unregister each observer.
    std::vector<std::shared_ptr<NotificationObserver>> tokens;
    std::vector<std::string> posted, logLines;
    int changedEvents = 0;
};

TEST_F(TextFieldTest, TypingUnderASixteenByteLimitAndDeletingWholeGraphemes) {
    // Focus comes from a real tap on the identifier set in SetUp, so hit testing is part of the
    // path to editing.
    ASSERT_TRUE(user.tap(testing::byId("name")));
    ASSERT_TRUE(field->isEditing());
    struct Step {
        const char* what;
        std::string typed;  // empty: the delete key
        std::string expected;
        bool changes;
    };
    const Step steps[] = {
        {"ASCII", "hello", "hello", true},                                                    // 5 bytes
        {"Chinese", "中文", "hello中文", true},                                               // 11
        {"an emoji with a skin tone (8 bytes) is too much", "👍🏽", "hello中文", false},  // would be 19
        {"an emoji", "😀", "hello中文😀", true},                                                // 15
        {"one byte more", "a", "hello中文😀a", true},                                          // 16
        {"the 17th byte", "b", "hello中文😀a", false},
        {"delete the letter", "", "hello中文😀", true},
        {"delete removes the emoji whole", "", "hello中文", true},
        {"delete a Chinese character", "", "hello中", true},
    };
    // A running total that is never reset. A refused step must leave both counts where they were,
    // and a double announcement shows up at the step that made it. The table ends at 7: nine
    // steps, two refused.
    size_t expectedChanges = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.typed.empty()) {
            EXPECT_TRUE(user.deleteBackward());
        } else {
            // True is expected for the refused steps too, so the result does not tell whether the
            // text changed; the comparisons below do.
            EXPECT_TRUE(user.type(s.typed));
        }
        expectedChanges += s.changes ? 1 : 0;
        EXPECT_EQ(field->text(), s.expected);
        EXPECT_EQ(changeNotifications(), expectedChanges) << "one notification per edit";
        EXPECT_EQ(static_cast<size_t>(changedEvents), expectedChanges) << "one editing-changed per edit";
    }
    // The delegate saw UTF-16 ranges: the emoji took two units at 7.
    EXPECT_NE(std::find(limit->calls.begin(), limit->calls.end(), "change {7,2}"), limit->calls.end());
    // Five letters and one Chinese character make six UTF-16 units: the caret sits at the end with
    // nothing selected.
    EXPECT_EQ(field->selectedRange(), (Range{6, 0}));

    // Graphemes of several code points go whole too: a family joined by zero-width joiners, a flag.
    field->setDelegate(std::weak_ptr<TextFieldDelegate>{});
    // The family is 18 bytes by itself, three 4-byte people and two 3-byte joiners, more than the
    // limit delegate would allow. The leading x shows both errors: a partial delete leaves
    // something behind it, a greedy one takes it along.
    for (std::string cluster : {"👨‍👩‍👧", "🇨🇳", "e\u0301"}) {
        field->setText("x" + cluster);
        EXPECT_TRUE(user.deleteBackward());
        EXPECT_EQ(field->text(), "x") << cluster;
    }
    env.advance(0.3);
}

TEST_F(TextFieldTest, RangesBeyondTheTextOrInsideASurrogatePairAreRefused) {
    field->setDelegate(std::weak_ptr<TextFieldDelegate>{});
    // Secure entry is on so that the log lines of the refusals can also be checked for leaked
    // text.
    field->setSecureTextEntry(true);
    field->setText("pw😀");  // UTF-16: p w D83D DE00
    // The text has 4 units. {5,0} starts past the end, {4,1} and {0,100} run past it, {3,1} starts
    // between the two surrogates and {2,1} ends between them.
    const Range refused[] = {{5, 0}, {4, 1}, {3, 1}, {2, 1}, {0, 100}};
    for (auto r : refused) {
        SCOPED_TRACE(std::to_string(r.location) + "," + std::to_string(r.length));
        EXPECT_FALSE(field->replaceRange(r, "x"));
        EXPECT_EQ(field->text(), "pw😀");
    }
    // One line per refusal and no others; the assertion also guards the index below.
    ASSERT_EQ(logLines.size(), std::size(refused));
    EXPECT_NE(logLines[0].find("refused the edit range {5, 0} for a text of 4 UTF-16 units"),
              std::string::npos)
        << logLines[0];
    for (auto& l : logLines)
        EXPECT_EQ(l.find("pw"), std::string::npos) << "secure text reached the log: " << l;
    // {2,2} covers the surrogate pair exactly, so the same position that was refused with length 1
    // is accepted.
    EXPECT_TRUE(field->replaceRange({2, 2}, "!"));
    EXPECT_EQ(field->text(), "pw!");
    // Only the accepted replacement counts: neither setText nor the refusals announce a change.
    EXPECT_EQ(changeNotifications(), 1u);
}

TEST_F(TextFieldTest, FocusMovesBetweenFieldsWithKeyboardAndEditingNotifications) {
    ASSERT_TRUE(field->becomeFirstResponder());
    // The first field is not asked to resign beforehand; taking focus has to end its editing.
    ASSERT_TRUE(other->becomeFirstResponder());
    EXPECT_FALSE(field->isEditing());
    EXPECT_TRUE(other->isEditing());
    ASSERT_TRUE(other->resignFirstResponder());
    // The first field ends before the second begins, and the keyboard announces itself again
    // without a hide in between. On the last resign the hide comes before the end of editing.
    EXPECT_EQ(posted, (std::vector<std::string>{
                          kKeyboardWillShowNotification,
                          std::string(kTextFieldTextDidBeginEditingNotification) + " field",
                          std::string(kTextFieldTextDidEndEditingNotification) + " field",
                          kKeyboardWillShowNotification,
                          std::string(kTextFieldTextDidBeginEditingNotification) + " other",
                          kKeyboardWillHideNotification,
                          std::string(kTextFieldTextDidEndEditingNotification) + " other",
                      }));
    // The delegate belongs to the first field alone, so the second one adds nothing here.
    EXPECT_EQ(limit->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "shouldEnd", "didEnd"}));
    env.advance(0.3);
}

TEST_F(TextFieldTest, ReturnKeyAsksTheDelegateAndEndsOnExit) {
    int exits = 0;
    field->addAction([&](Control&, const Event*) { ++exits; }, ControlEvents::EditingDidEndOnExit);
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(user.pressReturn());
    EXPECT_EQ(exits, 1);
    // Being the last entry also shows that the key brought no shouldEnd or didEnd call after it.
    EXPECT_EQ(limit->calls.back(), "shouldReturn");
    EXPECT_EQ(field->text(), "") << "the return key types nothing into a field";
    env.advance(0.3);
}

TEST_F(TextFieldTest, PasteboardActionsGoThroughTheEditFlowAndKeepSecretsOff) {
    auto board = Pasteboard::generalPasteboard();
    ASSERT_TRUE(field->becomeFirstResponder());
    board->setString("0123456789abcdefXYZ");  // 19 bytes: over the limit
    // The paste is refused whole and not cut down to the 16 bytes that would fit.
    EXPECT_FALSE(user.paste());
    EXPECT_EQ(field->text(), "");
    board->setString("abc");
    EXPECT_TRUE(user.paste());
    EXPECT_EQ(field->text(), "abc");

    EXPECT_TRUE(field->selectAll());
    EXPECT_TRUE(field->cut());
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(board->string(), "abc");

    field->setSecureTextEntry(true);
    // The pasteboard still holds "abc" from the cut, so a leak from the field would replace it and
    // be seen.
    field->setText("secret");
    field->selectAll();
    EXPECT_FALSE(field->copy());
    EXPECT_FALSE(field->cut());
    EXPECT_EQ(board->string(), "abc") << "nothing of a secure field reaches the pasteboard";
    EXPECT_EQ(field->text(), "secret");

    field->setPlaceholder("Password");
    other->setPlaceholder("Name");
    auto dump = testing::dumpTree(*window);
    // Six bullets for the six letters of "secret". The field has kept focus since the start of the
    // test, hence "editing".
    EXPECT_NE(dump.find("text=\"\u2022\u2022\u2022\u2022\u2022\u2022\" secure editing"), std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
    EXPECT_NE(dump.find("placeholder=\"Name\""), std::string::npos) << dump;
    env.advance(0.3);
}

TEST_F(TextFieldTest, TextViewTypesLineBreaksAndAnnouncesEachEdit) {
    struct Recorder : TextViewDelegate {
        int changes = 0;
        void textViewDidChange(TextView&) override { ++changes; }
    };
    auto recorder = std::make_shared<Recorder>();
    auto view = TextView::make({0, 300, 300, 100});
    view->setDelegate(recorder);
    window->addSubview(view);
    ASSERT_TRUE(view->becomeFirstResponder());
    EXPECT_TRUE(user.type("one"));
    EXPECT_TRUE(user.pressReturn());
    EXPECT_TRUE(user.type("two"));
    // Takes "two" and the line break, four single deletions, leaving "one".
    EXPECT_TRUE(user.deleteBackward(4));
    EXPECT_EQ(view->text(), "one");
    // One for each typed string, one for the return key and one for each of the four deletions: 1
    // + 1 + 1 + 4.
    EXPECT_EQ(recorder->changes, 7);
    view->setEditable(false);
    EXPECT_FALSE(user.type("x")) << "a read-only text view takes no typing";
    env.advance(0.3);
}

}  // namespace
}  // namespace platform::ui
