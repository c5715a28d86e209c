// Screenshots of every container over a plain screen, compared with the goldens (a tolerance of 3
// per channel). QUENDLE_UPDATE_GOLDENS=1 rewrites the goldens and the design notes' pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/ui/Screen.h"
#include "app/Views/Shared/UIViewController+EasyHUD.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Text.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "tests/app/AlertKit/AlertKitTestSupport.h"
#include "tests/support/TestPaths.h"

namespace quendle::testing {
namespace {

using platform::graphics::Color;
using platform::graphics::Image;
using platform::ui::Label;
using platform::ui::View;

// The test folder (its goldens), named by the build: a compiler cache may compile this file under
// a relative name, which would make __FILE__ point nowhere from the test's own folder.
std::filesystem::path here() { return testsupport::testPath("ALERTKIT_TEST_DIR"); }

// The visible windows by level at scale 1 (small pictures).
Image screenshot() {
    platform::ui::RenderOptions options;
    options.scale = 1;
    options.opaque = true;
    return platform::ui::renderScreen(options);
}

std::vector<uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScreenshotTest : public AlertKitTest {
protected:
    ScreenshotTest() {
        platform::graphics::TextMeasurer::setCurrent(nullptr);  // the real fonts for pictures
        root_->view()->setBackgroundColor(Color::white(0.94));
        auto heading = Label::make({20, 40, 335, 30}, "Box settings");
        heading->setTextColor(Color::black());
        heading->setFont(platform::graphics::Font::boldSystemFont(20));
        root_->view()->addSubview(heading);
        for (int i = 0; i < 6; ++i) {
            auto row = Label::make({20, 100.0 + 50 * i, 335, 24}, "Setting " + std::to_string(i + 1));
            row->setTextColor(Color::white(0.3));
            root_->view()->addSubview(row);
        }
    }

    void check(const std::string& name) {
        user.flush();
        Image shot = screenshot();
        ASSERT_FALSE(shot.isNull());
        auto golden = here() / "goldens" / (name + ".png");
        const char* update = std::getenv("QUENDLE_UPDATE_GOLDENS");
        if (update && std::string(update) == "1") {
            std::filesystem::create_directories(golden.parent_path());
            ASSERT_TRUE(platform::ui::Screenshot::write(golden.string(), shot));
            auto docs = here().parent_path().parent_path().parent_path() / "docs" / "images" / ("ui-kit-" + name + ".png");
            ASSERT_TRUE(platform::ui::Screenshot::write(docs.string(), shot));
            return;
        }
        auto expected = platform::graphics::decodePng(readAll(golden));
        ASSERT_TRUE(expected) << "missing golden " << golden << " (QUENDLE_UPDATE_GOLDENS=1 writes it)";
        ASSERT_EQ(expected->width(), shot.bitmap()->width());
        ASSERT_EQ(expected->height(), shot.bitmap()->height());
        int worst = 0;
        for (int y = 0; y < expected->height(); ++y)
            for (int x = 0; x < expected->width(); ++x) {
                uint32_t a = expected->pixel(x, y), b = shot.bitmap()->pixel(x, y);
                for (int s = 0; s < 32; s += 8)
                    worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
            }
        EXPECT_LE(worst, 3) << "differs from " << golden;
    }
};

TEST_F(ScreenshotTest, AlertWithIndicatorFieldAndTwoButtons) {
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(4, "Wi-Fi password",
                                                                    "Enter the password of \"Living room\"");
    alert->addTextFieldWithConfigurationHandler(nullptr);
    addStandardAlertStyledActionWithTitle(*alert, "Cancel", RVAlertActionStyleSecondary);
    addStandardAlertStyledActionWithTitle(*alert, "Join", RVAlertActionStylePrimary);
    alert->presentOnViewController(root_, false);
    check("alert");
    alert->dismissFromPresentingViewControllerAnimated(false);
}

// With the real fonts: a title too long for one line wraps, the label is as tall as its lines and
// nothing is cut off when it is drawn in its bounds. The picture is left in the working directory.
TEST_F(ScreenshotTest, LongTitleWrapsOntoAsManyLinesAsItNeeds) {
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(
        2, "Enter the new name of the Bluetooth device \"Living room gamepad\"", "");
    alert->addTextFieldWithConfigurationHandler(nullptr);
    addStandardAlertStyledActionWithTitle(*alert, "Cancel", RVAlertActionStyleSecondary);
    addStandardAlertStyledActionWithTitle(*alert, "Rename", RVAlertActionStylePrimary);
    alert->presentOnViewController(root_, false);
    user.flush();
    auto title = alert->titleLabel();
    auto bounds = title->bounds();
    EXPECT_DOUBLE_EQ(bounds.size.width, 238);
    auto canvas = platform::graphics::Context::make({270, 200}, 1);
    auto drawn = platform::graphics::drawText(*canvas, title->text(), {0, 0, bounds.size.width, bounds.size.height},
                                              title->textStyle());
    EXPECT_GE(drawn.lineCount, 2);
    EXPECT_FALSE(drawn.truncated) << "title cut to " << drawn.lineCount << " line(s) in " << bounds.size.height;
    std::string error;
    EXPECT_TRUE(platform::ui::Screenshot::writeScreen("alertkit_long_title.png", &error)) << error;
    alert->dismissFromPresentingViewControllerAnimated(false);
}

TEST_F(ScreenshotTest, SheetOfThree) {
    auto sheet = standardActionSheetStyledAlertController();
    for (auto title : {"Restart the box", "Restore factory settings", "Cancel"})
        addStandardActionSheetStyledActionWithTitle(*sheet, title);
    sheet->presentOnViewController(root_, false);
    check("sheet");
    sheet->dismissFromPresentingViewControllerAnimated(false);
}

TEST_F(ScreenshotTest, PromptWithAndWithoutButtons) {
    auto plain = standardPromptStyledAlertControllerWithTitle("Copied to the pasteboard", "");
    plain->presentOnViewController(root_, false);
    check("prompt");
    plain->dismissFromPresentingViewControllerAnimated(false);

    // The buttons' priorities rise with their index (750, 751): a later button that is not wider
    // than the one before keeps its neighbour whole under the equal widths.
    auto asking = standardPromptStyledAlertControllerWithTitle("Link lost", "");
    addStandardPromptStyledActionWithTitle(*asking, "Retry");
    addStandardPromptStyledActionWithTitle(*asking, "Dismiss");
    asking->presentOnViewController(root_, false);
    check("prompt-buttons");
    asking->dismissFromPresentingViewControllerAnimated(false);
}

TEST_F(ScreenshotTest, ProgressPanel) {
    auto panel = RVAlertController::alertControllerWithTitle("Upgrading", "Keep the box switched on",
                                                             RVAlertControllerStyleProgressHUD);
    panel->addAction(RVAlertAction::actionWithTitle("Hide", 0));
    panel->presentOnViewController(root_, false);
    check("panel");
    panel->dismissFromPresentingViewControllerAnimated(false);
}

TEST_F(ScreenshotTest, SpinningCircleAndProgressDisplay) {
    presentHUD(*root_);
    check("hud");
    dismissHUD(*root_);
    platform::ui::ProgressHUD::showSuccessWithStatus("Cleaned up");
    user.step(0.2);
    check("progress-display");
    user.step(2);
}

}  // namespace
}  // namespace quendle::testing
