// The video output, resolution and volume screens against the simulated box, and the log export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/More/System/SystemScenes.h"
#include "app/Controllers/More/System/VideoOutputSettingsViewController.h"
#include "app/Controllers/More/System/VolumeSettingsViewController.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/share/ActivityViewController.h"
#include "platform/ui/testing/Finder.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::ui::testing::byText;

// Exercises the settings lists, the volume slider and the log export through taps, then compares
// the rows on screen with the box's state and the recorded requests. Screens are pushed on the
// fixture's navigation stack, either built directly or made from the storyboard, and tapped by row
// or identifier. Replies need time to travel, so a test waits for the box's value, settles, and
// steps the interface before reading cells. The export tests also read the log files from disk,
// and there the order of logging, opening the sheet, saving and flushing decides what a file must
// hold.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

// Holds the window and stack shared by the screen tests, with helpers that read and tap table rows
// as a user sees them.
class SettingsScreens : public testing::LinkedBoxTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        // The storyboard scenes have to be registered before fromMore() can instantiate one by its
        // identifier.
        registerMoreSystemScenes();
        window = makeWindow();
        nav = NavigationController::make(ViewController::make());
        window->setRootViewController(nav);
        user.step();
    }
    void TearDown() override {
        // The window lets go of the stack before the fixture does, and the step gives pending work
        // time to finish ahead of the base class's teardown.
        window->setRootViewController(nullptr);
        nav.reset();
        user.step(0.5);
        LinkedBoxTest::TearDown();
    }
    // Returns the pointer it was given with its type kept, so a directly built screen needs no
    // cast. The half second lets the screen settle before it is read.
    template <class T>
    std::shared_ptr<T> push(std::shared_ptr<T> screen) {
        nav->pushViewController(screen, false);
        user.step(0.5);
        return screen;
    }
    // Gives back the base type, so callers cast to the class they expect and assert the result; a
    // scene registered with another class fails there.
    std::shared_ptr<ViewController> fromMore(const std::string& id) {
        return Storyboard::named(kMoreStoryboardName)->instantiateViewControllerWithIdentifier(id);
    }
    // Flattens section 0 into strings, so the order, the text and the mark are compared at once: a
    // marked row reads "手动 ✓". A row without a cell becomes "?", which shows up as a mismatch and
    // not as a crash.
    static std::vector<std::string> rows(const VideoSettingsListViewController& screen) {
        std::vector<std::string> out;
        auto table = screen.tableView();
        for (int64_t i = 0; i < table->numberOfRowsInSection(0); ++i) {
            auto cell = table->cellForRowAtIndexPath({0, i});
            std::string text = cell ? cell->textLabel()->text() : "?";
            if (cell && cell->accessoryType() == TableViewCellAccessoryType::Checkmark) text += " ✓";
            out.push_back(text);
        }
        return out;
    }
    // Taps the middle of the cell on screen, so the touch takes the user's path and not a direct
    // call to the selection handler. A missing cell ends only this helper, not the calling test.
    void tapRow(const VideoSettingsListViewController& screen, int64_t row) {
        user.step();  // a reload's cells are made by the next layout
        auto cell = screen.tableView()->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell);
        user.tapAt(platform::ui::testing::ScriptedUser::screenCenter(*cell));
        user.step(0.5);
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<NavigationController> nav;
};

TEST_F(SettingsScreens, TheResolutionListFollowsTheBox) {
    for (bool fourK : {true, false}) {
        SCOPED_TRACE(fourK ? "4K" : "no 4K");
        control->updateState([&](sim::BoxState& s) {
            s.fourKSupported = fourK;
            // Mode 1 is the 1080p 50Hz row. The second round sets it again, because the first
            // round ends by choosing another mode.
            s.hdmiMode = 1;
        });
        auto screen = push(std::make_shared<ResolutionSettingsViewController>());
        ASSERT_TRUE(env.runUntil([&] { return box->HDMIMode() == 1; }));
        settle();
        // Cells of a reloaded table are made at the next layout, so the rows are read only after
        // this step.
        user.step();
        std::vector<std::string> expected = {"HDMI 1080p 60Hz", "HDMI 1080p 50Hz ✓", "HDMI 720p 60Hz",
                                             "HDMI 720p 50Hz"};
        // The 4K row comes first and pushes the other four down by one.
        if (fourK) expected.insert(expected.begin(), "4K");
        EXPECT_EQ(rows(*screen), expected);
        if (fourK) {
            std::string error;
            EXPECT_TRUE(Screenshot::write("resolutions.png", renderScreen(), &error)) << error;
        }

        // The marked row sends nothing; another row moves the mark at once and sends one request.
        control->clearRecord();
        // Corrects for the 4K row: the marked row is offset + 1, that is row 2 with 4K and row 1
        // without, and the 720p 60Hz row is offset + 2, row 3 or 2.
        const int64_t offset = fourK ? 1 : 0;
        tapRow(*screen, offset + 1);
        tapRow(*screen, offset + 2);
        EXPECT_EQ(rows(*screen)[offset + 2], "HDMI 720p 60Hz ✓");
        settle();
        // Two taps but a single 14: the tap on the marked row added nothing.
        EXPECT_EQ(requestNumbers(), std::vector<uint32_t>{14});
        nav->popViewController(false);
        user.step(0.5);
    }
}

TEST_F(SettingsScreens, TuningSendsItsRequestsAndBothMenusFollowTheMode) {
    // The menu stays on the stack beneath the tuning screen, so both can be checked against the
    // same change of mode later on.
    auto menu = push(std::make_shared<VideoOutputSettingsViewController>());
    auto tuning = std::dynamic_pointer_cast<VideoOutputTuningViewController>(
        push(fromMore("VideoOutputTuningViewController")));
    ASSERT_TRUE(tuning);
    // Opening the tuning screen asks for the current mode with request 5; the mark is read only
    // after the answer.
    ASSERT_TRUE(env.runUntil([&] { return requestsNumbered(5) == 1; }));
    settle();
    user.step();
    EXPECT_EQ(rows(*tuning), (std::vector<std::string>{"自动 ✓", "手动"}));

    control->clearRecord();
    tapRow(*tuning, 0);  // automatic again, although marked
    ASSERT_TRUE(env.runUntil([&] { return requestsNumbered(5) == 1; }));
    settle();
    // Request 6 selects automatic fitting, and 5 then reads the mode back. Unlike the resolution
    // list, a marked row here still sends.
    EXPECT_EQ(requestNumbers(), (std::vector<uint32_t>{6, 5}));

    control->clearRecord();
    tapRow(*tuning, 1);
    auto manual = std::dynamic_pointer_cast<VideoOutputManualTuningViewController>(nav->topViewController());
    ASSERT_TRUE(manual);
    EXPECT_TRUE(control->settingRequests().empty()) << "opening the manual screen sends nothing";
    for (const char* id : {"HorizontalIncrease", "HorizontalReduce", "VerticalIncrease", "VerticalReduce"}) {
        ASSERT_TRUE(user.tap(platform::ui::testing::byId(id)));
        user.step();
    }
    // Each press is followed by a reading of the mode, so four presses give four requests numbered
    // 5.
    ASSERT_TRUE(env.runUntil([&] { return requestsNumbered(5) == 4; }));
    settle();
    // The readings are filtered out because they may fall anywhere between the tuning requests;
    // only the order of the four presses is compared.
    std::vector<uint32_t> tunes;
    for (auto n : requestNumbers())
        if (n != 5) tunes.push_back(n);
    // In the order of the taps: horizontal increase is 8 and reduce 7, vertical increase 10 and
    // reduce 9.
    EXPECT_EQ(tunes, (std::vector<uint32_t>{8, 7, 10, 9}));
    EXPECT_EQ(box->videoOutputTuningMode(), 1) << "the box reports manual fitting";

    // The mode announced off the main thread redraws both menus (on the main thread).
    nav->popViewController(false);
    user.step(0.5);
    // Joining at once makes sure the mode is set before the step, which then runs the redraw on
    // the main thread.
    std::thread([&] { box->setVideoOutputTuningMode(0); }).join();
    user.step();
    EXPECT_EQ(rows(*tuning)[0], "自动 ✓");
    nav->popViewController(false);
    user.step(0.5);
    // Looks the cell up at each call, since a redraw may replace it and a kept cell would show the
    // old text.
    auto detail = [&] { return menu->tableView()->cellForRowAtIndexPath({0, 1})->detailTextLabel()->text(); };
    // The menu was covered when the mode changed, yet it shows the new value once it is back on
    // top.
    EXPECT_EQ(detail(), "自动");
    std::thread([&] { box->setVideoOutputTuningMode(1); }).join();
    user.step();
    EXPECT_EQ(detail(), "手动");
}

TEST_F(SettingsScreens, WithoutAChannelTheFourKRowNeverComes) {
    control->updateState([](sim::BoxState& s) { s.fourKSupported = true; });
    // The box does support 4K; with the channel gone the screen has no way to learn it.
    link->clearup();
    ASSERT_TRUE(env.runUntil([&] { return !ApplicationManager::sharedManager()->defaultTCPManager(); }));
    auto screen = push(std::make_shared<ResolutionSettingsViewController>());
    // The condition is never true, so this runs its full 0.2 seconds and gives a late 4K row the
    // chance to appear.
    env.runUntil([] { return false; }, 0.2);
    user.step();
    EXPECT_EQ(rows(*screen).size(), 4u);
    EXPECT_TRUE(control->settingRequests().empty());
}

TEST(VolumeStep, SliderValuesMapToWholeSteps) {
    // Above 0.5 and below 1 a value rounds up to step 1, so a slightly raised slider is not
    // silent; from 1 on the fraction is dropped, as in 7.4 to 7. Negative values and NaN give 0.
    // The nearest float to 1e12 is 999999995904, and 1e30 is held at the largest uint64_t because
    // converting an out-of-range float is undefined in C++.
    const std::vector<std::pair<float, uint64_t>> cases = {
        {0.0f, 0}, {0.5f, 0}, {0.51f, 1}, {0.99f, 1}, {1.0f, 1}, {1.99f, 1}, {7.4f, 7}, {15.0f, 15},
        {-3.0f, 0}, {1e12f, 999999995904ull}, {1e30f, UINT64_MAX}, {std::nanf(""), 0}};
    for (auto [value, step] : cases) EXPECT_EQ(volumeStepForSliderValue(value), step) << value;
}

TEST_F(SettingsScreens, TheVolumeSliderShowsTheBoxAndSendsOneRequestPerAction) {
    control->updateState([](sim::BoxState& s) {
        s.maxVolume = 15;
        s.volume = 6;
    });
    auto screen = std::dynamic_pointer_cast<VolumeSettingsViewController>(push(fromMore("VolumeSettingsViewController")));
    ASSERT_TRUE(screen);
    // The screen holds its slider weakly; the locked pointer keeps it alive for the checks below.
    auto slider = screen->slider.lock();
    ASSERT_TRUE(env.runUntil([&] { return slider->maximumValue() == 15 && slider->value() == 6; }));
    EXPECT_EQ(screen->title(), "音量控制");
    std::string error;
    EXPECT_TRUE(Screenshot::write("volume.png", renderScreen(), &error)) << error;

    settle();
    control->clearRecord();
    // The value is set in code and the event sent by hand, which together stand for one finished
    // user action.
    slider->setValue(7.4f);
    slider->sendActionsForControlEvents(ControlEvents::ValueChanged);
    settle();
    ASSERT_EQ(control->settingRequests().size(), 1u);
    // 7.4 goes out as the whole step 7, while the slider itself is not snapped to that step.
    EXPECT_EQ(control->settingRequests()[0].text, "VolumeAction?method=setVolume&volume=7");
    EXPECT_FLOAT_EQ(slider->value(), 7.4f) << "the slider stays where the user put it";

    // A box reporting a huge maximum keeps the slider finite.
    control->updateState([](sim::BoxState& s) { s.maxVolume = 1000000000000; });
    // The screen is popped and made anew so that it asks the box again; the slider pointer must
    // then be taken from the new screen.
    nav->popViewController(false);
    user.step(0.5);
    screen = std::dynamic_pointer_cast<VolumeSettingsViewController>(push(fromMore("VolumeSettingsViewController")));
    slider = screen->slider.lock();
    // A float cannot hold 1e12 exactly, so the test compares with a lower bound instead of the
    // box's number.
    ASSERT_TRUE(env.runUntil([&] { return slider->maximumValue() > 1e11f; }));
    EXPECT_TRUE(std::isfinite(slider->maximumValue()));
}

// The loggers keep their lines in memory: the sheet lists the files as they hold them at that moment,
// and a saved copy equals the log at the moment of the save.
TEST_F(SettingsScreens, TheExportedLogHoldsEveryLineLoggedBeforeIt) {
    // Reads the bytes as they are on disk. A file that cannot be opened gives an empty string, so
    // the searches for a logged line then fail.
    auto readAll = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    auto logger = LogManager::fileLogger();
    ASSERT_TRUE(logger);
    logging::dispatch(true, LogFlagInfo, __FILE__, __func__, __LINE__, "logged before the export");
    auto screen = std::dynamic_pointer_cast<VolumeSettingsViewController>(push(fromMore("VolumeSettingsViewController")));
    ASSERT_TRUE(screen);
    // Earlier sheets are forgotten, so the last record in the history belongs to this test.
    ActivityViewController::resetRecords();
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("ExportLog")));
    user.step(0.5);
    auto sheet = std::dynamic_pointer_cast<ActivityViewController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_FALSE(sheet->activityItems().empty());
    const std::string today = logger->currentLogFilePath();
    ASSERT_EQ(sheet->activityItems()[0].stringOr(""), "file://" + today);
    // The test itself has not flushed anything, so this checks that opening the sheet leaves the
    // line in the file.
    EXPECT_NE(readAll(today).find("logged before the export"), std::string::npos);
    // The sheet's row shows the size the file has: never "0 字节" for a log that holds lines.
    EXPECT_TRUE(platform::ui::testing::byText(std::filesystem::path(today).filename().string()).findAll().size() == 1);
    EXPECT_TRUE(platform::ui::testing::byText(std::filesystem::path(today).parent_path().string() + " · 0 字节")
                    .findAll()
                    .empty());

    logging::dispatch(true, LogFlagInfo, __FILE__, __func__, __LINE__, "logged while the sheet is up");
    // This run's own: a copy of the test running beside it saves the same names.
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("exported-log-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process number may have left behind.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(sheet->saveToFolder(folder.string()));
    const auto saved = ActivityViewController::history().back().savedFiles;
    ASSERT_FALSE(saved.empty());
    const std::string copy = readAll(saved[0]);
    // This line was logged after the sheet came up, so the copy has to be taken at the save and
    // not at the opening.
    EXPECT_NE(copy.find("logged while the sheet is up"), std::string::npos);
    // Brings the file up to date, so that it is at least as long as the copy compared with it.
    logging::flushLoggers();
    // Only the first copy.size() bytes are compared, because the log may have grown since the
    // save.
    EXPECT_EQ(copy, readAll(today).substr(0, copy.size())) << "the copy is the log as it stood";
    user.step(0.5);
    std::filesystem::remove_all(folder);
}

TEST_F(SettingsScreens, TheLogExportSharesTheLogFilesAndNoPassword) {
    // The application's logs, with what the box's network screens send: a join and the pairing
    // password (requests 32 and 34) and a join through the Wi-Fi module.
    auto logger = LogManager::fileLogger();
    ASSERT_TRUE(logger);
    const std::string secret = "Hunter2-Secret";
    auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    auto target = std::make_shared<platform::Object>();
    writeMessageForTarget(channel, target, 32, platform::Value(platform::Value::Dictionary{{"position", 0}, {"password", secret}}),
                          [](const std::optional<platform::Value>&) {});
    writeMessageForTarget(channel, target, 34, platform::Value(platform::Value::Dictionary{{"password", "87654321"}}),
                          [](const std::optional<platform::Value>&) {});
    connectRouter(box, platform::Value(platform::Value::Dictionary{{"ssid", "HomeNet"}, {"mac", "A0:63:91:2C:10:01"}}),
                  secret);
    // Both requests must have reached the box first; otherwise the search for passwords could pass
    // on a log written before they were sent.
    ASSERT_TRUE(env.runUntil([&] { return requestsNumbered(34) == 1 && requestsNumbered(32) == 1; }));
    settle();
    logging::dispatch(false, LogFlagError, __FILE__, __func__, __LINE__, "export check");
    // The files are searched on disk, so lines still in memory have to be written out.
    LogManager::share().flush();
    ASSERT_FALSE(logger->currentLogFilePath().empty());

    // Six older days beside today's file.
    const std::filesystem::path today = logger->currentLogFilePath();
    const std::string name = today.filename().string();
    // Cuts the date and extension, 14 characters as in "2010-01-01.log", and leaves the prefix
    // that the older files need in order to be listed as this logger's own.
    const std::string base = name.substr(0, name.size() - 14);
    for (int day = 1; day <= 6; ++day)
        std::ofstream(today.parent_path() / (base + "2010-01-0" + std::to_string(day) + ".log")) << "old\n";

    ActivityViewController::resetRecords();
    auto screen = std::dynamic_pointer_cast<VolumeSettingsViewController>(push(fromMore("VolumeSettingsViewController")));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("ExportLog")));
    user.step(0.5);
    const auto sheets = ActivityViewController::history();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0].presented);
    const auto paths = logger->sortedLogFilePaths();
    // Today's file and the six older ones, with nothing else in the folder.
    ASSERT_EQ(paths.size(), 7u);
    ASSERT_EQ(sheets[0].items.size(), 7u);
    // The sheet must list the same files in the same order as the logger, and neither password may
    // occur in any of them.
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(sheets[0].items[i].stringOr(""), "file://" + paths[i]);
        std::ifstream in(paths[i]);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find(secret), std::string::npos) << paths[i];
        EXPECT_EQ(text.str().find("87654321"), std::string::npos) << paths[i];
    }
    EXPECT_EQ(paths[0], today.string()) << "newest first";

    // The sheet over the dimmed screen; "取消" takes it away and the screen answers again.
    std::string error;
    EXPECT_TRUE(Screenshot::write("log_export_sheet.png", renderScreen(), &error)) << error;
    EXPECT_EQ(platform::ui::testing::byText("取消").findAll().size(), 1u);
    EXPECT_EQ(platform::ui::testing::byText("存储到文件夹").findAll().size(), 1u);
    ASSERT_TRUE(user.tap(platform::ui::testing::byText("取消")));
    user.step(0.5);
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_TRUE(ActivityViewController::history()[0].finished);
    nav->popViewController(true);
    user.step(0.5);
    // A pop that had been ignored would leave this screen on top.
    EXPECT_NE(nav->topViewController(), screen) << "back works once the sheet has gone";
    // Removes the six invented days, so that later log listings do not include them.
    for (int day = 1; day <= 6; ++day)
        std::filesystem::remove(today.parent_path() / (base + "2010-01-0" + std::to_string(day) + ".log"));
}

}  // namespace
}  // namespace quendle
