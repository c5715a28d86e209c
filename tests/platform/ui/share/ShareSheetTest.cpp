// The share sheet as a user meets it: over the screen that opened it, dimmed, its items listed, the
// destinations that suit them; "取消" and the dimmed background cancel; a folder the user names
// receives copies of the files (never overwriting, all or nothing), a folder that cannot be
// written gives an alert with the reason and the sheet stays; a single text goes to the pasteboard.
// The completion runs once, after the sheet has gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/storage/Pasteboard.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/share/ActivityViewController.h"
#include "platform/ui/share/ShareDestinations.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

namespace fs = std::filesystem;
using testing::byId;
using testing::byText;

// A file that cannot be opened reads as an empty string, so a missing copy fails a content check
// instead of throwing.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the completion handler set in present() was told. The defaults stand for "not called yet",
// and calls is a count rather than a flag so that a second run shows.
struct Outcome {
    int calls = 0;
    std::optional<std::string> activityType;
    bool completed = false;
    // Taken inside the handler: true when the screen had already let go of the sheet at that
    // moment.
    bool sheetGoneFirst = false;
};

class ShareSheetTest : public testing::UITestFixture {
protected:
    void SetUp() override {
        // The records belong to the classes, not to a sheet or an alert, so without this an
        // earlier test's entries would upset the checks on the size of history() and on its first
        // entry.
        ActivityViewController::resetRecords();
        AlertView::resetRecords();
        // The process id and the test's name keep runs side by side, and tests in one run, out of
        // each other's files.
        folder = fs::temp_directory_path() / ("share-sheet-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "logs");
        // Each file's content carries its own name ("a.log lines"), so a copy can be traced to its
        // source. The temporary stream closes at the end of the statement, which puts the text on
        // disk before a test reads it.
        for (const char* name : {"a.log", "b.log"}) std::ofstream(folder / "logs" / name) << name << " lines\n";
        window = makeWindow();
        screen = ViewController::make();
        window->setRootViewController(screen);
        user.step();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        user.step(0.5);
        fs::remove_all(folder);
        UITestFixture::TearDown();
    }
    std::string file(const char* name) { return "file://" + (folder / "logs" / name).string(); }
    // Presents a sheet of `items` over the screen and waits for it to settle.
    std::shared_ptr<ActivityViewController> present(std::vector<Value> items) {
        auto sheet = ActivityViewController::make(std::move(items));
        std::weak_ptr<ActivityViewController> weak = sheet;
        sheet->setCompletionHandler([this, weak](const std::optional<std::string>& type, bool completed) {
            ++outcome.calls;
            outcome.activityType = type;
            outcome.completed = completed;
            // Asked while the handler runs, since after the half second of stepping the sheet
            // would be gone whichever came first.
            outcome.sheetGoneFirst = !screen->presentedViewController();
        });
        screen->presentViewController(sheet, true);
        user.step(0.5);
        return sheet;
    }
    // Names a folder in the sheet's prompt.
    void saveTo(const std::string& path) {
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on and fails at its own checks.
        ASSERT_TRUE(user.tap(byText("存储到文件夹")));
        user.step(0.5);
        // Just one alert may be up, so that index 0 below is surely the prompt and not some other
        // alert.
        ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
        AlertView::visibleAlerts()[0]->textFieldAtIndex(0)->setText(path);
        ASSERT_TRUE(user.tap(byText("存储")));
        // This half second has to cover both the copying and the sheet's leaving: callers check
        // the outcome without stepping again.
        user.step(0.5);
    }

    fs::path folder;
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> screen;
    Outcome outcome;
};

TEST_F(ShareSheetTest, TheDestinationsSuitTheItems) {
    struct Case {
        const char* what;
        std::vector<Value> items;
        // The expected list is compared whole, so order counts too: the application's own "post"
        // comes after the built-in destination.
        std::vector<std::string> excluded, applicationActivities, expected;
    };
    // The file addresses name files this test never creates, so the choice rests on the form of
    // the items and not on what is on disk. Mixed kinds or two texts leave no destination.
    const std::vector<Case> cases = {
        {"files", {Value("file:///a.log"), Value("file:///b.log")}, {}, {}, {kActivityTypeSaveToFolder}},
        {"one text", {Value("hello")}, {}, {}, {kActivityTypeCopyToPasteboard}},
        {"two texts", {Value("a"), Value("b")}, {}, {}, {}},
        {"a text and a file", {Value("a"), Value("file:///b.log")}, {}, {}, {}},
        {"nothing", {}, {}, {}, {}},
        {"excluded", {Value("file:///a.log")}, {kActivityTypeSaveToFolder}, {}, {}},
        {"the application's own", {Value("hello")}, {}, {"post"}, {kActivityTypeCopyToPasteboard, "post"}},
    };
    for (const auto& c : cases) {
        // The sheet is never presented: destinations() must answer before that, and must heed
        // exclusions set after the sheet was made.
        auto sheet = ActivityViewController::make(c.items, c.applicationActivities);
        sheet->setExcludedActivityTypes(c.excluded);
        EXPECT_EQ(sheet->destinations(), c.expected) << c.what;
    }
}

// Sizes are told rounded in the phone's units, never floored: 2,000,000 bytes is "2 MB", not "1 MB".
TEST(ShareSizes, SizesAreRoundedToTheUnitsPrecision) {
    // Units step by 1000, so 2,097,152 is 2.1 MB. KB has no decimals, MB one and GB two, with
    // trailing zeros dropped. Rounding can carry into the next unit: 999,499 stays 999 KB, but
    // 999,500 rounds to 1000 KB and reads 1 MB; likewise 999,960,000 is 999.96 MB, rounds to
    // 1000.0 and reads 1 GB.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 字节"},          {999, "999 字节"},        {1000, "1 KB"},           {1499, "1 KB"},
        {1500, "2 KB"},        {999'499, "999 KB"},     {999'500, "1 MB"},        {1'900'000, "1.9 MB"},
        {2'000'000, "2 MB"},   {2'097'152, "2.1 MB"},   {1'949'999, "1.9 MB"},    {999'960'000, "1 GB"},
        {1'234'567'890, "1.23 GB"}, {5'000'000'000'000, "5 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

TEST_F(ShareSheetTest, ShowsOverTheScreenDimmedWithItsItemsAndCancelDismissesThenCompletes) {
    auto sheet = present({Value(file("a.log")), Value(file("b.log"))});
    // The screen underneath stays, behind a dimming that covers the whole window.
    EXPECT_TRUE(screen->view()->window());
    auto dimming = testing::byId("shareSheetDimming").findAll();
    ASSERT_EQ(dimming.size(), 1u);
    EXPECT_EQ(dimming[0]->frame(), window->bounds());
    EXPECT_LT(dimming[0]->backgroundColor()->alpha, 1.0);
    // Every item legible: its name and its folder, inside the screen, below the status bar.
    for (const char* name : {"a.log", "b.log"}) {
        auto labels = byText(name).findAll();
        ASSERT_EQ(labels.size(), 1u) << name;
        // Converted from the label's own bounds, because its frame would only tell its place
        // within its parent view.
        const Rect onScreen = labels[0]->convertRectTo(labels[0]->bounds(), nullptr);
        EXPECT_GE(onScreen.minY(), 20) << name;
        EXPECT_LE(onScreen.maxY(), window->bounds().maxY()) << name;
    }
    EXPECT_EQ(byText("2 个项目").findAll().size(), 1u);
    EXPECT_TRUE(byText("存储到文件夹").findAll().size() == 1);
    const auto records = ActivityViewController::history();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].presented);

    ASSERT_TRUE(user.tap(byText("取消")));
    // Checked before the clock is stepped, to catch a completion run straight from the tap.
    EXPECT_EQ(outcome.calls, 0) << "the completion waits for the sheet to go";
    user.step(0.5);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.sheetGoneFirst);
    EXPECT_FALSE(outcome.activityType);
    EXPECT_FALSE(outcome.completed);
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_FALSE(sheet->isPresented());
    // A late finish with a different type and result must change nothing; the step after it gives
    // a wrongly queued completion time to show up.
    sheet->finish(std::string("again"), true);
    user.step(0.5);
    EXPECT_EQ(outcome.calls, 1) << "only the first outcome counts";
}

TEST_F(ShareSheetTest, ATouchOnTheDimmedBackgroundCancelsAndAnEmptySheetSaysSo) {
    present({});
    EXPECT_EQ(byText("没有可分享的项目").findAll().size(), 1u);
    EXPECT_TRUE(byText("存储到文件夹").findAll().empty());
    // The point has to lie on the dimming, outside the sheet's own content, or the touch would not
    // cancel.
    user.tapAt({187, 100});
    user.step(0.5);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.activityType);
    EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(ShareSheetTest, SavingToAFolderCopiesTheFilesWithoutOverwritingAny) {
    fs::create_directories(folder / "saved");
    // Takes the name a.log beforehand, so the copy must find another: the number goes before the
    // extension, giving "a 2.log", while b.log keeps its name.
    std::ofstream(folder / "saved" / "a.log") << "already here\n";
    present({Value(file("a.log")), Value(file("b.log"))});
    saveTo((folder / "saved").string());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.activityType, std::string(kActivityTypeSaveToFolder));
    EXPECT_TRUE(outcome.completed);
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_EQ(read(folder / "saved" / "a.log"), "already here\n");
    EXPECT_EQ(read(folder / "saved" / "a 2.log"), "a.log lines\n");
    EXPECT_EQ(read(folder / "saved" / "b.log"), "b.log lines\n");
    EXPECT_EQ(read(folder / "logs" / "a.log"), "a.log lines\n") << "the sources stay";
    // The record holds the paths really written, in the order of the items, not the names asked
    // for.
    EXPECT_EQ(ActivityViewController::history()[0].savedFiles,
              (std::vector<std::string>{(folder / "saved" / "a 2.log").string(), (folder / "saved" / "b.log").string()}));
    // A folder not there yet is made.
    const auto made = copyFilesToFolder({(folder / "logs" / "b.log").string()}, (folder / "new" / "deeper").string());
    EXPECT_TRUE(made.succeeded) << made.reason;
    EXPECT_EQ(read(folder / "new" / "deeper" / "b.log"), "b.log lines\n");
}

TEST_F(ShareSheetTest, AFolderThatCannotBeWrittenGivesTheReasonAndTheSheetStays) {
    std::ofstream(folder / "plain-file") << "not a folder\n";
    auto sheet = present({Value(file("a.log")), Value(file("b.log"))});
    // A path below a plain file fails for every user, root included, whereas a folder without
    // write permission would not stop root.
    saveTo((folder / "plain-file" / "inside").string());
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_TRUE(sheet->isPresented());
    // The prompt must have gone by now, leaving the alert with the reason as the only one.
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
    const auto alert = AlertView::visibleAlerts()[0];
    EXPECT_EQ(alert->title(), "无法存储到文件夹");
    EXPECT_NE(alert->message().find("plain-file"), std::string::npos) << alert->message();
    // The first letter is left out so that either "Not" or "not" matches.
    EXPECT_NE(alert->message().find("ot a directory"), std::string::npos) << alert->message();
    EXPECT_EQ(read(folder / "plain-file"), "not a folder\n");
    EXPECT_EQ(read(folder / "logs" / "a.log"), "a.log lines\n");
    ASSERT_TRUE(user.tap(byText("好")));
    user.step(0.5);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    // All or nothing: a file missing half-way takes back the copy already made.
    const auto half = copyFilesToFolder({(folder / "logs" / "a.log").string(), (folder / "logs" / "gone.log").string()},
                                        (folder / "half").string());
    EXPECT_FALSE(half.succeeded);
    EXPECT_NE(half.reason.find("gone.log"), std::string::npos) << half.reason;
    EXPECT_FALSE(fs::exists(folder / "half" / "a.log"));
    EXPECT_FALSE(copyFilesToFolder({}, "relative/folder").succeeded);

    // Still on the sheet: "取消" ends it.
    ASSERT_TRUE(user.tap(byText("取消")));
    user.step(0.5);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.completed);
}

TEST_F(ShareSheetTest, ASingleTextGoesToThePasteboard) {
    present({Value("the text to share")});
    ASSERT_TRUE(user.tap(byText("拷贝")));
    user.step(0.5);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.activityType, std::string(kActivityTypeCopyToPasteboard));
    EXPECT_EQ(Pasteboard::generalPasteboard()->string(), std::string("the text to share"));
}

}  // namespace
}  // namespace platform::ui
